// Saved card state: the flash and the running firmware, one file per board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SavedState {
  std::vector<uint8_t> flash;
  bool runningApplication = false;
  uint32_t runningRevision = 0, runningImageId = 0;
};

// Writes `<dir>/<id>.state` through a temporary file, fsync and rename; creates the folder.
// Returns "" or the error text.
std::string saveState(const std::string& dir, const std::string& id, const SavedState& state);
// "" and the state when the file exists and passes its header and checksum; `missing` is set
// when there is no file at all (not an error).
std::string loadState(const std::string& dir, const std::string& id, size_t flashSize, SavedState& state,
                      bool& missing);
std::string statePath(const std::string& dir, const std::string& id);

}  // namespace sim
