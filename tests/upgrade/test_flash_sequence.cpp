// SPDX-License-Identifier: LGPL-2.1-or-later
// The flash sequence against a fake controller: what each stage sends, the status decoding,
// and the worker's transcript on success and on each failure.
#include <gtest/gtest.h>

#include "FlashRegisters.h"
#include "UpgradeContext.h"
#include "fake_board.h"
#include "fake_ui.h"
#include "package_fixture.h"

namespace upv::test {
namespace {

class FlashSequence : public testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<UpgradeContext>(board_, ui_, package_.items());
    ASSERT_EQ(context_->prepare(), PrepareResult::Ready);
    prepared_ = ui_.transcript;
    ui_.positions.clear();
  }
  std::u16string runText() const { return ui_.transcript.substr(prepared_.size()); }
  bool flashHoldsImage() const {
    return std::equal(board_.flash.begin(), board_.flash.end(), context_->image().begin());
  }

  FakeBoard board_;
  FakeUi ui_;
  TestPackage package_ = samplePackage();
  std::unique_ptr<UpgradeContext> context_;
  std::u16string prepared_;
};

// Catches a missing final poll, a skipped or shifted sector, and per-word progress.
TEST_F(FlashSequence, EraseSendsSixtyFourSectorsAndSixtyFivePolls) {
  EXPECT_EQ(context_->EraseApplicationRegion(), 0u);
  ASSERT_EQ(board_.eraseAddresses.size(), 64u);
  for (uint32_t n = 0; n < 64; ++n) EXPECT_EQ(board_.eraseAddresses[n], 0x400000 + n * 0x10000) << n;
  EXPECT_EQ(board_.polls, 65u);
  ASSERT_EQ(ui_.positions.size(), 66u);  // the range start and 0..64
  EXPECT_EQ(ui_.positions.back(), 64);
  EXPECT_FALSE(ui_.progressShown);
  EXPECT_TRUE(std::all_of(board_.flash.begin(), board_.flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Catches a lost load-data address carry, a wrong word order, and missing pages.
TEST_F(FlashSequence, ProgramWritesEveryWordWithTheCarriedAddress) {
  ASSERT_EQ(context_->EraseApplicationRegion(), 0u);
  ui_.positions.clear();
  EXPECT_EQ(context_->ProgramApplicationImage(), 0u);
  EXPECT_EQ(board_.dataWrites, 524288u);
  EXPECT_EQ(board_.loadCommands, 524288u);
  EXPECT_EQ(board_.programCommands, 16384u);
  ASSERT_EQ(board_.loadValues.size(), 96u);
  for (int w = 0; w < 32; ++w) {
    EXPECT_EQ(board_.loadValues[w], 0x02000000u) << w;
    EXPECT_EQ(board_.loadValues[32 + w], 0x02000000u + 0x400000) << w;
    EXPECT_EQ(board_.loadValues[64 + w], 0x02000000u + 0x400000 + 0x100) << w;
  }
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(ui_.positions.size(), 65u);  // the range start and one per sector
  EXPECT_FALSE(ui_.progressShown);
}

// Catches a verify that skips words or reads the wrong addresses.
TEST_F(FlashSequence, VerifyReadsBackEveryAddress) {
  board_.flash.assign(context_->image().begin(), context_->image().begin() + kApplicationSize);
  EXPECT_EQ(context_->VerifyApplicationImage(), 0u);
  ASSERT_EQ(board_.readAddresses.size(), 524288u);
  for (uint32_t i = 0; i < 524288; ++i) ASSERT_EQ(board_.readAddresses[i], 0x400000 + 8 * i) << i;
  EXPECT_TRUE(ui_.messages.empty());
}

struct StatusCase {
  const char* name;
  std::deque<uint8_t> status;
  uint32_t noise;
  uint32_t result;
  std::u16string text;
};

// Status decoding: the bits tested in the order 0, 1, 2, bits outside 32-39 ignored.
TEST_F(FlashSequence, WaitFlashReadyDecodesTheStatusByte) {
  const StatusCase cases[] = {
      {"ready", {0}, 0, 0, u""},
      {"busy then ready", {1, 1, 1, 0}, 0, 0, u""},
      {"busy with illegal erase is busy", {0x03, 0}, 0, 0, u""},
      {"noise outside the status byte", {0}, 0xFFFFFF00u, 0, u""},
      {"illegal erase", {0x02}, 0, 11111, u"\r\n[!!Error!!]: Illegal erase\r\n"},
      {"illegal erase with write bit", {0x06}, 0, 11111, u"\r\n[!!Error!!]: Illegal erase\r\n"},
      {"illegal write", {0x04}, 0, 11112, u"\r\n[!!Error!!]: Illegal write\r\n"},
      {"undefined", {0x08}, 0, 8, u"\r\n[!!Error!!]: Undefined Error regVal = 0x00000008\r\n"},
      {"undefined high",
       {0xF0},
       0xFFFFFF00u,
       0xF0,
       u"\r\n[!!Error!!]: Undefined Error regVal = 0x000000f0\r\n"},
  };
  for (const StatusCase& c : cases) {
    board_.scriptedStatus = c.status;
    board_.statusNoise = c.noise;
    ui_.messages.clear();
    ui_.progressShown = true;
    size_t before = ui_.transcript.size();
    EXPECT_EQ(context_->WaitFlashReady(), c.result) << c.name;
    EXPECT_EQ(ui_.transcript.substr(before), c.text) << c.name;
    EXPECT_TRUE(board_.scriptedStatus.empty()) << c.name;
    if (c.result != 0) {
      ASSERT_EQ(ui_.messages.size(), 1u) << c.name;
      EXPECT_EQ(ui_.messages[0].text, c.text);
      EXPECT_EQ(ui_.messages[0].icon, MessageIcon::Error);
      EXPECT_FALSE(ui_.progressShown) << c.name;
    } else {
      EXPECT_TRUE(ui_.messages.empty()) << c.name;
    }
  }
}

// A failed status read reports its code in decimal and upper-case hex and returns it.
TEST_F(FlashSequence, FailedStatusReadReportsTheCode) {
  board_.failPollAt = board_.polls + 1;
  board_.pollFailCode = 0xE0000005;
  EXPECT_EQ(context_->WaitFlashReady(), 0xE0000005u);
  EXPECT_TRUE(runText().ends_with(u"\r\n[!!Error!!]: ret = -536870907 <0xE0000005>\r\n"));
}

// A controller that never leaves busy must end in the time-out, not hang the worker.
TEST_F(FlashSequence, StuckBusyEndsInTheTimeout) {
  board_.stuckBusy = true;
  context_->setFlashTimeout(std::chrono::milliseconds(50));
  EXPECT_EQ(context_->WaitFlashReady(), kResultFlashTimeout);
  EXPECT_EQ(context_->lastFailure(), StageFailure::Timeout);
  EXPECT_EQ(runText(), u"\r\n[!!Error!!]: Flash controller time-out\r\n");
  EXPECT_GT(board_.polls, 2u);
}

// The whole run: the five texts back to back, the reset, and a forgotten handle.
TEST_F(FlashSequence, WorkerUpgradesAndForgetsTheHandle) {
  context_->start();
  context_->join();
  EXPECT_EQ(runText(),
            u"\r\nErasing....done\r\nProgramming....done\r\nVerify....done\r\nResetting....done\r\n");
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(board_.resets, 1u);
  EXPECT_EQ(context_->board(), nullptr);
  EXPECT_FALSE(context_->busy());
  EXPECT_EQ(ui_.exitText, u"Exit");
  EXPECT_TRUE(ui_.exitShown);
  EXPECT_FALSE(ui_.startShown);
  EXPECT_FALSE(ui_.progressShown);
  ASSERT_EQ(context_->stages().size(), 4u);
  EXPECT_EQ(context_->cardInfo().restartedImageId, 10u);  // read once the card answered again
  EXPECT_EQ(context_->cardInfo().restartedRevision, 0x00010008u);
  context_->close();
  EXPECT_EQ(board_.doneCalls, 0);    // the card restarted; nothing is closed
  EXPECT_EQ(board_.reopenCalls, 4);  // away for three looks, then read through a handle of its own
  EXPECT_EQ(board_.reopenDoneCalls, 1);
  EXPECT_EQ(board_.disableCalls, 0);
}

struct RunFailure {
  const char* name;
  std::function<void(FakeBoard&)> inject;
  std::u16string tail;
  const char* stage;
  uint32_t result;
  StageFailure failure;
  size_t messages;
  bool resetSent = false;
  uint32_t address = 0;  // the failure's flash address, where the case checks it
};

// Each failure stops the run at its stage with "aborted", shows Exit, sends no reset, and the
// closing path still gives the handle back.
TEST_F(FlashSequence, WorkerStopsAtTheFirstFailure) {
  const RunFailure cases[] = {
      {"erase command fails", [](FakeBoard& b) { b.eraseWriteResult = 31; }, u"\r\nErasing....aborted\r\n",
       "erase", 31, StageFailure::CommandWrite, 0},
      {"first compare differs", [](FakeBoard& b) { b.flipAddress = 0x400000; },
       u"done\r\nVerify....aborted\r\n", "verify", 255, StageFailure::Compare, 1},
      {"board gone while programming",
       [](FakeBoard& b) { b.beforeRequest = [&b] { return b.dataWrites >= 1000 ? 0xE0000002u : 0u; }; },
       u"Programming....\r\n[!!Error!!]: ret = -536870910 <0xE0000002>\r\naborted\r\n", "program", 0xE0000002,
       StageFailure::CommandWrite, 1},
      {"data read fails in verify", [](FakeBoard& b) { b.dataReadResult = 255; },
       u"Verify....\r\n[!!Error!!]: ret = 255 <0x000000FF>\r\naborted\r\n", "verify", 255,
       StageFailure::DataRead, 1},
      {"read-word command fails in verify",
       [](FakeBoard& b) {
         b.failReadCommandAt = 300;
         b.readCommandResult = 255;
       },
       u"Verify....\r\n[!!Error!!]: ret = 255 <0x000000FF>\r\naborted\r\n", "verify", 255,
       StageFailure::CommandWrite, 1},
      {"reset write fails", [](FakeBoard& b) { b.resetWriteResult = 255; },
       u"Resetting....\r\n[!!Error!!]: Reset failed: ret = 255 <0x000000FF>; the card still runs the "
       u"Application image 0.1.0.7\r\naborted\r\n",
       "reset", kResultWrongFirmware, StageFailure::WrongFirmware, 1, true},
      {"card ignores the reset", [](FakeBoard& b) { b.resetIgnored = true; },
       u"Resetting....\r\n[!!Error!!]: The card was not seen to restart after the reset; it answers with the "
       u"Application image 0.1.0.7\r\naborted\r\n",
       "reset", kResultCardNotBack, StageFailure::CardNotBack, 1, true},
      {"same revision answers without restarting",
       [](FakeBoard& b) {
         b.resetIgnored = true;
         b.revision = 0x00010008;
       },
       u"Resetting....\r\n[!!Error!!]: The card was not seen to restart after the reset; it answers with the "
       u"Application image 0.1.0.8\r\naborted\r\n",
       "reset", kResultCardNotBack, StageFailure::CardNotBack, 1, true},
      {"data write fails in programming", [](FakeBoard& b) { b.failDataWriteAt = 701; },
       u"Programming....\r\n[!!Error!!]: ret = 255 <0x000000FF>\r\naborted\r\n", "program", 255,
       StageFailure::DataWrite, 1, false, 0x400000 + 700 * 8},
      {"card does not come back", [](FakeBoard& b) { b.awayOpens = 1 << 30; },
       u"Resetting....\r\n[!!Error!!]: The card did not come back after the reset\r\naborted\r\n", "reset",
       kResultCardNotBack, StageFailure::CardNotBack, 1, true},
  };
  context_.reset();  // each case opens a context of its own on the one fake card
  for (const RunFailure& c : cases) {
    FakeBoard board;
    FakeUi ui;
    TestPackage package = samplePackage();
    c.inject(board);
    {
      UpgradeContext context(board, ui, package.items());
      context.setRestartTimeout(std::chrono::milliseconds(200));
      ASSERT_EQ(context.prepare(), PrepareResult::Ready) << c.name;
      context.start();
      context.join();
      EXPECT_TRUE(ui.transcript.ends_with(c.tail)) << c.name;
      ASSERT_FALSE(context.stages().empty());
      EXPECT_EQ(context.stages().back().name, c.stage) << c.name;
      EXPECT_EQ(context.stages().back().result, c.result) << c.name;
      EXPECT_EQ(context.stages().back().failure, c.failure) << c.name;
      EXPECT_EQ(ui.messages.size(), c.messages) << c.name;
      if (c.address != 0) {
        EXPECT_EQ(context.failureDetail().address, c.address) << c.name;
      }
      EXPECT_EQ(ui.exitText, u"Exit");
      EXPECT_TRUE(ui.exitShown);
      EXPECT_FALSE(ui.progressShown);
      EXPECT_EQ(board.resets, c.resetSent ? 1u : 0u) << c.name;
    }
    // A card that was reset is forgotten, not closed: its handle is the SDK's to re-open.
    EXPECT_EQ(board.doneCalls, c.resetSent ? 0 : 1) << c.name;
    EXPECT_EQ(board.disableCalls, c.resetSent ? 0 : 1) << c.name;
  }
}

// A mismatch in the first word: one read and no further.
TEST_F(FlashSequence, FirstWordMismatchStopsAfterOneRead) {
  board_.flash.assign(context_->image().begin(), context_->image().begin() + kApplicationSize);
  board_.flipAddress = 0x400000;
  EXPECT_EQ(context_->VerifyApplicationImage(), 255u);
  EXPECT_EQ(board_.readAddresses.size(), 1u);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, u"[!!Error!!]: Compare error");
  EXPECT_TRUE(ui_.progressShown);  // the worker hides it
}

// The read-back for a backup returns what the controller holds.
TEST_F(FlashSequence, ReadApplicationRegionReturnsTheFlash) {
  std::vector<uint8_t> out;
  EXPECT_EQ(context_->ReadApplicationRegion(out), 0u);
  EXPECT_EQ(out, board_.flash);
}

}  // namespace
}  // namespace upv::test
