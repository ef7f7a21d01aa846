// SPDX-License-Identifier: LGPL-2.1-or-later
// The client side every front end shares: finding and opening a board, the picture controls
// with their ranges, and one wording for every failure. Over the SDK's public C interface only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KORDAL.h"

namespace kordal::client {

// A failed SDK call in words; code and systemError as the SDK reported them (0: none).
class Error : public std::runtime_error {
 public:
  Error(const std::string& message, uint32_t code, uint32_t systemError = 0)
      : std::runtime_error(message), code_(code), systemError_(systemError) {}
  uint32_t code() const { return code_; }
  uint32_t systemError() const { return systemError_; }
  // True when the failure is the card's removal (the front ends wait for its return).
  bool removed() const;

 private:
  uint32_t code_;
  uint32_t systemError_;
};

// The message when no board is present at all, with where to look next.
extern const char* const kNoBoardText;

// There is no board at the asked index or slot, or none at all.
class NoBoardError : public Error {
 public:
  using Error::Error;
};

// A value outside a control's range; nothing was written.
class RangeError : public Error {
 public:
  RangeError(const std::string& message, int64_t minimum, int64_t maximum)
      : Error(message, KORDAL_ERR_NULL_ARG), minimum_(minimum), maximum_(maximum) {}
  int64_t minimum() const { return minimum_; }
  int64_t maximum() const { return maximum_; }

 private:
  int64_t minimum_, maximum_;
};

// The words for a code, with the system error beside it where one explains it:
// "the card was removed (SDK error 255, system error 1167)".
std::string describe(uint32_t code, uint32_t systemError);
// describe() with the SDK's last system error for the codes a driver request gives.
std::string describe(uint32_t code);
// Throws Error("<what> failed: <describe(code)>") unless code is 0.
void check(uint32_t code, std::string_view what);

// The picture controls in KORDAL_Control order, as the SDK's control query reports them.
std::span<const KORDAL_ControlInfo> controls();
const KORDAL_ControlInfo& controlInfo(KORDAL_Control control);
// By name ("brightness", "color-killer", "gain-type", ...); also accepts '_' for '-'.
std::optional<KORDAL_Control> controlNamed(std::string_view name);
// The names joined by ", ", for usage texts.
std::string controlNames();
// Throws RangeError "<name> must be from <min> to <max> (got <value>)" outside the range.
void checkRange(KORDAL_Control control, int64_t value);

std::string revisionText(uint32_t revision);
// "PAL", "NTSC", ...; "standard N" for a value without a name.
std::string standardName(int32_t standard);
// "composite", "S-Video"; "signal type N" for a value without a name.
std::string signalTypeName(int32_t signalType);
// "lumora" or "pellix".
const char* familyName(int32_t family);
// UTF-16 text from the SDK as UTF-8.
std::string narrow(const uint16_t* wide);

struct BoardEntry {
  uint32_t index = 0;  // enumeration order, as `kordal-ctl list` shows it
  uint32_t slot = 0;
  int32_t family = -1;
  std::string description;
  std::string devicePath;
};

// The boards present, in enumeration order; empty when there is none.
std::vector<BoardEntry> listBoards();

// Which board to open: by slot when given, else by index (0 when neither).
struct Selector {
  std::optional<uint32_t> index;
  std::optional<uint32_t> slot;
  static Selector atIndex(uint32_t index) { return Selector{index, std::nullopt}; }
  static Selector atSlot(uint32_t slot) { return Selector{std::nullopt, slot}; }
};

// One opened board for the life of the object.
class Board {
 public:
  // Opens the chosen board. `listHint` names the command that lists the boards, for the next
  // step in the messages ("there is no board 5 (see 'kordal-ctl list')"). Throws NoBoardError
  // or Error.
  Board(const Selector& selector, std::string_view listHint);
  ~Board();
  Board(Board&& other) noexcept;
  Board& operator=(Board&& other) noexcept;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  hKORDAL handle() const { return handle_; }
  const BoardEntry& entry() const { return entry_; }
  int32_t family() const { return entry_.family; }
  // "board 0 (slot 1)", for messages.
  std::string name() const;

  int32_t control(KORDAL_Control control) const;
  // Range-checked; returns the value the decoder took, as read back.
  int32_t setControl(KORDAL_Control control, int64_t value) const;
  // Throws RangeError for a connector or signal type the board does not have.
  void setInput(int64_t signalType, int64_t channel) const;

  // Closes the board now (the destructor does nothing afterwards).
  void close();

 private:
  hKORDAL handle_ = nullptr;
  BoardEntry entry_;
};

}  // namespace kordal::client
