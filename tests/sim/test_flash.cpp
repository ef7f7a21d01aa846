// SPDX-License-Identifier: LGPL-2.1-or-later
// Flash controller semantics and the firmware the card starts after a reset.
#include <atomic>

#include "fwimage/app_image.h"
#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

class Flash : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Neither erased nor zero, so nothing passes because memory merely looked blank.
    sim::board(0).fillFlash(kApplicationStart, kApplicationSize, 0x5A);
  }
};

// Erase not setting 0xFF, programming setting bits, or a page landing elsewhere.
TEST_F(Flash, EraseThenProgramStoresTheWordsAndProgrammingOnlyClearsBits) {
  LumoraCard card(open(0));
  const uint32_t page = kApplicationStart + 0x10000;
  EXPECT_EQ(card.command(kCmdErase, page), kStatusReady);
  auto erased = sim::board(0).readFlash(page, kSectorSize);
  EXPECT_EQ(std::count(erased.begin(), erased.end(), 0xFF), long(kSectorSize));
  EXPECT_EQ(sim::board(0).readFlash(page - 1, 1)[0], 0x5A) << "neighbour sector kept";
  std::vector<uint64_t> words(32);
  for (int i = 0; i < 32; ++i) words[i] = 0x0123456789ABCDEFull ^ uint64_t(i) << 56;
  EXPECT_EQ(card.programPage(page, words), kStatusReady);
  EXPECT_EQ(card.readWord(page + 8 * 5), words[5]);
  // Over unerased data the page holds the AND of old and new: verification catches it.
  std::vector<uint64_t> second(32, 0xF0F0F0F0F0F0F0F0ull);
  EXPECT_EQ(card.programPage(page, second), kStatusReady);
  EXPECT_EQ(card.readWord(page + 8 * 5), words[5] & second[5]);
  EXPECT_EQ(card.readWord(kApplicationStart), 0x5A5A5A5A5A5A5A5Aull);
}

struct IllegalCase {
  const char* name;
  uint32_t command, address;
  uint8_t status;
};

// Protection, alignment and range not enforced, or reported with the wrong bit.
TEST_F(Flash, IllegalCommandsReportTheirStatusAndChangeNothing) {
  const IllegalCase cases[] = {
      {"erase factory", kCmdErase, 0x3F0000, kStatusIllegalErase},
      {"erase misaligned", kCmdErase, 0x400100, kStatusIllegalErase},
      {"erase beyond flash", kCmdErase, 0x800000, kStatusIllegalErase},
      {"program factory", kCmdProgram, 0x000100, kStatusIllegalWrite},
      {"program misaligned", kCmdProgram, 0x400008, kStatusIllegalWrite},
      {"program beyond flash", kCmdProgram, 0xFFFF00, kStatusIllegalWrite},
      {"read misaligned", kCmdRead, 0x400004, kStatusIllegalCommand},
      {"unknown command", 0x07, 0x400000, kStatusIllegalCommand},
  };
  LumoraCard card(open(0));
  auto before = sim::board(0).readFlash(0, kFlashSize);
  for (const auto& c : cases) {
    card.write(FLASH_DATA_REG, 0);
    card.command(kCmdLoad, 0);
    EXPECT_EQ(card.command(c.command, c.address), c.status) << c.name;
    EXPECT_EQ(card.command(kCmdRead, kApplicationStart), kStatusReady) << "next command clears: " << c.name;
  }
  EXPECT_TRUE(sim::board(0).readFlash(0, kFlashSize) == before);
}

// A page buffer that grows past 32 words or programs stale words.
TEST_F(Flash, PageBufferHoldsThirtyTwoWordsAndUnloadedWordsLeaveFlashAlone) {
  LumoraCard card(open(0));
  card.command(kCmdErase, kApplicationStart);
  std::vector<uint64_t> words(33, 0x1111111111111111ull);
  EXPECT_EQ(card.programPage(kApplicationStart, words), kStatusIllegalWrite);
  card.command(kCmdProgram, kApplicationStart);  // empties the buffer
  EXPECT_EQ(card.programPage(kApplicationStart + 0x100, {0x2222222222222222ull, 0x3333333333333333ull}), 0);
  EXPECT_EQ(card.readWord(kApplicationStart + 0x108), 0x3333333333333333ull);
  EXPECT_EQ(card.readWord(kApplicationStart + 0x110), ~uint64_t{0});
}

