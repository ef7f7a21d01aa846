// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the boards present, and one opened board with the SDK calls the window makes,
// over the client layer (its ranges, names and wording).
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "KORDAL.h"
#include "kordal/client.h"

namespace kview {

using kordal::client::BoardEntry;
using kordal::client::Error;

// The client layer's words as one sentence for a box: the first letter in capitals.
QString sentence(const std::string& text);
inline QString errorText(const Error& e) {
  return sentence(e.what());
}

// One line of the board picker: "0: Lumora, slot 1, first card".
QString boardLabel(const BoardEntry& entry);
// The boards present now, in enumeration order; empty when there are none.
std::vector<BoardEntry> listBoards();
// "Lumora", "Pellix" or "unknown".
QString familyName(int32_t family);

struct BoardInfo {
  QString driver, revision, image, edition;
};

struct VideoStatus {
  int32_t standard = 0, frequency = 0, present = 0;
};

// The driver's grab counters; `kept` is false on a board that keeps none.
struct GrabCounters {
  bool kept = false;
  uint32_t captured = 0, delivered = 0, dropped = 0, dmaErrors = 0;
};

// One opened board, closed with the object.
class Board {
 public:
  // Opens the board listed as `entry` (by its device path: the list may have changed since).
  // Throws Error.
  explicit Board(const BoardEntry& entry);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  hKORDAL handle() const { return board_.handle(); }
  const BoardEntry& entry() const { return board_.entry(); }

  BoardInfo info() const;
  // Returns the SDK's code rather than throwing: the window polls it to notice removal.
  uint32_t videoStatus(VideoStatus& status) const;
  GrabCounters grabCounters() const;
  CameraConfig currentConfig() const;
  // The connectors and signal types the board has.
  KORDAL_InputInfo inputs() const;

  int32_t control(KORDAL_Control control) const { return board_.control(control); }
  // Range-checked; the value the decoder took.
  int32_t setControl(KORDAL_Control control, int32_t value) { return board_.setControl(control, value); }
  void setInput(int32_t signalType, uint32_t channel) { board_.setInput(signalType, channel); }

 private:
  static kordal::client::Board open(const BoardEntry& entry);

  kordal::client::Board board_;
};

}  // namespace kview
