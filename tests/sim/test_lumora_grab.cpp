// SPDX-License-Identifier: LGPL-2.1-or-later
// PCI-Express capture engine: the continuous grab as the SDK drives it, and DMA status faults.
#include <array>
#include <memory>

#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

// An overlapped request left pending with the driver, as the SDK's queued buffers are.
struct Pending {
  OVERLAPPED ov{};
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  Pending(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) : h(handle) {
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    if (!DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &bytes, &ov))
      error = GetLastError();
  }
  ~Pending() {
    if (error == ERROR_IO_PENDING && !done()) {
      CancelIo(h);
      DWORD bytes;
      GetOverlappedResult(h, &ov, &bytes, TRUE);
    }
    CloseHandle(ov.hEvent);
  }
  bool pending() const { return error == ERROR_IO_PENDING; }
  bool done() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
  // Waits (bounded) for completion; the Win32 result and the byte count.
  Reply wait() {
    Reply r;
    if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0) return {WAIT_TIMEOUT, 0};
    if (!GetOverlappedResult(h, &ov, &r.bytes, FALSE)) r.error = GetLastError();
    return r;
  }
};

// A descriptor unpacked: the wire record's fields are unaligned.
struct Frame {
  uint32_t result, number, status, id;
  uint64_t address;
};
Frame unpack(const LockBufferOut& out) {
  return {out.result, out.descriptor.descriptor0, out.descriptor.dmaStatus, out.descriptor.bufferId,
          out.descriptor.bufferAddress};
}

constexpr uint32_t kPpl = 64, kLines = 16, kFrameSize = 2 * kPpl * kLines;  // 4:2:2
constexpr size_t kBuffers = 3;

class LumoraGrab : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    card_ = std::make_unique<LumoraCard>(open(0));
    for (auto& b : memory_) b.assign(kFrameSize, 0xEE);
  }
  void TearDown() override {
    queued_.clear();
    descriptors_.reset();
    card_.reset();
    SimTest::TearDown();
  }
  uint32_t prepare() {
    auto in = card_->header(sizeof(PrepareGrabbingIn));
    uint32_t geometry[2] = {kPpl, kLines};
    std::memcpy(in.data() + 7, geometry, 8);
    FrameSizeOut out{};
    ioctl(card_->h, LUMORACTL_DMA_PREPARE_GRABBING, in.data(), DWORD(in.size()), &out, sizeof out);
    EXPECT_EQ(out.result, 0u);
    return out.frameSize;
  }
  // Queue the buffer set and the descriptor table, then start: what the grab thread does.
  void queueAndStart() {
    for (auto& b : memory_) {
      queued_.push_back(
          std::make_unique<Pending>(card_->h, LUMORACTL_DMA_QUEUE_BUFFER, nullptr, 0, b.data(), kFrameSize));
      ASSERT_TRUE(queued_.back()->pending()) << "queue buffer, error " << queued_.back()->error;
    }
    descriptors_ = std::make_unique<Pending>(card_->h, LUMORACTL_DMA_SET_DESCRIPTORS, nullptr, 0,
                                             table_.data(), DWORD(sizeof table_));
    ASSERT_TRUE(descriptors_->pending()) << "set descriptors, error " << descriptors_->error;
    ASSERT_EQ(word(LUMORACTL_DMA_START_GRABBING, 0), 0u);
  }
  uint32_t word(DWORD code, uint32_t value) {
    auto in = card_->header(sizeof(WordIn));
    std::memcpy(in.data() + 5, &value, 4);
    uint32_t result = 0xFFFFFFFF;
    ioctl(card_->h, code, in.data(), DWORD(in.size()), &result, 4);
    return result;
  }
  uint32_t stop() {
    auto in = card_->header(5);
    uint32_t result = 0xFFFFFFFF;
    ioctl(card_->h, LUMORACTL_DMA_STOP_GRABBING, in.data(), 5, &result, 4);
    return result;
  }
  Frame lock() {
    LockBufferOut out{};
    auto in = card_->header(5);
    Reply r = ioctl(card_->h, LUMORACTL_DMA_LOCK_BUFFER, in.data(), 5, &out, sizeof out);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.bytes, sizeof out);
    return unpack(out);
  }
  int indexOf(uint64_t address) const {
    for (size_t i = 0; i < kBuffers; ++i)
      if (reinterpret_cast<uintptr_t>(memory_[i].data()) == address) return int(i);
    return -1;
  }

  std::unique_ptr<LumoraCard> card_;
  std::array<std::vector<uint8_t>, kBuffers> memory_;
  std::array<FrameDescriptor, kBuffers> table_{};
  std::vector<std::unique_ptr<Pending>> queued_;
  std::unique_ptr<Pending> descriptors_;
};

