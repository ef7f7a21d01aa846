// SPDX-License-Identifier: LGPL-2.1-or-later
// Saved card state: the flash and the running firmware, one file per board, updated in place
// as the flash changes so that a process killed at any moment leaves what the card held.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SavedState {
  std::vector<uint8_t> flash;
  bool runningApplication = false;
  uint32_t runningRevision = 0, runningImageId = 0;
};

// Card-level state shared by every process that has the file mapped (offset 1024, zero in a
// new file): what one process does to the card, the others see. Accessed atomically only.
struct BusRecord {
  uint32_t epoch;     // bumped at every change; processes wait on it (futex)
  uint32_t away;      // 1: the card is off the bus
  uint32_t restarts;  // card resets so far
  uint32_t replaced;  // 1: this file was replaced whole; its users open the new one
  uint64_t backAtNs;  // CLOCK_MONOTONIC time at which an away card comes back; 0: not by itself
  uint32_t ownerPid;  // the process that took it off the bus
  uint32_t reserved;
};

struct LoadResult {
  enum Kind {
    Loaded,   // `state` holds the file's contents; the file stays open for updates
    Missing,  // no file at all (not an error)
    Damaged,  // unusable contents; the file was renamed aside, `message` names it
    Failed,   // the file could not be read or kept aside; it is untouched, `message` says why
  };
  Kind kind = Missing;
  std::string message;
  bool runningKnown = true;         // false: the running record was torn, choose from the flash
  bool oldFormat = false;           // a file of the first format: rewrite it with create()
  std::vector<uint32_t> tornPages;  // flash addresses of pages an interrupted command left torn
};

// `<dir>/<id>.state`: a header, the running record, a CRC-32 per 256-byte page, the flash.
// Erase and program effects are stored in the mapped file as they happen (data first, then
// the page's check value), so a torn page is told apart from a damaged file. Not thread-safe.
class StateFile {
 public:
  StateFile() = default;
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;
  ~StateFile() { close(); }

  // The folder exists (it is created) and a file can be made in it; removes the temporary
  // files that saves killed midway left for this id. Returns "" or the error text.
  static std::string prepareFolder(const std::string& dir, const std::string& id);
  LoadResult load(const std::string& dir, const std::string& id, size_t flashSize, SavedState& state);
  // Writes a complete file (temporary file, fsync, rename, folder fsync) and keeps it open.
  // With `existed`, a file that another process put in place meanwhile is not replaced:
  // *existed is then true and nothing changed here.
  std::string create(const std::string& dir, const std::string& id, const SavedState& state,
                     bool* existed = nullptr);

  // In-place updates of the open file (false when none is open). The file must keep its size
  // while it is open: a file cut short under a running simulator ends that process.
  bool flashChanged(const uint8_t* flash, uint32_t offset, uint32_t size);
  bool setRunning(bool application, uint32_t revision, uint32_t imageId);
  // Flushes updates to the disk. Returns "" or the error text of this or an earlier update.
  std::string sync();
  void close();
  bool isOpen() const { return map_ != nullptr; }
  BusRecord* bus() const;
  // Wakes every process waiting on the bus record; waits (bounded) while the epoch is `seen`.
  void wakeBus() const;
  static void waitBus(BusRecord* bus, uint32_t seen, int timeoutMs);
  // The flash and running record as the file holds them now (another process may have
  // changed them). False when no file is open.
  bool readShared(SavedState& state) const;
  const std::string& path() const { return path_; }

 private:
  bool writeAt(uint64_t offset, const void* data, size_t size);
  std::string keepError(const std::string& error);
  std::string adopt(int fd, uint32_t flashSize);
  void closeFile();

  int fd_ = -1;
  uint8_t* map_ = nullptr;  // the whole file, shared
  // Mappings of files replaced meanwhile: a waiter may still sleep on their bus record.
  std::vector<std::pair<uint8_t*, size_t>> oldMaps_;
  size_t mapSize_ = 0;
  std::string path_;
  uint32_t flashSize_ = 0;
  bool unsynced_ = false;
  std::string error_;  // the first failed update since the last sync
};

std::string statePath(const std::string& dir, const std::string& id);

}  // namespace sim
