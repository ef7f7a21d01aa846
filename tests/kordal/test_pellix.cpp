// SPDX-License-Identifier: LGPL-2.1-or-later
// CPellixGrabber: request outcome rule, claim, slot query, versions, I2C, triggers.
#include <cstring>

#include "internal/HandleTable.h"
#include "internal/PellixGrabber.h"
#include "sdk_test_util.h"
#include "sim/pellix_regs.h"

namespace {

using kordal::test::configureBoards;
using kordal::test::FakeDriver;
using kordal::test::SdkTest;
using kordal::test::words;
using namespace pellix;

// Our widened layouts must be the ones the simulated driver reads.
static_assert(sizeof(PrepareGrabbingIn) == sizeof(sim::pellix::PrepareGrabbingIn));
static_assert(sizeof(SlotDescriptionIn) == sizeof(sim::pellix::SlotDescriptionIn));

// Gives each test a board already initialised against a scripted driver, so a test states only the
// replies it needs. The member order matters: record takes its path from driver, and destruction
// runs in reverse, so the board goes while its driver still exists.
class PellixFake : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Init sends this request, and the single word 0 is the return code that lets it succeed.
    driver.reply(KORDAL_INIT_CARD, words({0}));
    ASSERT_EQ(board.Init(record.get()), 0u);
    // The request and records left by Init are dropped here. Without this, checks such as
    // driver.codes.empty() or an exact log count would also see the set-up.
    driver.codes.clear();
    log.clear();
  }
  FakeDriver driver{kPellixInterfaceGuid, u"\\\\?\\fake#pellix"};
  kordal::test::DeviceRecord record{driver.path()};
  CPellixGrabber board;
};

TEST_F(SdkTest, PellixInitOnACardInUseReportsDeviceBusy) {
  configureBoards(R"({"family":"pellix","faults":{"claimed":true}})");
  CPellixGrabber board;
  kordal::test::DeviceRecord record(sim::board(0).devicePath());
  // A card held elsewhere gives 2 both as the result and as the code of the record. The event
  // stays null, so a refused Init leaves no event handle behind.
  EXPECT_EQ(board.Init(record.get()), 2u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 2, "KORDAL_INIT_CARD failed. Device busy"));
  EXPECT_EQ(board.grabErrorEvent, nullptr);
}

TEST_F(SdkTest, PellixSlotSizeQueryReportsBufferTooSmall) {
  configureBoards(R"({"family":"pellix","slot":3,"description":"CardBus slot 3"})");
  kordal::test::DeviceRecord record(sim::board(0).devicePath());
  HANDLE h = CGrabber::OpenDevice(record.get());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t size = 0;
  // The first call passes no text buffer and a size of 0, just to learn the length. It returns 5
  // but still stores the needed size, which includes the terminator: 14 characters plus 1 make 15.
  // The record carries 255, not the returned 5.
  EXPECT_EQ(CPellixGrabber::GetSlotInfo(h, nullptr, nullptr, &size), 5u);
  EXPECT_EQ(size, sizeof("CardBus slot 3"));
  EXPECT_TRUE(log.contains(SEV_WARNING, 255, "Can't get slot description. Buffer too small."));
  std::vector<char> text(size, '?');
  uint32_t slot = 0;
  EXPECT_EQ(CPellixGrabber::GetSlotInfo(h, &slot, text.data(), &size), 0u);
  EXPECT_STREQ(text.data(), "CardBus slot 3");
  EXPECT_EQ(slot, 3u);
  CloseHandle(h);
}

// A driver that fills the whole buffer without a terminator still leaves a terminated text.
TEST_F(SdkTest, PellixSlotDescriptionIsTerminatedInsideTheBuffer) {
  FakeDriver driver(kPellixInterfaceGuid, u"\\\\?\\fake#slotfill");
  driver.on(KORDAL_GET_SLOT_DESCRIPTION, [](plat::IoRequest& r) {
    SlotDescriptionIn in;
    std::memcpy(&in, r.input, sizeof in);
    // Writes 'A' over the full length the request names, so a zero found in the text later cannot
    // come from the driver.
    std::memset(reinterpret_cast<char*>(in.buffer), 'A', in.length);
    std::memset(r.output, 0, 8);
    return plat::IoResult::ok(8);
  });
  kordal::test::DeviceRecord record(driver.path());
  HANDLE h = CGrabber::OpenDevice(record.get());
  char text[8];
  // The size goes in as the capacity of the buffer, 8, which makes index 7 the last byte that may
  // hold the terminator.
  uint32_t size = sizeof text;
  EXPECT_EQ(CPellixGrabber::GetSlotInfo(h, nullptr, text, &size), 0u);
  EXPECT_EQ(text[7], '\0');
  CloseHandle(h);
}

// GetVersions treats both requests as optional: a failure is logged as a warning, the outputs
// become 0 and the result stays 0. Unlike the I2C calls, a system error of 1359 with return code 0
// counts as a failure here. The starting value 7 shows which outputs were written; the fourth is
// left alone.
TEST_F(PellixFake, VersionsAreZeroAndTheResult0WhenBothRequestsFail) {
  driver.reply(KORDAL_GET_DRIVER_VERSION, words({0, 1, 2}), ERROR_INTERNAL_ERROR);  // rc 0 still fails here
  uint32_t d1 = 7, d2 = 7, card = 7, ignored = 7;
  EXPECT_EQ(board.GetVersions(&d1, &d2, &card, &ignored), 0u);
  EXPECT_EQ(d1, 0u);
  EXPECT_EQ(d2, 0u);
  EXPECT_EQ(card, 0u);
  EXPECT_EQ(ignored, 7u);
  EXPECT_TRUE(log.contains(SEV_WARNING, 2, "KORDAL_GET_DRIVER_VERSION failed. Return Code=0(0x0)"));
  // This request has no scripted reply, so the fake fails it with system error 1.
  EXPECT_TRUE(log.contains(SEV_WARNING, 255, "KORDAL_GET_CARD_VERSION failed. GetLastError=1(0x1)"));
}

