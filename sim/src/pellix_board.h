// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated CardBus board and its driver: header-less requests, driver failures as
// Win32 error 1359 with a return code, the card claim, and two-buffer grabbing.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <thread>

#include "board_model.h"

namespace sim {

// Methods ending in Locked expect mutex_ to be held by the caller.
class PellixBoard : public BoardModel {
 public:
  PellixBoard(BoardConfig config, std::u16string path, std::string id);
  ~PellixBoard() override;

 protected:
  plat::IoResult dispatch(plat::IoRequest& r, FileState& file, Completions& done) override;
  void forgetLocked(plat::PendingIo& request) override;
  void abortAllLocked(Completions& done) override;
  void resetDriverStateLocked() override;
  void onFileClosedLocked(FileState& file, Completions& done) override;
  void stopThreads() override;

 private:
  plat::IoResult controlRequest(plat::IoRequest& r, FileState& file, Completions& done);
  plat::IoResult slotDescription(plat::IoRequest& r);
  plat::IoResult snapFrame(plat::IoRequest& r);
  plat::IoResult prepareGrabbing(plat::IoRequest& r, Completions& done);
  plat::IoResult startGrabbing(plat::IoRequest& r, FileState& file);
  void stopGrabLocked(Completions& done);
  void loseGrabLocked();
  void closeHandlesLocked();
  FrameGeometry geometryLocked() const;
  void grabLoop(HANDLE m0, HANDLE m1, HANDLE event, std::promise<void>& holding);
  bool acquire(HANDLE mutex);
  void completeSnap(std::shared_ptr<plat::PendingIo> io);

  // Null while the card is free. The pointer is borrowed, so onFileClosedLocked must clear it
  // before the file goes away.
  FileState* claimedBy_ = nullptr;
  uint32_t lastError_ = 0;
  uint32_t dmaTimeout_ = 1000;
  uint32_t timestamp1_ = 0, timestamp2_ = 0;
  uint32_t triggerFirst_ = 0, triggerSecond_ = 0;
  // One geometry shared by snaps and grabs; the later preparation wins.
  uint32_t ppl_ = 0, lines_ = 0;
  bool preparedSnap_ = false, preparedGrab_ = false;
  // The driver's own references. A prepare request sets both mutexes and the event, or leaves all
  // three null.
  HANDLE bufferMutex_[2] = {nullptr, nullptr};
  HANDLE grabErrorEvent_ = nullptr;
  // Address of the caller's two adjoining buffers: buffer 1 starts one frame size after buffer 0.
  uint64_t region_ = 0;
  // Stays joinable until stopGrabLocked moves it out, even if its loop has already ended.
  std::thread grabThread_;
  // Atomic because the grab thread polls these flags without holding mutex_.
  std::atomic<bool> stopGrab_{false};
  std::atomic<bool> cardLost_{false};
  FileState* grabOwner_ = nullptr;  // the handle whose grab runs
  std::deque<std::shared_ptr<plat::PendingIo>> snaps_;
};

}  // namespace sim