// Frames numbered out of order, a descriptor naming the wrong buffer or one never written,
// a buffer handed out twice, or a free of a buffer that is not locked accepted.
TEST_F(LumoraGrab, LockHandsOutFilledBuffersInOrderAndFreeReturnsThem) {
  ASSERT_EQ(prepare(), kFrameSize);
  queueAndStart();
  for (uint32_t frame = 0; frame < 2 * kBuffers + 1; ++frame) {
    Frame d = lock();
    ASSERT_EQ(d.result, 0u);
    EXPECT_EQ(d.number, frame);
    EXPECT_EQ(d.status, 0u);
    ASSERT_LT(d.id, kBuffers);
    EXPECT_EQ(indexOf(d.address), int(d.id)) << "address does not name buffer " << d.id;
    EXPECT_NE(memory_[d.id][0], 0xEE) << "buffer not filled";
    EXPECT_EQ(word(LUMORACTL_DMA_FREE_BUFFER, d.id), 0u);
    EXPECT_EQ(word(LUMORACTL_DMA_FREE_BUFFER, d.id), kResultBadParameter) << "freed twice";
  }
  EXPECT_EQ(word(LUMORACTL_DMA_FREE_BUFFER, kBuffers), kResultBadParameter);
  for (auto& q : queued_) EXPECT_FALSE(q->done()) << "a queued buffer completed while grabbing";
}

// Stop leaving queued buffers, the descriptor table or a waiting lock pending for ever.
TEST_F(LumoraGrab, StopCompletesTheBufferSetAndAWaitingLock) {
  ASSERT_EQ(prepare(), kFrameSize);
  queueAndStart();
  std::array<uint32_t, kBuffers> ids{};
  for (auto& id : ids) id = lock().id;
  // Every buffer is locked: the next lock must wait for a free.
  LockBufferOut waiting{};
  auto in = card_->header(5);
  Pending next(card_->h, LUMORACTL_DMA_LOCK_BUFFER, in.data(), 5, &waiting, sizeof waiting);
  ASSERT_TRUE(next.pending()) << "error " << next.error;
  ASSERT_EQ(word(LUMORACTL_DMA_FREE_BUFFER, ids[1]), 0u);
  ASSERT_EQ(next.wait().error, 0u);
  EXPECT_EQ(unpack(waiting).id, ids[1]);
  EXPECT_EQ(unpack(waiting).number, kBuffers);

  Pending last(card_->h, LUMORACTL_DMA_LOCK_BUFFER, in.data(), 5, &waiting, sizeof waiting);
  ASSERT_TRUE(last.pending());
  ASSERT_EQ(stop(), 0u);
  Reply r = last.wait();
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(unpack(waiting).status, kDmaStatusAborted) << "a grab thread would wait for ever";
  for (auto& q : queued_) {
    Reply done = q->wait();
    EXPECT_EQ(done.error, 0u);
    EXPECT_EQ(done.bytes, kFrameSize);
  }
  EXPECT_EQ(descriptors_->wait().bytes, sizeof table_);
  EXPECT_EQ(lock().status, kDmaStatusAborted) << "lock while not grabbing";
}

// The fault not reaching the descriptor, lasting too long, or keeping the buffer from the pool.
TEST_F(LumoraGrab, InjectedDmaStatusMarksTheNextFramesOnly) {
  ASSERT_EQ(prepare(), kFrameSize);
  queueAndStart();
  sim::board(0).injectDmaStatus(kDmaStatusDataError, 2);
  std::vector<uint32_t> statuses;
  for (int i = 0; i < 4; ++i) {
    Frame f = lock();
    statuses.push_back(f.status);
    EXPECT_EQ(word(LUMORACTL_DMA_FREE_BUFFER, f.id), 0u);
  }
  EXPECT_EQ(statuses, (std::vector<uint32_t>{kDmaStatusDataError, kDmaStatusDataError, 0, 0}));
  StatisticsOut stats{};
  auto in = card_->header(5);
  ioctl(card_->h, LUMORACTL_GET_STATISTICS, in.data(), 5, &stats, sizeof stats);
  EXPECT_EQ(uint32_t{stats.dmaErrors}, 2u);
  EXPECT_EQ(uint32_t{stats.framesDelivered}, 4u);
}

class LumoraDmaFaultConfig : public LumoraGrab {
  std::string config() override {
    return R"({"boards": [{"family": "lumora", "video": {"frameIntervalUs": 0},
                           "faults": {"dmaStatus": {"status": 7, "frames": 1}}}]})";
  }
};

// The configuration key parsed but never applied to the engine.
TEST_F(LumoraDmaFaultConfig, ConfiguredDmaStatusMarksTheFirstFrame) {
  ASSERT_EQ(prepare(), kFrameSize);
  queueAndStart();
  EXPECT_EQ(lock().status, 7u);
}

}  // namespace
