// SPDX-License-Identifier: LGPL-2.1-or-later
// CardBus driver conventions and injected faults.
#include <chrono>

#include "sim/pellix_regs.h"
#include "sim_test_util.h"

using namespace sim::test;
namespace px = sim::pellix;
namespace lu = sim::lumora;

namespace {

class PellixAndFaults : public SimTest {};

// Driver failures not carried as 1359 with the code, or the claim not exclusive.
TEST_F(PellixAndFaults, PellixClaimAndSlotDescriptionFollowTheDriverConvention) {
  HANDLE a = open(1), b = open(1);
  px::Rc rc{99};
  EXPECT_EQ(ioctl(a, px::KORDAL_INIT_CARD, nullptr, 0, &rc, 4).error, 0u);
  Reply r = ioctl(b, px::KORDAL_INIT_CARD, nullptr, 0, &rc, 4);
  EXPECT_EQ(r.error, px::kWin32DriverFailure);
  EXPECT_EQ(rc.rc, px::kRcCardInUse);
  px::SlotDescriptionIn in{0, 0};
  px::RcValue out{};
  r = ioctl(a, px::KORDAL_GET_SLOT_DESCRIPTION, &in, sizeof in, &out, sizeof out);
  EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(out.rc, px::kRcBufferTooSmall);
  std::string expected = "Pellix CardBus frame grabber (simulated), socket 2";
  EXPECT_EQ(out.value, expected.size() + 1);
  Guarded text(out.value);
  in = {reinterpret_cast<uintptr_t>(text.data()), out.value};
  EXPECT_EQ(ioctl(a, px::KORDAL_GET_SLOT_DESCRIPTION, &in, sizeof in, &out, sizeof out).error, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data())), expected);
  EXPECT_TRUE(text.guardsIntact());
  // A bad address is refused, not written.
  in = {8, 100};
  EXPECT_EQ(ioctl(a, px::KORDAL_GET_SLOT_DESCRIPTION, &in, sizeof in, &out, sizeof out).error,
            px::kWin32DriverFailure);
  EXPECT_EQ(out.rc, px::kRcBadParameter);
  // The Lumora family query is an unknown code here: the SDK counts the device as CardBus.
  uint8_t zero[5] = {};
  Guarded g(20);
  EXPECT_EQ(ioctl(a, lu::LUMORACTL_GET_DEVINT_GUID, zero, 5, g.data(), 20).error,
            DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(g.untouched());
}

// Grab buffers not handed over through the mutexes, or a grab error not signalled.
TEST_F(PellixAndFaults, PellixGrabHandsBuffersOverAndSignalsGrabErrors) {
  HANDLE h = open(1);
  HANDLE m0 = CreateMutexW(nullptr, FALSE, nullptr), m1 = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  px::PrepareGrabbingIn in{64, 8, uintptr_t(m0), uintptr_t(m1), uintptr_t(ev)};
  px::RcValue out{};
  ASSERT_EQ(ioctl(h, px::KORDAL_PREPARE_GRABBING, &in, sizeof in, &out, sizeof out).error, 0u);
  ASSERT_EQ(out.value, 4u * 64 * 8);
  std::vector<uint8_t> region(2 * out.value, 0x77);
  sim::board(1).injectGrabError(px::kRcLostContact, 1);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes;
  ASSERT_TRUE(DeviceIoControl(h, px::KORDAL_START_GRABBING, nullptr, 0, region.data(), DWORD(region.size()),
                              &bytes, &ov) ||
              GetLastError() == ERROR_IO_PENDING);
  ASSERT_EQ(WaitForSingleObject(m0, 5000), WAIT_OBJECT_0) << "buffer 0 handed over";
  EXPECT_EQ(region[0], 16) << "black border Y";
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "first frame carried the grab error";
  px::Rc last{};
  ioctl(h, px::KORDAL_GET_LAST_ERROR, nullptr, 0, &last, 4);
  EXPECT_EQ(last.rc, px::kRcLostContact);
  ReleaseMutex(m0);
  ASSERT_EQ(WaitForSingleObject(m1, 5000), WAIT_OBJECT_0) << "buffer 1 handed over";
  ReleaseMutex(m1);
  EXPECT_EQ(ioctl(h, px::KORDAL_STOP_GRABBING, nullptr, 0, &last, 4).error, 0u);
  for (HANDLE x : {m0, m1, ev, ov.hEvent}) CloseHandle(x);
}

