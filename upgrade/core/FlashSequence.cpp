// SPDX-License-Identifier: LGPL-2.1-or-later
// Erase, program, verify and reset of the application region, and the worker body.
#include <bit>
#include <cstring>
#include <thread>

#include "FlashRegisters.h"
#include "RunSignals.h"
#include "Texts.h"
#include "UpgradeContext.h"
#include "fwimage/app_image.h"

namespace upv {

using Clock = std::chrono::steady_clock;

// Reports the protocol's last failure: its text in the transcript and a modal box, the bar
// hidden (a failed erase command has no text and no box of its own); returns its result.
uint32_t UpgradeContext::report() {
  const FlashFault& fault = flash_.fault();
  lastFailure_ = fault.failure;
  detail_ = fault.detail;
  if (!fault.text.empty()) {
    AppendTranscript(fault.text);
    ui_.messageBox(fault.text, kAppTitle, MessageIcon::Error, MessageButtons::Ok);
    ui_.showProgress(false);
  }
  return fault.result;
}

uint32_t UpgradeContext::flashError(const std::u16string& text, uint32_t result, StageFailure failure) {
  lastFailure_ = failure;
  AppendTranscript(text);
  ui_.messageBox(text, kAppTitle, MessageIcon::Error, MessageButtons::Ok);
  ui_.showProgress(false);
  return result;
}

uint32_t UpgradeContext::WaitFlashReady() {
  flash_.setBoard(board_);
  return flash_.waitReady() == 0 ? 0 : report();
}

// A failed poll inside a stage names the flash address the stage was at.
uint32_t UpgradeContext::waitAt(uint32_t address) {
  uint32_t rc = WaitFlashReady();
  if (rc != 0 && detail_.address == 0) detail_.address = address;
  return rc;
}

void UpgradeContext::startProgress() {
  flash_.setBoard(board_);
  ui_.setProgressRange(0, kSectorCount);
  ui_.setProgressPosition(0);
  ui_.showProgress(true);
}

void UpgradeContext::stepProgress(int position) {
  ui_.setProgressPosition(position);
  ui_.repaintProgress();
}

// The image's words are little-endian, as the card's flash words are.
uint64_t UpgradeContext::imageWord(int32_t index) const {
  uint64_t word;
  std::memcpy(&word, image_.data() + 8 * size_t(index), sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Erases the 64 sectors, polling before each erase command and once after the last.
// Returns 0, a poll's result, or the code of a failed erase command (no message of its own).
uint32_t UpgradeContext::EraseApplicationRegion() {
  startProgress();
  for (int n = 0; n <= kSectorCount; ++n) {
    stepProgress(n);
    if (uint32_t rc = waitAt(kApplicationStart + uint32_t(n > 0 ? n - 1 : 0) * kSectorSize); rc != 0)
      return rc;
    if (n == kSectorCount) break;
    if (flash_.eraseSector(kApplicationStart + n * kSectorSize) != 0) return report();
  }
  ui_.showProgress(false);
  return 0;
}

// Programs the first 4 MiB of the image page by page. A failed write stops the stage with its
// code and the flash address it was for: a word the controller never took would otherwise
// surface only as a compare error in verify.
uint32_t UpgradeContext::ProgramApplicationImage() {
  startProgress();
  imageWordIndex_ = 0;
  uint32_t pageAddress = kApplicationStart;
  uint32_t command = 0;
  for (int s = 0; s < kSectorCount; ++s) {
    stepProgress(s);
    for (int page = 0; page < kPagesPerSector; ++page) {
      if (uint32_t rc = waitAt(pageAddress); rc != 0) return rc;
      for (int w = 0; w < kWordsPerPage; ++w) {
        const uint32_t wordAddress = pageAddress + 8 * uint32_t(w);
        if (flash_.writeData(imageWord(imageWordIndex_++), wordAddress) != 0) return report();
        if (flash_.loadData(command, wordAddress) != 0) return report();
        if (uint32_t rc = waitAt(wordAddress); rc != 0) return rc;
      }
      if (flash_.programPage(command, pageAddress) != 0) return report();
      pageAddress += kPageSize;
    }
  }
  if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
  ui_.showProgress(false);
  return 0;
}

uint32_t UpgradeContext::readWordAt(uint32_t address, uint64_t& value) {
  if (flash_.readWord(address, value) == 0) return 0;
  uint32_t rc = report();
  if (detail_.address == 0) detail_.address = address;
  return rc;
}

// Reads every word back and compares it with the image; the first difference shows
// "[!!Error!!]: Compare error" and returns 255 with the bar left for the worker to hide.
uint32_t UpgradeContext::VerifyApplicationImage() {
  startProgress();
  imageWordIndex_ = 0;
  uint32_t address = kApplicationStart;
  uint64_t readBack = 0;
  for (int s = 0; s < kSectorCount; ++s) {
    stepProgress(s);
    for (int w = 0; w < kPagesPerSector * kWordsPerPage; ++w) {
      if (uint32_t rc = readWordAt(address, readBack); rc != 0) return rc;
      if (uint64_t expected = imageWord(imageWordIndex_); readBack != expected) {
        flash_.compareFailed(address, expected, readBack);
        lastFailure_ = StageFailure::Compare;
        detail_ = flash_.fault().detail;
        ui_.messageBox(u"[!!Error!!]: Compare error", kAppTitle, MessageIcon::Error, MessageButtons::Ok);
        return kResultCompareError;
      }
      ++imageWordIndex_;
      address += 8;
    }
  }
  if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
  ui_.showProgress(false);
  return 0;
}

// The whole application region as the controller reads it, into `out` (4 MiB).
uint32_t UpgradeContext::ReadApplicationRegion(std::vector<uint8_t>& out) {
  out.assign(kApplicationSize, 0);
  startProgress();
  uint32_t address = kApplicationStart;
  for (int s = 0; s < kSectorCount; ++s) {
    if (stop_ && stop_()) return kResultStopped;
    stepProgress(s);
    for (int w = 0; w < kPagesPerSector * kWordsPerPage; ++w, address += 8) {
      uint64_t value = 0;
      if (uint32_t rc = readWordAt(address, value); rc != 0) return rc;
      uint8_t* p = out.data() + (address - kApplicationStart);
      for (int i = 0; i < 8; ++i) p[i] = uint8_t(value >> (8 * i));
    }
  }
  if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
  ui_.showProgress(false);
  return 0;
}

// Restarts the card.
uint32_t UpgradeContext::ResetDevice() {
  flash_.setBoard(board_);
  return flash_.reset();
}

// The card leaves the bus at its reset and comes back with the firmware it then starts. The
// board is opened again by its device path for each look, as a handle of our own: the old
// handle is the SDK's to close and re-open on the removal and arrival events, on its own
// threads, so it is not used again. Only an answer after the card was seen away tells what it
// started: one before may still be the old firmware, even when it is the package's revision
// (a re-flash of the same revision). Unless the reset write failed, a card never seen away by
// the time-out did not restart.
uint32_t UpgradeContext::ConfirmRestart(uint32_t resetWriteResult) {
  using namespace std::chrono_literals;
  const uint32_t resetSystemError = resetWriteResult != 0 ? api_.lastSystemError() : 0;
  const Clock::time_point deadline = Clock::now() + restartTimeout_;
  bool away = false, answered = false;
  // While the card is away the next look waits for its arrival rather than a whole poll
  // period; once the arrival event was found set with the card still not answering, it tells
  // nothing more and the looks go back to the plain period.
  bool arrivalTells = true, arrived = false;
  uint32_t imageId = 0, revision = 0;
  for (;;) {
    uint32_t id = 0, word = 0;
    bool answer = false;
    if (BoardHandle look = api_.open(card_.devicePath); look != nullptr) {
      answer = api_.getFirmwareImageId(look, &id) == 0 && api_.getFirmwareRevision(look, &word) == 0;
      api_.done(look);
    }
    if (answer) {
      answered = true;
      imageId = id;
      revision = word;
      if (away || resetWriteResult != 0) break;
    } else {
      away = true;
      answered = false;
      if (arrived) arrivalTells = false;
    }
    if (Clock::now() >= deadline) break;
    arrived = false;
    if (!answer && arrivalTells)
      arrived = api_.waitForArrival(20ms);
    else
      std::this_thread::sleep_for(20ms);
  }
  board_ = nullptr;
  if (!answered) {
    detail_ = {resetWriteResult, resetSystemError, 0, "reset command"};
    return flashError(u"\r\n[!!Error!!]: The card did not come back after the reset\r\n", kResultCardNotBack,
                      StageFailure::CardNotBack);
  }
  card_.restartedImageId = imageId;
  card_.restartedRevision = revision;
  std::u16string runs = imageIdName(imageId) + u" image " + formatRevision(revision);
  if (!away && resetWriteResult == 0) {
    detail_ = {0, 0, 0, "reset command"};
    return flashError(
        u"\r\n[!!Error!!]: The card was not seen to restart after the reset; it answers with the " + runs +
            u"\r\n",
        kResultCardNotBack, StageFailure::CardNotBack);
  }
  if (imageId == fwimage::kApplicationImageId && revision == imageRevision_ && resetWriteResult == 0)
    return 0;
  detail_ = {resetWriteResult, resetSystemError, 0, "reset command"};
  std::u16string text =
      resetWriteResult != 0
          ? formatAscii("\r\n[!!Error!!]: Reset failed: ret = %d <0x%08X>; the card still runs the ",
                        int(resetWriteResult), resetWriteResult) +
                runs + u"\r\n"
          : u"\r\n[!!Error!!]: After the reset the card runs the " + runs +
                u", not the new Application image " + formatRevision(imageRevision_) + u"\r\n";
  return flashError(text, kResultWrongFirmware, StageFailure::WrongFirmware);
}

uint32_t UpgradeContext::runStage(const char* name, uint32_t (UpgradeContext::*stage)()) {
  Clock::time_point begin = Clock::now();
  uint32_t result = (this->*stage)();
  stages_.push_back({name, result, result == 0 ? StageFailure::None : lastFailure_,
                     std::chrono::duration<double>(Clock::now() - begin).count()});
  return result;
}

// The worker body: erase, program, verify, reset; the first failure ends the run. Clears
// busy as its very last action, after its last window update.
void UpgradeContext::RunWorker() {
  stages_.clear();
  lastFailure_ = StageFailure::None;
  detail_ = {};
  ui_.showExit(false);
  AppendTranscript(u"\r\nErasing....");
  bool ok = runStage("erase", &UpgradeContext::EraseApplicationRegion) == 0;
  if (ok) {
    AppendTranscript(u"done\r\nProgramming....");
    ok = runStage("program", &UpgradeContext::ProgramApplicationImage) == 0;
  }
  if (ok) {
    AppendTranscript(u"done\r\nVerify....");
    ok = runStage("verify", &UpgradeContext::VerifyApplicationImage) == 0;
  }
  if (ok) {
    AppendTranscript(u"done\r\nResetting....");
    Clock::time_point begin = Clock::now();
    uint32_t result = ConfirmRestart(ResetDevice());
    stages_.push_back({"reset", result, result == 0 ? StageFailure::None : lastFailure_,
                       std::chrono::duration<double>(Clock::now() - begin).count()});
    ok = result == 0;
    AppendTranscript(ok ? u"done\r\n" : u"aborted\r\n");
  } else {
    AppendTranscript(u"aborted\r\n");
  }
  ui_.showProgress(false);
  ui_.setExitText(u"Exit");
  ui_.showExit(true);
  ui_.runEnded();
  runsignals::runEnded();
  busy_.store(false, std::memory_order_release);
}

}  // namespace upv
