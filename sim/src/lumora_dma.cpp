// SPDX-License-Identifier: LGPL-2.1-or-later
// Capture engine of the PCI-Express board.
#include "lumora_dma.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace lumora;

namespace {
// Turns callers' requests into captured frames, in two ways. A grab needs prepare, then
// queueBuffer, then start; after that fillFree takes slots from Free to Filled, lock hands the
// oldest out as Locked, and free returns it. A snap needs only prepare and renders into its own
// request's memory. Paced boards advance in tick, on-demand ones inside lock, free and snap.
// Requests that can't be answered yet wait in member queues, and whatever ends them passes them to
// Completions.
constexpr uint32_t kMaxPixelsPerLine = 2048;
constexpr uint32_t kMaxLines = 1200;
}  // namespace

// A new geometry ends whatever the engine was doing with the old one.
uint32_t LumoraDma::prepare(uint8_t format, uint8_t option, uint32_t ppl, uint32_t lines, bool mono,
                            Completions& done, uint32_t& frameSize) {
  (void)option;
  // Checked before reset, so a refused geometry leaves a running grab and its buffers as they
  // were.
  if (format > 2 || ppl == 0 || ppl > kMaxPixelsPerLine || lines == 0 || lines > kMaxLines)
    return kResultBadParameter;
  // Must come before geometry_ changes: queued buffers and waiting snaps were size-checked against
  // the old frame and could be too small for the new one.
  reset(done);
  geometry_.format = RawFormat(format);
  // Y-only output doubles the rows that fit in the same bytes: the board still counts lines
  // of the 4:2:2 frame.
  geometry_.monochrome = mono && format == 0;
  geometry_.pixelsPerLine = ppl;
  // With mono and format 0, lines = 480 gives 960 rows; otherwise rows equals lines.
  geometry_.rows = geometry_.monochrome ? 2 * lines : lines;
  prepared_ = true;
  frameSize = uint32_t(frameBytes(geometry_));
  return kResultOk;
}

plat::IoResult LumoraDma::queueBuffer(plat::IoRequest& r) {
  if (!prepared_) return plat::IoResult::fail(ERROR_NOT_READY);
  if (r.output == nullptr || r.outputSize < frameSize())
    return plat::IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
  if (buffers_.size() >= kMaxBuffers) return plat::IoResult::fail(ERROR_NOT_ENOUGH_MEMORY);
  // The request stays open as long as the engine may write to its memory; lock announces the
  // frames, not this request's completion.
  auto io = r.pend();
  buffers_.push_back({io, static_cast<uint8_t*>(io->output())});
  ++stats_.buffersQueued;
  return plat::IoResult::pending();
}

plat::IoResult LumoraDma::setDescriptors(plat::IoRequest& r, Completions& done) {
  if (r.output == nullptr || r.outputSize == 0 || r.outputSize % sizeof(FrameDescriptor) != 0)
    return plat::IoResult::fail(ERROR_INVALID_PARAMETER);
  if (descriptors_) {
    DWORD size = descriptors_->outputSize();
    done.add(std::move(descriptors_), 0, size);
  }
  descriptors_ = r.pend();
  return plat::IoResult::pending();
}

// The size check still holds when tick renders a waiting snap later, because prepare aborts
// waiting snaps through reset before it changes the geometry.
plat::IoResult LumoraDma::snap(plat::IoRequest& r, bool onDemand) {
  if (!prepared_) return plat::IoResult::fail(ERROR_NOT_READY);
  if (r.output == nullptr || r.outputSize < frameSize())
    return plat::IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
  ++stats_.snapsRequested;
  if (onDemand) {
    render_(static_cast<uint8_t*>(r.output), geometry_);
    ++stats_.snapsCompleted;
    return plat::IoResult::ok(frameSize());
  }
  snaps_.push_back(r.pend());
  return plat::IoResult::pending();
}

uint32_t LumoraDma::start(uint32_t grabParam) {
  if (!prepared_ || buffers_.empty()) return kResultNotPrepared;
  grabParam_ = grabParam;
  grabbing_ = true;
  grabStart_ = std::chrono::steady_clock::now();
  ++stats_.grabStarts;
  return kResultOk;
}

// The buffer set goes back to its owner: each queued request completes with its frame size.
void LumoraDma::releaseSet(Completions& done) {
  for (auto& b : buffers_) {
    // Taken before the move, which leaves b.io null; a slot emptied by forget has no request at
    // all.
    DWORD size = b.io ? b.io->outputSize() : 0;
    done.add(std::move(b.io), 0, size);
  }
  buffers_.clear();
  filled_.clear();
  if (descriptors_) {
    DWORD size = descriptors_->outputSize();
    done.add(std::move(descriptors_), 0, size);
  }
}

void LumoraDma::stop(Completions& done) {
  // prepared_ stays set, so new buffers can be queued and the grab restarted without another
  // prepare.
  grabbing_ = false;
  // A grab thread still waiting for a frame gets an aborted descriptor, so it never hangs.
  while (!locks_.empty()) {
    auto io = std::move(locks_.front());
    locks_.pop_front();
    LockBufferOut out{};
    out.descriptor.dmaStatus = kDmaStatusAborted;
    std::memcpy(io->output(), &out, sizeof out);
    done.add(std::move(io), 0, sizeof out);
  }
  releaseSet(done);
}

void LumoraDma::reset(Completions& done) {
  stop(done);
  for (auto& s : snaps_) done.add(std::move(s), ERROR_OPERATION_ABORTED, 0);
  snaps_.clear();
}

