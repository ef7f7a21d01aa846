// SPDX-License-Identifier: LGPL-2.1-or-later
// The flash sequence and the preparation through the SDK against the simulated card, with
// zero flash latency: what reaches the register window, injected controller faults, and the
// boards the utility must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "FlashRegisters.h"
#include "SdkDeviceApi.h"
#include "UpgradeContext.h"
#include "fake_ui.h"
#include "package_fixture.h"
#include "sim/control.h"

namespace upv::test {
namespace {

constexpr const char* kLumora =
    R"({"family":"lumora","slot":1,"firmware":{"image":"application","revision":"0.1.0.7"},)"
    R"("timing":{"busyPolls":0,"eraseUs":0,"programUs":0,"otherUs":0,"resetMs":100}})";

// Flash-controller traffic as the card saw it.
struct FlashTraffic {
  std::vector<uint32_t> commands;  // low halves written to FLASH_CMD_REG
  uint64_t polls = 0, dataWrites = 0;
  size_t count(uint32_t command) const {
    return std::count_if(commands.begin(), commands.end(),
                         [&](uint32_t c) { return (c & ~kCmdAddressMask) == command; });
  }
  std::vector<uint32_t> only(uint32_t command) const {
    std::vector<uint32_t> out;
    for (uint32_t c : commands)
      if ((c & ~kCmdAddressMask) == command) out.push_back(c);
    return out;
  }
};

class SimulatedCard : public testing::Test {
 protected:
  // Each test keeps the card's saved state in a folder of its own.
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("upvantis-sim-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("KORDAL_SIM_STATE_DIR", dir_.c_str(), 1);
    sim::setStateDir("");
    sim::setQuiet(true);
  }
  void TearDown() override {
    context_.reset();
    sim::configure(R"({"boards":[]})");
    unsetenv("KORDAL_SIM_STATE_DIR");
    std::filesystem::remove_all(dir_);
  }

  void configure(const std::string& boards) {
    ASSERT_EQ(sim::configure(R"({"boards":[)" + boards + "]}"), "");
  }
  PrepareResult prepare() {
    context_.reset();
    context_ = std::make_unique<UpgradeContext>(api_, ui_, package_.items());
    return context_->prepare();
  }
  // A ready regular card whose flash traffic from now on lands in traffic_.
  void prepareAndObserve() {
    context_.reset();
    configure(kLumora);
    ASSERT_EQ(prepare(), PrepareResult::Ready);
    card_ = sim::board(0);
    card_.setRegisterObserver([this](bool isWrite, uint64_t address, uint64_t value) {
      if (address == FLASH_CMD_REG && isWrite) traffic_.commands.push_back(uint32_t(value));
      if (address == FLASH_CMD_REG && !isWrite) ++traffic_.polls;
      if (address == FLASH_DATA_REG && isWrite) ++traffic_.dataWrites;
    });
  }
  std::vector<uint8_t> imageBytes(uint32_t size) const {
    return {context_->image().begin(), context_->image().begin() + size};
  }

