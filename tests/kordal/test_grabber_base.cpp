// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber: slot order, family query, Init's record copy, configuration copy, closing.
#include <cstring>
#include <memory>
#include <string>

#include "internal/Grabber.h"
#include "internal/HandleTable.h"
#include "internal/LumoraGrabber.h"
#include "internal/PellixGrabber.h"
#include "platform/text.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::configureBoards;
using kordal::test::SdkTest;

// Itanium ABI: a pointer to a virtual member holds 1 + its byte offset in the vtable; the
// virtual destructor takes the first two entries.
template <typename F>
size_t vtableIndex(F member) {
  // The member pointer is copied out as raw words, since C++ has no conversion from it to an
  // integer. With 8-byte entries a ptr of 17 gives (17 - 1) / 8 = 2, the first entry after the
  // destructor's two.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  // Stops the build where member pointers have another size, because the copy would then not fill
  // raw correctly.
  static_assert(sizeof(member) == sizeof(raw));
  std::memcpy(&raw, &member, sizeof raw);
  return (raw.ptr - 1) / sizeof(void*);
}

// Callers compiled against the slot table rely on this order.
TEST(GrabberLayout, VirtualSlotsKeepTheirOrder) {
  // Each expectation is written as slot + 1. In that numbering the destructor is the single slot
  // 0, but it takes two vtable entries, so the methods after it sit one entry further on: slot 1
  // is entry 2.
  EXPECT_EQ(vtableIndex(&CGrabber::GetBoardFamily), 1u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::ToString), 2u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::CloseCard), 3u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::Init), 4u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::InitI2C), 5u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::SetupSizes), 28u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::GetVersions), 31u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::StartGrab_Wrapper), 39u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::EnableMemoryAccess), 47u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::DisableMemoryAccess), 48u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::ReadMemory), 49u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::WriteMemory), 50u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::GetColorSpaceConverterParams), 53u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::AllocateQueue), 69u + 1);
  EXPECT_EQ(vtableIndex(&CGrabber::GrabFrame_ThreadProc), 70u + 1);
}