void LumoraDma::writeDescriptor(void* out, size_t index) {
  LockBufferOut reply{};
  reply.descriptor.descriptor0 = buffers_[index].frame;
  reply.descriptor.descriptor1 = buffers_[index].timeMs;
  reply.descriptor.dmaStatus = buffers_[index].dmaStatus;
  reply.descriptor.bufferAddress = reinterpret_cast<uintptr_t>(buffers_[index].address);
  reply.descriptor.bufferId = uint32_t(index);
  std::memcpy(out, &reply, sizeof reply);
}

bool LumoraDma::fillFree() {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    Buffer& b = buffers_[i];
    // A slot emptied by forget is also marked Free, but its address no longer belongs to the
    // engine; the io test keeps frames out of it.
    if (b.state != BufferState::Free || !b.io) continue;
    render_(b.address, geometry_);
    b.state = BufferState::Filled;
    b.frame = stats_.framesCaptured++;
    stats_.fieldsCaptured += 2;
    b.timeMs = uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - grabStart_)
            .count());
    b.dmaStatus = 0;
    // After injectStatus with frames = 2, the next two frames carry the status and the third
    // carries 0 again.
    if (faultFrames_ > 0) {
      b.dmaStatus = faultStatus_;
      --faultFrames_;
      ++stats_.dmaErrors;
    }
    filled_.push_back(i);
    return true;
  }
  return false;
}

void LumoraDma::answerLocks(Completions& done) {
  // The oldest frame goes to the oldest lock until either runs out: three frames and one lock
  // leave two frames queued.
  while (!locks_.empty() && !filled_.empty()) {
    size_t i = filled_.front();
    filled_.pop_front();
    auto io = std::move(locks_.front());
    locks_.pop_front();
    buffers_[i].state = BufferState::Locked;
    writeDescriptor(io->output(), i);
    ++stats_.framesDelivered;
    done.add(std::move(io), 0, sizeof(LockBufferOut));
  }
}

// Unpaced boards make a frame the moment one is wanted.
plat::IoResult LumoraDma::lock(plat::IoRequest& r, bool onDemand) {
  ++stats_.locksRequested;
  if (!grabbing_) {
    LockBufferOut out{};
    out.descriptor.dmaStatus = kDmaStatusAborted;
    std::memcpy(r.output, &out, sizeof out);
    return plat::IoResult::ok(sizeof out);
  }
  if (filled_.empty() && onDemand) fillFree();
  if (!filled_.empty()) {
    size_t i = filled_.front();
    filled_.pop_front();
    buffers_[i].state = BufferState::Locked;
    writeDescriptor(r.output, i);
    ++stats_.framesDelivered;
    return plat::IoResult::ok(sizeof(LockBufferOut));
  }
  locks_.push_back(r.pend());
  return plat::IoResult::pending();
}

uint32_t LumoraDma::free(uint32_t bufferId, bool onDemand, Completions& done) {
  ++stats_.freesReceived;
  // A second free of the same buffer ends here, as does one sent after stop has emptied the set.
  if (bufferId >= buffers_.size() || buffers_[bufferId].state != BufferState::Locked)
    return kResultBadParameter;
  buffers_[bufferId].state = BufferState::Free;
  // In on-demand mode a waiting lock is served here, since a slot has just become available.
  if (onDemand && grabbing_ && !locks_.empty()) {
    fillFree();
    answerLocks(done);
  }
  return kResultOk;
}

void LumoraDma::tick(Completions& done) {
  // A frame time with no free slot loses its frame, which is counted but gets no frame number.
  if (grabbing_ && !fillFree()) ++stats_.framesDropped;
  answerLocks(done);
  // All waiting snaps share this frame time, each rendered into its own memory, with or without a
  // grab.
  while (!snaps_.empty()) {
    auto io = std::move(snaps_.front());
    snaps_.pop_front();
    render_(static_cast<uint8_t*>(io->output()), geometry_);
    ++stats_.snapsCompleted;
    done.add(std::move(io), 0, frameSize());
  }
}

void LumoraDma::forget(plat::PendingIo& io) {
  auto same = [&](const std::shared_ptr<plat::PendingIo>& p) { return p.get() == &io; };
  locks_.erase(std::remove_if(locks_.begin(), locks_.end(), same), locks_.end());
  snaps_.erase(std::remove_if(snaps_.begin(), snaps_.end(), same), snaps_.end());
  if (descriptors_.get() == &io) descriptors_.reset();
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].io.get() != &io) continue;
    // The memory is no longer the driver's: the slot stays (ids keep their meaning) but dead.
    buffers_[i].io.reset();
    // Otherwise lock would hand out a slot without memory.
    filled_.erase(std::remove(filled_.begin(), filled_.end(), i), filled_.end());
    buffers_[i].state = BufferState::Free;
  }
}

// Unlike in stop, waiting locks fail with an error here, and prepared_ is cleared, so a new
// prepare must come before buffers or snaps are accepted.
void LumoraDma::abortAll(Completions& done) {
  for (auto& l : locks_) done.add(std::move(l), ERROR_DEVICE_NOT_CONNECTED, 0);
  for (auto& s : snaps_) done.add(std::move(s), ERROR_DEVICE_NOT_CONNECTED, 0);
  for (auto& b : buffers_) done.add(std::move(b.io), ERROR_DEVICE_NOT_CONNECTED, 0);
  if (descriptors_) done.add(std::move(descriptors_), ERROR_DEVICE_NOT_CONNECTED, 0);
  locks_.clear();
  snaps_.clear();
  buffers_.clear();
  filled_.clear();
  grabbing_ = false;
  prepared_ = false;
}

}  // namespace sim