// The third reply word holds the version byte. For 0x23 the high nibble 2 moves to bit 16 and the
// low nibble 3 stays at bit 0, giving 0x00020003.
TEST_F(PellixFake, CardVersionNibblesGoToBits16And0) {
  for (auto [byte, expected] : {std::pair{0x10u, 0x00010000u}, std::pair{0x23u, 0x00020003u}}) {
    driver.reply(KORDAL_GET_CARD_VERSION, words({0, 0, byte}));
    uint32_t card = 0;
    EXPECT_EQ(board.GetVersions(nullptr, nullptr, &card, nullptr), 0u);
    EXPECT_EQ(card, expected) << byte;
  }
}

TEST_F(PellixFake, GetTriggerNamesOnlyTheFirstMissingOutput) {
  EXPECT_EQ(board.GetTrigger(nullptr, nullptr, nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pdwCurStatus is NULL"));
  EXPECT_EQ(log.count(SEV_ERROR, 5), 1u);
  uint32_t cur = 0;
  EXPECT_EQ(board.GetTrigger(&cur, nullptr, nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pdwWasFalling is NULL"));
  // The null checks come before the request, so neither refused call may reach the driver.
  EXPECT_TRUE(driver.codes.empty());
  // The first word is the return code; the current, rising and falling states follow as 3, 1 and
  // 2.
  driver.reply(KORDAL_GET_TRIGGER_STATUS, words({0, 3, 1, 2}));
  uint32_t rising = 0, falling = 0;
  ASSERT_EQ(board.GetTrigger(&cur, &rising, &falling), 0u);
  EXPECT_EQ(cur, 3u);
  EXPECT_EQ(rising, 1u);
  EXPECT_EQ(falling, 2u);
}

// Outcome rule: 1359 with return code 0 is success, with another code a driver failure.
TEST_F(PellixFake, I2CFollowsTheOutcomeRule) {
  driver.reply(KORDAL_READ_I2C, words({0, 0x99}), ERROR_INTERNAL_ERROR);
  uint8_t value = 0x11;
  // A leftover error is planted to show that a successful read resets the last error to 0.
  lastError = 9;
  EXPECT_EQ(board.ReadI2C(0x0A, &value), 0u);
  EXPECT_EQ(KORDAL_GetLastError(), 0u);
  driver.reply(KORDAL_WRITE_I2C, words({7}), ERROR_INTERNAL_ERROR);
  // The driver's own code 7 appears only in the log text; the caller gets 255, and the system
  // error is kept in lastSystemError.
  EXPECT_EQ(board.WriteI2C(0x0A, 5), 255u);
  EXPECT_EQ(KORDAL_GetLastError(), 255u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 255, "KORDAL_WRITE_I2C failed. ReturnCode=7(0x7)"));
  EXPECT_EQ(lastSystemError, ERROR_INTERNAL_ERROR);
  driver.reply(KORDAL_READ_I2C, {}, ERROR_GEN_FAILURE);
  value = 0x42;
  EXPECT_EQ(board.ReadI2C(0x0A, &value), 255u);
  EXPECT_EQ(value, 0x42) << "a failed read leaves the byte";
  EXPECT_TRUE(log.contains(SEV_ERROR, 255, "KORDAL_READ_I2C failed. GetLastError=31(0x1F)"));
}

TEST_F(SdkTest, PellixHasNoRegisterWindow) {
  configureBoards(R"({"family":"pellix"})");
  hKORDAL h = KORDAL_Init();
  ASSERT_NE(h, nullptr);
  uint64_t value = 0;
  EXPECT_EQ(noexp_KORDAL_ReadConf64(h, 8, 0, &value), 254u);
  // The null check runs before the refusal, otherwise this would return 254 too.
  EXPECT_EQ(noexp_KORDAL_ReadConf64(h, 8, 0, nullptr), 5u) << "a missing output is 5, as on the other board";
  EXPECT_EQ(noexp_KORDAL_WriteConf64(h, 0xF0, 0, 0, 0), 254u);
  EXPECT_EQ(KORDAL_EnableMemoryAccess(h), 0u);
  uint32_t id = 0xABCD;
  EXPECT_EQ(KORDAL_GetFirmwareImageID(h, &id), 0u);
  // Result 0 does not mean that an ID was stored: the call succeeds on this board and leaves the
  // variable as it was.
  EXPECT_EQ(id, 0xABCDu);
  auto* board = boardOfHandle(h);
  EXPECT_EQ(board->GetGrabStat(nullptr), 254u);
  EXPECT_EQ(board->SetPixelFormat(0, 0), 254u);
  EXPECT_EQ(board->LoadLogOptions(), 254u);
  EXPECT_EQ(board->FlushLog(), 254u);
  uint32_t d1 = 0, d2 = 0, card = 0;
  EXPECT_EQ(board->GetVersions(&d1, &d2, &card, nullptr), 0u);
  EXPECT_EQ(d1, sim::pellix::kDriverVersionWord1);
  EXPECT_EQ(card, 0x00020003u);
  EXPECT_EQ(KORDAL_Done(h), 0u);
}

}  // namespace
