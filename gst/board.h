// SPDX-License-Identifier: LGPL-2.1-or-later
// One frame-grabber board opened through the SDK's C interface, found by index or slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KORDAL.h"

namespace kordalgst {

// Why a board could not be opened; each maps to one element error.
enum class OpenFailure { kNone, kNoBoard, kNotFound, kBusy, kOpenFailed };

struct OpenResult;

// An open board handle; closed when the last owner lets go. Frames locked from it hold a
// reference, so the handle outlives every buffer that still points into its pool.
class Board {
 public:
  static OpenResult open(int32_t index, int32_t slot);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  hKORDAL handle() const { return handle_; }
  int32_t family() const { return family_; }
  uint32_t slot() const { return slot_; }
  const std::string& devicePath() const { return devicePath_; }

 private:
  Board(hKORDAL handle, int32_t family, uint32_t slot, std::string path)
      : handle_(handle), family_(family), slot_(slot), devicePath_(std::move(path)) {}
  hKORDAL handle_;
  int32_t family_;
  uint32_t slot_;
  std::string devicePath_;
};

struct OpenResult {
  std::shared_ptr<Board> board;
  OpenFailure failure = OpenFailure::kNone;
  std::string message;  // for the user, set when board is empty
};

// The active geometry of a configuration: NTSC's record at 60 Hz, PAL's at 50 Hz.
SnapData& activeWindow(CameraConfig& config);

}  // namespace kordalgst