// Busy polls not counted, or commands accepted while busy.
TEST_F(Flash, BusyLastsTheConfiguredPollsAndIgnoresCommands) {
  LumoraCard card(open(0));
  sim::board(0).setFlashTiming(3);
  card.write(FLASH_CMD_REG, uint64_t(kCmdErase) << 24 | kApplicationStart);
  card.write(FLASH_CMD_REG, uint64_t(kCmdErase) << 24 | 0x100);  // ignored while busy
  int busy = 0;
  while (card.status() & kStatusBusy) ++busy;
  EXPECT_EQ(busy, 3);
  EXPECT_EQ(card.status(), kStatusReady) << "the ignored illegal erase left no status";
}

// Reset not choosing the image from the flash, or not signalling removal and arrival.
TEST_F(Flash, ResetStartsAValidApplicationElseTheFactoryImage) {
  HANDLE removed = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Lumora_Removed_Event");
  HANDLE added = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Lumora_Added_Event");
  ASSERT_TRUE(removed && added);
  auto image = fwimage::buildApplicationImage(0x00010008, 0, fwimage::syntheticBody(8, 1191728 - 0x40 - 4));
  sim::board(0).writeFlash(kApplicationStart, image.data(), kApplicationSize);
  {
    LumoraCard card(open(0));
    card.write(FLASH_CMD_REG, kResetCommand);
    EXPECT_EQ(WaitForSingleObject(removed, 2000), WAIT_OBJECT_0);
    uint64_t v;
    EXPECT_EQ(card.read(CARD_VERSION_REG, v), DWORD(ERROR_DEVICE_NOT_CONNECTED)) << "old handle is stale";
  }
  EXPECT_EQ(WaitForSingleObject(added, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(removed, 0), WAIT_TIMEOUT) << "arrival resets the removal event";
  auto fw = sim::board(0).firmware();
  EXPECT_EQ(fw.running, sim::RunningImage::Application);
  EXPECT_EQ(fw.revision, 0x00010008u);
  EXPECT_EQ(fw.imageId, 10u);
  EXPECT_EQ(fw.applicationEnd, 1191728u);
  // An interrupted upgrade: the card falls back to the factory image.
  sim::board(0).fillFlash(kApplicationStart + 0x80000, 0x10000, 0xFF);
  sim::board(0).resetCard();
  EXPECT_EQ(WaitForSingleObject(added, 2000), WAIT_OBJECT_0);
  fw = sim::board(0).firmware();
  EXPECT_EQ(fw.imageId, 15u);
  EXPECT_FALSE(fw.applicationValid);
  CloseHandle(removed);
  CloseHandle(added);
}

// An observer that misses accesses or sees wrong values.
TEST_F(Flash, ObserverSeesEveryRegisterAccess) {
  LumoraCard card(open(0));
  std::atomic<int> erases{0}, polls{0};
  sim::board(0).setRegisterObserver([&](bool isWrite, uint64_t address, uint64_t value) {
    if (isWrite && address == FLASH_CMD_REG && value >> 24 == kCmdErase) ++erases;
    if (!isWrite && address == FLASH_CMD_REG) ++polls;
  });
  for (uint32_t n = 0; n < 4; ++n) {
    card.status();
    card.write(FLASH_CMD_REG, uint64_t(kCmdErase) << 24 | (kApplicationStart + n * kSectorSize));
  }
  card.status();
  EXPECT_EQ(erases.load(), 4);
  EXPECT_EQ(polls.load(), 5);
  sim::board(0).setRegisterObserver(nullptr);
  card.status();
  EXPECT_EQ(polls.load(), 5);
}

}  // namespace
