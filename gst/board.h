// SPDX-License-Identifier: LGPL-2.1-or-later
// One frame-grabber board opened through the client layer, found by index or slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KORDAL.h"
#include "kordal/client.h"

namespace kordalgst {

// Why a board could not be opened; each maps to one element error.
enum class OpenFailure { kNone, kNoBoard, kNotFound, kBusy, kOpenFailed };

// One element's hold on a board, by device path, from start to stop (across reconnects). The
// decoder and the frame pool serve one user: a second element in this process that opened the
// same board would rewrite the decoder under the first.
class Claim {
 public:
  explicit Claim(std::string path) : path_(std::move(path)) {}
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct OpenResult;

// An open board handle; closed when the last owner lets go. Frames locked from it hold a
// reference, so the handle outlives every buffer that still points into its pool.
class Board {
 public:
  // `index` is the position 'kordal-ctl list' shows; a `slot` that is not negative selects by
  // slot instead. `held`: the claim of an element reopening its own board; without it the
  // board is claimed for the caller, or refused as busy when another element holds it.
  static OpenResult open(int32_t index, int32_t slot, const std::shared_ptr<Claim>& held = nullptr);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  hKORDAL handle() const { return board_.handle(); }
  int32_t family() const { return board_.family(); }
  uint32_t slot() const { return board_.entry().slot; }
  const std::string& devicePath() const { return board_.entry().devicePath; }

 private:
  explicit Board(kordal::client::Board board) : board_(std::move(board)) {}
  kordal::client::Board board_;
};

struct OpenResult {
  std::shared_ptr<Board> board;
  std::shared_ptr<Claim> claim;  // set with board
  OpenFailure failure = OpenFailure::kNone;
  std::string message;  // for the user, set when board is empty
};

// The active geometry of a configuration: NTSC's record at 60 Hz, PAL's at 50 Hz.
SnapData& activeWindow(CameraConfig& config);

// A message of the client layer as the first words of an element message.
std::string sentence(std::string text);

}  // namespace kordalgst