TEST_F(SdkTest, NewObjectHoldsDefaults) {
  CPellixGrabber board;
  // The three samples fit a ramp that repeats the index in all four bytes, so entry 1 is
  // 0x01010101.
  EXPECT_EQ(board.lut[0], 0x00000000u);
  EXPECT_EQ(board.lut[1], 0x01010101u);
  EXPECT_EQ(board.lut[255], 0xFFFFFFFFu);
  EXPECT_EQ(board.lutBypass, 1);
  EXPECT_EQ(board.lutEnabled, 0);
  EXPECT_EQ(board.cameraConfig.cbSize, 112u);
  EXPECT_EQ(board.cameraConfig.snapDataPAL.xPixels, 768u);
  EXPECT_EQ(board.m_hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(board.bufferCount, 2);
  char16_t* text = board.ToString();
  // INVALID_HANDLE_VALUE has all bits set and prints as two F digits per pointer byte, 16 of them
  // in a 64-bit build.
  EXPECT_EQ(plat::toUtf8(text), "m_hDevice= (0x" + std::string(2 * sizeof(void*), 'F') + ");");
  // ToString hands its array over to the caller, who frees it with delete[].
  delete[] text;
}

// One row per GUID answer: name becomes the suffix of the test name, family is the expected type,
// and notice is a fragment of the expected log message.
struct GuidCase {
  const char* name;
  GUID guid;
  int32_t family;
  const char* notice;
};

class DeviceTypeByGuid : public SdkTest, public ::testing::WithParamInterface<GuidCase> {};

// Only the PCI-Express GUID makes a Lumora board; any other answer is a CardBus board.
TEST_P(DeviceTypeByGuid, DecidesTheFamily) {
  // The fake sits under the Lumora interface class in every row, so the differing results can come
  // only from the GUID in its reply.
  kordal::test::FakeDriver driver(kLumoraInterfaceGuid, u"\\\\?\\fake#guid");
  driver.reply(LUMORACTL_GET_DEVINT_GUID, kordal::test::guidReply(GetParam().guid));
  kordal::test::DeviceRecord record(driver.path());
  EXPECT_EQ(KORDAL_GetDeviceTypeEx(record.get()), GetParam().family);
  EXPECT_TRUE(log.contains(SEV_NOTICE, 0, GetParam().notice));
}
// The Pellix and Other rows both expect family 0; only the notice, explicit or implicit, tells a
// recognised GUID from the fallback.
INSTANTIATE_TEST_SUITE_P(
    Guids, DeviceTypeByGuid,
    ::testing::Values(GuidCase{"Lumora", kLumoraInterfaceGuid, 1, "explicit Lumora"},
                      GuidCase{"Pellix", kPellixInterfaceGuid, 0, "explicit Pellix (CardBus)"},
                      GuidCase{"Other",
                               {0x0A0B0C0D, 0xABCD, 0x00EF, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}},
                               0,
                               "implicit Pellix (CardBus)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkTest, UnknownGuidIsLoggedInUpperCase) {
  kordal::test::FakeDriver driver(kLumoraInterfaceGuid, u"\\\\?\\fake#unknown");
  const GUID other = {0x0A0B0C0D, 0xABCD, 0x00EF, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}};
  driver.reply(LUMORACTL_GET_DEVINT_GUID, kordal::test::guidReply(other));
  kordal::test::DeviceRecord record(driver.path());
  KORDAL_GetDeviceTypeEx(record.get());
  // Short fields keep their leading zeros, so 0x00EF prints as 00EF and the bytes 1, 2 as 0102.
  // The last eight bytes are split into two and six.
  EXPECT_TRUE(log.contains(SEV_DEBUG, 255, "Unknown GUID {0A0B0C0D-ABCD-00EF-0102-0304AABBCCDD}."));
}

TEST_F(SdkTest, RejectedFamilyRequestMeansCardBus) {
  configureBoards(R"({"family":"lumora","faults":{"rejectDevintGuid":true}})");
  kordal::test::DeviceRecord record(sim::board(0).devicePath());
  // The simulated board is a lumora one, so 0 shows that a refused request falls back to CardBus
  // whatever the hardware is.
  EXPECT_EQ(KORDAL_GetDeviceTypeEx(record.get()), 0);
  EXPECT_TRUE(log.contains(SEV_DEBUG, 255, "DeviceIoControl(LUMORACTL_GET_DEVINT_GUID) failed."));
  EXPECT_TRUE(log.contains(SEV_NOTICE, 0, "implicit Pellix (CardBus)"));
  // The handle opened for the query must be closed on the failure path too.
  EXPECT_EQ(sim::board(0).openHandles(), 0u);
}

// The record copy is kept for the same path and replaced, byte for byte, for another.
TEST_F(SdkTest, InitKeepsOrReplacesTheRecordCopy) {
  configureBoards(R"({"family":"pellix","slot":1},{"family":"pellix","slot":2})");
  CPellixGrabber board;
  kordal::test::DeviceRecord first(sim::board(0).devicePath());
  ASSERT_EQ(board.Init(first.get()), 0u);
  // The address serves as the copy's identity. The second Init gets the same path from a different
  // buffer, so an equal pointer shows that the path was compared and not the record's address.
  const uint8_t* kept = board.deviceData.get();
  kordal::test::DeviceRecord again(sim::board(0).devicePath());
  // The device is closed before each further Init, yet the record copy has to survive CloseCard
  // for the comparison below to hold.
  board.CloseCard();
  ASSERT_EQ(board.Init(again.get()), 0u);
  EXPECT_EQ(board.deviceData.get(), kept);
  kordal::test::DeviceRecord other(sim::board(1).devicePath());
  board.CloseCard();
  ASSERT_EQ(board.Init(other.get()), 0u);
  ASSERT_NE(board.deviceData, nullptr);
  EXPECT_EQ(std::memcmp(board.deviceData.get(), other.bytes.data(), other.bytes.size()), 0);
  // The object has moved to the other board, so no handle to the first may remain.
  EXPECT_EQ(sim::board(0).openHandles(), 0u);
  EXPECT_EQ(sim::board(1).openHandles(), 1u);
}

// Fault: the record copied by its cbSize, reading past a caller's allocation that holds
// less (ASan: heap-buffer-overflow); the copy takes the path up to its terminator.
TEST_F(SdkTest, InitCopiesARecordWithAnOverLongCbSizeUpToItsTerminator) {
  configureBoards(R"({"family":"pellix","slot":1})");
  const std::u16string path = sim::board(0).devicePath();
  // Four bytes of cbSize, then the path and its terminator in 2-byte units: a path of 10
  // characters would take 4 + 11 * 2 = 26 bytes.
  const size_t size = 4 + (path.size() + 1) * sizeof(char16_t);
  auto bytes = std::make_unique<uint8_t[]>(size);  // exactly the record, nothing after it
  const uint32_t claimed = 4096;
  std::memcpy(bytes.get(), &claimed, 4);
  std::memcpy(bytes.get() + 4, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  hKORDAL handle = KORDAL_InitByHandle(reinterpret_cast<KORDAL_DeviceData*>(bytes.get()));
  ASSERT_NE(handle, nullptr) << lastError;
  const KORDAL_DeviceData* kept = boardOfHandle(handle)->deviceRecord();
  ASSERT_NE(kept, nullptr);
  // The kept copy states its real size, not the claimed 4096, so later readers of the copy stay
  // within it.
  EXPECT_EQ(kept->cbSize, size);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(kept->DevicePath)), path);
  EXPECT_EQ(KORDAL_Done(handle), 0u);
}