// A handle of the wrong kind taken for a grab mutex or event: the driver would later close a
// device (or wait on it) under its own lock.
TEST_F(PellixAndFaults, PellixGrabRefusesHandlesOfTheWrongKind) {
  HANDLE h = open(1);
  HANDLE other = open(1);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  struct Case {
    HANDLE m0, m1, event;
  } cases[] = {{other, m, ev}, {m, ev, ev}, {m, m, m}, {m, m, nullptr}};
  for (const Case& c : cases) {
    px::PrepareGrabbingIn in{64, 8, uintptr_t(c.m0), uintptr_t(c.m1), uintptr_t(c.event)};
    px::RcValue out{};
    EXPECT_EQ(ioctl(h, px::KORDAL_PREPARE_GRABBING, &in, sizeof in, &out, sizeof out).error,
              px::kWin32DriverFailure);
    EXPECT_EQ(out.rc, px::kRcBadParameter);
  }
  px::PrepareGrabbingIn good{64, 8, uintptr_t(m), uintptr_t(m), uintptr_t(ev)};
  px::RcValue out{};
  EXPECT_EQ(ioctl(h, px::KORDAL_PREPARE_GRABBING, &good, sizeof good, &out, sizeof out).error, 0u);
  EXPECT_TRUE(CloseHandle(other)) << "the device handle offered as a mutex is still the caller's";
  for (HANDLE x : {m, ev}) CloseHandle(x);
}

// Injected register faults not reaching the caller as configured.
TEST_F(PellixAndFaults, RegisterFaultsFailTheChosenRequest) {
  LumoraCard card(open(0));
  uint64_t v = 0;
  sim::board(0).failRegisterRequest(2, ERROR_GEN_FAILURE);
  EXPECT_EQ(card.read(8, v), 0u);
  EXPECT_EQ(card.read(8, v), 0u);
  EXPECT_EQ(card.read(8, v), DWORD(ERROR_GEN_FAILURE));
  EXPECT_EQ(card.read(8, v), 0u) << "one failure only";
  sim::board(0).failRegisterRequest(0, 0, 0x1234);
  EXPECT_EQ(card.read(8, v), 0x1234u);
  sim::board(0).injectStatusAtCommand(2, lu::kStatusIllegalErase);
  EXPECT_EQ(card.command(lu::kCmdRead, 0x400000), 0);
  EXPECT_EQ(card.command(lu::kCmdErase, 0x400000), lu::kStatusIllegalErase);
  sim::board(0).flipReadBit(0x400008, 3);
  EXPECT_EQ(card.readWord(0x400008) ^ card.readWord(0x400010 - 8), 0u);
  auto raw = sim::board(0).readFlash(0x400008, 8);
  uint64_t stored;
  std::memcpy(&stored, raw.data(), 8);
  EXPECT_EQ(card.readWord(0x400008), stored ^ 8);
  sim::board(0).setStatusStuckBusy(true);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(card.status() & 1, 1);
}

// Removal not failing requests, or re-insertion not bringing the device back.
TEST_F(PellixAndFaults, RemovedCardFailsEverythingUntilReinserted) {
  HANDLE added = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Lumora_Added_Event");
  LumoraCard card(open(0));
  uint64_t v;
  sim::board(0).removeAfterRequests(1, 50);
  EXPECT_EQ(card.read(8, v), 0u);
  EXPECT_EQ(card.read(8, v), DWORD(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(openDevice(sim::board(0).devicePath()), INVALID_HANDLE_VALUE);
  ASSERT_EQ(WaitForSingleObject(added, 5000), WAIT_OBJECT_0);
  LumoraCard again(open(0));
  EXPECT_EQ(again.read(8, v), 0u);
  sim::board(0).setOpenError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(openDevice(sim::board(0).devicePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseHandle(added);
}

// The picture not where the documentation puts it, or too slow to fill.
TEST_F(PellixAndFaults, LumoraSnapDeliversTheBarsInsideTheBorders) {
  LumoraCard card(open(0));
  auto in = card.header(15);
  in[5] = 2;  // RGB32
  uint32_t geometry[2] = {64, 16};
  std::memcpy(in.data() + 7, geometry, 8);
  lu::FrameSizeOut fs{};
  ioctl(card.h, lu::LUMORACTL_DMA_PREPARE_GRABBING, in.data(), 15, &fs, 8);
  ASSERT_EQ(fs.frameSize, 4u * 64 * 16);
  std::vector<uint8_t> frame(fs.frameSize);
  ASSERT_EQ(ioctl(card.h, lu::BRIXCTL_DMA_SNAP_IMAGE, nullptr, 0, frame.data(), fs.frameSize).bytes,
            fs.frameSize);
  // Picture row 4 (first field, raw row 2): border 8 px, then white, yellow ...
  const uint8_t* row = frame.data() + 2 * 64 * 4;
  EXPECT_EQ(row[7 * 4], 0);
  EXPECT_EQ(row[8 * 4], 255);
  EXPECT_EQ(row[8 * 4 + 2], 255);
  EXPECT_EQ(row[(8 + 6) * 4 + 2], 0) << "yellow has no blue";
  EXPECT_EQ(frame[0], 0) << "top border";
}

}  // namespace
