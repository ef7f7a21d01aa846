// SPDX-License-Identifier: LGPL-2.1-or-later
// The PCI-Express board's capture engine: prepared geometry, the queued buffer set, frames
// handed over by lock/free, and snaps straight into a caller's buffer.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "board_model.h"
#include "picture.h"
#include "sim/lumora_regs.h"

namespace sim {

// Not thread-safe: every call is made with the card's lock held.
class LumoraDma {
 public:
  using Render = std::function<void(uint8_t* out, const FrameGeometry& g)>;
  static constexpr size_t kMaxBuffers = 16;

  explicit LumoraDma(Render render) : render_(std::move(render)) {}

  uint32_t prepare(uint8_t format, uint8_t option, uint32_t ppl, uint32_t lines, bool mono, Completions& done,
                   uint32_t& frameSize);
  plat::IoResult queueBuffer(plat::IoRequest& r);
  plat::IoResult setDescriptors(plat::IoRequest& r, Completions& done);
  plat::IoResult snap(plat::IoRequest& r, bool onDemand);
  uint32_t start(uint32_t grabParam);
  void stop(Completions& done);
  void reset(Completions& done);
  plat::IoResult lock(plat::IoRequest& r, bool onDemand);
  uint32_t free(uint32_t bufferId, bool onDemand, Completions& done);
  // One frame time passed (paced mode): fill a free buffer, answer waiting locks and snaps.
  void tick(Completions& done);
  bool wantsTicks() const { return grabbing_ || !snaps_.empty(); }
  void forget(plat::PendingIo& io);
  void abortAll(Completions& done);
  // The next `frames` frames carry `dmaStatus` in their descriptors (0 frames: none).
  void injectStatus(uint32_t dmaStatus, uint32_t frames) {
    faultStatus_ = dmaStatus;
    faultFrames_ = dmaStatus ? frames : 0;
  }
  void fillStatistics(lumora::StatisticsOut& s) const { s = stats_, s.result = 0; }
  uint32_t frameSize() const { return uint32_t(frameBytes(geometry_)); }
  uint32_t snapTimeout = 1000;

 private:
  enum class BufferState { Free, Filled, Locked };
  struct Buffer {
    std::shared_ptr<plat::PendingIo> io;
    uint8_t* address;
    BufferState state = BufferState::Free;
    uint32_t frame = 0, timeMs = 0, dmaStatus = 0;
  };
  void releaseSet(Completions& done);
  bool fillFree();
  void answerLocks(Completions& done);
  void writeDescriptor(void* out, size_t index);

  Render render_;
  FrameGeometry geometry_;
  bool prepared_ = false;
  bool grabbing_ = false;
  uint32_t grabParam_ = 0;
  std::vector<Buffer> buffers_;
  std::deque<size_t> filled_;
  std::shared_ptr<plat::PendingIo> descriptors_;
  std::deque<std::shared_ptr<plat::PendingIo>> locks_;
  std::deque<std::shared_ptr<plat::PendingIo>> snaps_;
  std::chrono::steady_clock::time_point grabStart_{};
  lumora::StatisticsOut stats_{};
  uint32_t faultStatus_ = 0, faultFrames_ = 0;
};

}  // namespace sim