TEST_F(SdkTest, InitOfAPathThatDoesNotOpenReturns2) {
  CPellixGrabber board;
  kordal::test::DeviceRecord missing(u"\\\\?\\no#such#device");
  EXPECT_EQ(board.Init(missing.get()), 2u);
  EXPECT_EQ(KORDAL_GetLastError(), 2u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 2, "Can't open device \"\\\\?\\no#such#device\""));
}

// Copies at most the caller's declared size and keeps the caller's cbSize.
TEST_F(SdkTest, GetCurrentConfigHonoursTheCallersSize) {
  CPellixGrabber board;
  board.cameraConfig.hue = 9;
  // 40 bytes reach hue but not the yPixels of the PAL block, while 200 is more than the 112 bytes
  // of the configuration. The two sizes thus cover a cut copy and a request larger than the
  // source.
  for (uint32_t size : {40u, 200u}) {
    CameraConfig out;
    std::memset(&out, 0xEE, sizeof out);
    out.cbSize = size;
    ASSERT_EQ(board.GetCurrentConfig(&out), 0u);
    EXPECT_EQ(out.cbSize, size);
    EXPECT_EQ(out.hue, 9);
    // With 40 bytes yPixels keeps the 0xEE fill and differs from the default 576; with 200 the
    // whole block arrives.
    const bool tailCopied = out.snapDataPAL.yPixels == 576;
    EXPECT_EQ(tailCopied, size >= 112) << size;
  }
}

TEST_F(SdkTest, CloseCardTwiceIsHarmless) {
  configureBoards(R"({"family":"lumora"})");
  // Zero reports no driver result, so the constructor runs to its end.
  const uint32_t status = 0;
  CLumoraGrabber board(&status);
  kordal::test::DeviceRecord record(sim::board(0).devicePath());
  ASSERT_EQ(board.Init(record.get()), 0u);
  board.CloseCard();
  EXPECT_EQ(sim::board(0).openHandles(), 0u);
  EXPECT_EQ(board.m_hDevice, INVALID_HANDLE_VALUE);
  board.CloseCard();
  // A closed board has an invalid device handle and a null queue mutex, and Init must be able to
  // start again from that state.
  EXPECT_EQ(board.queueMutex, nullptr);
  ASSERT_EQ(board.Init(record.get()), 0u) << "a closed board opens again";
  EXPECT_EQ(sim::board(0).openHandles(), 1u);
}

}  // namespace