  std::filesystem::path dir_;
  SdkDeviceApi api_;
  FakeUi ui_;
  TestPackage package_ = samplePackage();
  std::unique_ptr<UpgradeContext> context_;
  sim::Board card_;
  FlashTraffic traffic_;
};

// Catches a skipped or shifted sector and a missing final poll; the region the card held (a
// valid 0.1.0.7 image, not blank) must read all ones afterwards.
TEST_F(SimulatedCard, EraseSendsSixtyFourSectorCommandsAndSixtyFivePolls) {
  prepareAndObserve();
  ASSERT_EQ(context_->EraseApplicationRegion(), 0u);
  std::vector<uint32_t> erases = traffic_.only(kCmdEraseSector);
  ASSERT_EQ(erases.size(), 64u);
  ASSERT_EQ(traffic_.commands.size(), 64u);
  for (uint32_t n = 0; n < 64; ++n) EXPECT_EQ(erases[n], 0x01400000u + n * 0x10000) << n;
  EXPECT_EQ(traffic_.polls, 65u);
  std::vector<uint8_t> region = card_.readFlash(kApplicationStart, kApplicationSize);
  EXPECT_TRUE(std::all_of(region.begin(), region.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Catches a lost or reset load-data address carry. The card stops the stage with an illegal
// write after the third page's program command, so the test stays short; the three pages must
// hold the image's first 768 bytes.
TEST_F(SimulatedCard, ProgramCarriesTheAddressOfThePageProgrammedLast) {
  prepareAndObserve();
  ASSERT_EQ(context_->EraseApplicationRegion(), 0u);
  traffic_ = {};
  card_.injectStatusAtCommand(3 * 33 + 1, kStatusIllegalWrite);
  EXPECT_EQ(context_->ProgramApplicationImage(), kResultIllegalWrite);
  std::vector<uint32_t> loads = traffic_.only(kCmdLoadData);
  ASSERT_EQ(loads.size(), 97u);
  for (int w = 0; w < 32; ++w) {
    EXPECT_EQ(loads[w], 0x02000000u) << w;
    EXPECT_EQ(loads[32 + w], 0x02000000u + 0x400000) << w;
    EXPECT_EQ(loads[64 + w], 0x02000000u + 0x400000 + 0x100) << w;
  }
  EXPECT_EQ(traffic_.only(kCmdProgramPage), (std::vector<uint32_t>{0x03400000, 0x03400100, 0x03400200}));
  EXPECT_EQ(traffic_.dataWrites, 97u);
  EXPECT_EQ(card_.readFlash(kApplicationStart, 3 * kPageSize), imageBytes(3 * kPageSize));
}

// Status bytes reached through the card's controller: busy wins over an error bit (and then
// ends in the time-out), illegal erase wins over illegal write, an unknown bit is named.
TEST_F(SimulatedCard, InjectedStatusStopsTheEraseWithItsResult) {
  const struct {
    uint8_t status;
    uint32_t result;
    const char16_t* text;
  } cases[] = {
      {0x03, kResultFlashTimeout, u"\r\n[!!Error!!]: Flash controller time-out\r\n"},
      {0x06, kResultIllegalErase, u"\r\n[!!Error!!]: Illegal erase\r\n"},
      {0x08, 8, u"\r\n[!!Error!!]: Undefined Error regVal = 0x00000008\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int(c.status));
    ui_ = FakeUi();
    traffic_ = {};
    prepareAndObserve();
    context_->setFlashTimeout(std::chrono::milliseconds(20));
    card_.injectStatusAtCommand(1, c.status);
    EXPECT_EQ(context_->EraseApplicationRegion(), c.result);
    EXPECT_EQ(traffic_.commands.size(), 1u);  // the first erase command, answered with the status
    EXPECT_TRUE(ui_.transcript.ends_with(c.text));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0].text, c.text);
    EXPECT_FALSE(ui_.progressShown);
  }
}

// A single bit that reads back wrong, at the start, in the middle of a word and in its top
// bit, fails verification at that word and reads no further.
TEST_F(SimulatedCard, VerifyCatchesAFlippedReadBackBit) {
  const struct {
    uint32_t word;
    unsigned bit;
  } cases[] = {{0, 0}, {777, 31}, {4095, 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "word " << c.word << " bit " << c.bit);
    ui_ = FakeUi();
    traffic_ = {};
    prepareAndObserve();
    std::vector<uint8_t> image = imageBytes(kApplicationSize);
    card_.writeFlash(kApplicationStart, image.data(), image.size());
    card_.flipReadBit(kApplicationStart + 8 * c.word, c.bit);
    EXPECT_EQ(context_->VerifyApplicationImage(), kResultCompareError);
    std::vector<uint32_t> reads = traffic_.only(kCmdReadWord);
    ASSERT_EQ(reads.size(), c.word + 1);
    EXPECT_EQ(reads.back(), kCmdReadWord + kApplicationStart + 8 * c.word);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0].text, u"[!!Error!!]: Compare error");
  }
}

// A read-word command the card refuses fails verification at that word, with the system error
// behind it kept; a stale previous word must not be compared.
TEST_F(SimulatedCard, RefusedReadWordCommandFailsVerify) {
  prepareAndObserve();
  std::vector<uint8_t> image = imageBytes(kApplicationSize);
  card_.writeFlash(kApplicationStart, image.data(), image.size());
  // Per word: status poll, read-word command, status poll, data read.
  card_.failRegisterRequest(4 * 5 + 1, 31);
  EXPECT_EQ(context_->VerifyApplicationImage(), 255u);
  EXPECT_EQ(context_->lastFailure(), StageFailure::CommandWrite);
  EXPECT_EQ(context_->failureDetail().address, kApplicationStart + 8 * 5);
  EXPECT_EQ(context_->failureDetail().systemError, 31u);
  EXPECT_TRUE(ui_.transcript.ends_with(u"\r\n[!!Error!!]: ret = 255 <0x000000FF>\r\n"));
}

// After the reset the card must come back with the package's application: a reset write that
// fails, and a card whose region holds the old image when it restarts, each end the run with a
// result of their own; a good restart reads the new firmware through the re-opened handle.
TEST_F(SimulatedCard, RestartIsConfirmedByWhatTheCardRuns) {
  const struct {
    const char* name;
    std::function<void(sim::Board&, const std::vector<uint8_t>& old)> before;
    uint32_t result;
    uint32_t runningRevision;
  } cases[] = {
      {"good restart", [](sim::Board&, const std::vector<uint8_t>&) {}, 0, 0x00010008},
      {"reset write fails", [](sim::Board& b, const std::vector<uint8_t>&) { b.failRegisterRequest(0, 31); },
       kResultWrongFirmware, 0x00010007},
      {"old image when it restarts",
       [](sim::Board& b, const std::vector<uint8_t>& old) {
         b.writeFlash(kApplicationStart, old.data(), old.size());
       },
       kResultWrongFirmware, 0x00010007},
      {"factory image when it restarts",
       [](sim::Board& b, const std::vector<uint8_t>&) {
         b.fillFlash(kApplicationStart + 0x100000, 0x1000, 0xFF);
       },
       kResultWrongFirmware, 0x00000100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = FakeUi();
    context_.reset();
    ASSERT_EQ(sim::configure(R"({"boards":[]})"), "");
    std::filesystem::remove_all(dir_);  // the card starts from 0.1.0.7 again, not the saved state
    std::filesystem::create_directories(dir_);
    prepareAndObserve();
    card_.setRegisterObserver({});
    std::vector<uint8_t> old = card_.readFlash(kApplicationStart, kApplicationSize);
    std::vector<uint8_t> image = imageBytes(kApplicationSize);  // as a run leaves the flash
    card_.writeFlash(kApplicationStart, image.data(), image.size());
    c.before(card_, old);
    EXPECT_EQ(context_->ConfirmRestart(context_->ResetDevice()), c.result);
    EXPECT_EQ(context_->board(), nullptr);
    EXPECT_EQ(card_.firmware().revision, c.runningRevision);
    EXPECT_EQ(context_->cardInfo().restartedRevision, c.runningRevision);
    EXPECT_EQ(ui_.messages.size(), c.result == 0 ? 0u : 1u);
  }
}

// No card after the reset: it left the bus and stays away.
TEST_F(SimulatedCard, CardThatStaysAwayIsReported) {
  prepareAndObserve();
  card_.setRegisterObserver({});
  context_->setRestartTimeout(std::chrono::milliseconds(1500));
  card_.removeAfterRequests(0, UINT32_MAX);
  EXPECT_EQ(context_->ConfirmRestart(context_->ResetDevice()), kResultCardNotBack);
  EXPECT_EQ(context_->lastFailure(), StageFailure::CardNotBack);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, u"\r\n[!!Error!!]: The card did not come back after the reset\r\n");
  card_.insert();
}

// Only a CardBus board: it opens, has no image identifier of its own kind and no card
// version register, so the preparation stops with the SDK's not-supported code; the handle
// is given back on closing.
TEST_F(SimulatedCard, CardBusBoardIsRefusedWithTheCardVersionMessage) {
  configure(R"({"family":"pellix","slot":2})");
  EXPECT_EQ(prepare(), PrepareResult::CardVersionFailed);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, u"ERROR!!! Can't get card version information. Error code=254");
  EXPECT_EQ(ui_.messages[0].title, u"ERROR");
  EXPECT_EQ(context_->cardInfo().imageName, u"Unknown");
  context_.reset();
  EXPECT_EQ(sim::board(0).openHandles(), 0u);
}

TEST_F(SimulatedCard, NoBoardIsReported) {
  configure("");
  EXPECT_EQ(prepare(), PrepareResult::NoBoard);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, u"No Lumora Device present");
  EXPECT_EQ(context_->board(), nullptr);
}

}  // namespace
}  // namespace upv::test
