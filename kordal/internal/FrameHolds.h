// SPDX-License-Identifier: LGPL-2.1-or-later
// Which buffers of the frame pool are held outside its queues, and the regions they keep.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// A buffer is held while the application has it locked or a snap transfers into it. A region
// that FreeQueue ends while some of its buffers are held stays committed until the last of
// them comes back, so a pointer the application holds never aliases other memory; whatever
// is left goes with the board object. Its own lock: a buffer may come back while the board is
// closed and its queueMutex gone.
class FrameHolds {
 public:
  enum class Return { NotLocked, Current, Retired };

  FrameHolds() = default;
  ~FrameHolds();
  FrameHolds(const FrameHolds&) = delete;
  FrameHolds& operator=(const FrameHolds&) = delete;

  void adopt(uint8_t* region);   // a new pool region
  void retire(uint8_t* region);  // the pool ended: released now unless a buffer is held
  void hold(uint8_t* region);    // a transfer into one of its buffers starts
  // The transfer ended; true while the region is still the pool's (the buffer is filed).
  bool release(uint8_t* region);
  void lock(uint8_t* buffer, uint8_t* region);
  // Current: the buffer goes back to the pool's free queue; Retired: to no queue (its region
  // goes once nothing in it is held); NotLocked: nothing changed.
  Return unlock(uint8_t* buffer);

 private:
  struct Region {
    uint8_t* base;
    int holds;
    bool retired;
  };
  Region* find(uint8_t* base);
  void releaseIfUnused(uint8_t* base);

  std::mutex mutex_;
  std::vector<Region> regions_;
  std::vector<std::pair<uint8_t*, uint8_t*>> locked_;  // buffer, its region
};
