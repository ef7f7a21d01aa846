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

// Reports a failed status poll: transcript, a modal box, the bar hidden; returns `result`.
uint32_t UpgradeContext::flashError(const std::u16string& text, uint32_t result, StageFailure failure) {
  lastFailure_ = failure;
  AppendTranscript(text);
  ui_.messageBox(text, kAppTitle, MessageIcon::Error, MessageButtons::Ok);
  ui_.showProgress(false);
  return result;
}

// Polls FLASH_CMD_REG until the status byte (bits 32-39) is 0. Busy (bit 0) yields and polls
// again, for at most the flash time-out, counted from the first busy answer so a ready
// controller costs no clock reads. Returns 0, the failed read's code, 11111 (illegal
// erase), 11112 (illegal write), 11113 (time-out) or the undefined status byte; each failure
// is reported by flashError(). Worker thread.
uint32_t UpgradeContext::WaitFlashReady() {
  Clock::time_point deadline{};
  bool waiting = false;
  for (;;) {
    uint64_t value = 0;
    if (uint32_t rc = api_.readConf64(board_, FLASH_CMD_REG, 0, &value); rc != 0)
      return requestFailed(rc, StageFailure::StatusRead, 0, "status read");
    uint8_t status = static_cast<uint8_t>(value >> 32);
    if (status == 0) return 0;
    if (status & kStatusBusy) {
      Clock::time_point now = Clock::now();
      if (!waiting) {
        deadline = now + flashTimeout_;
        waiting = true;
      } else if (now >= deadline) {
        return flashError(u"\r\n[!!Error!!]: Flash controller time-out\r\n", kResultFlashTimeout,
                          StageFailure::Timeout);
      }
      std::this_thread::yield();
      continue;
    }
    if (status & kStatusIllegalErase)
      return flashError(u"\r\n[!!Error!!]: Illegal erase\r\n", kResultIllegalErase,
                        StageFailure::IllegalErase);
    if (status & kStatusIllegalWrite)
      return flashError(u"\r\n[!!Error!!]: Illegal write\r\n", kResultIllegalWrite,
                        StageFailure::IllegalWrite);
    return flashError(formatAscii("\r\n[!!Error!!]: Undefined Error regVal = 0x%08x\r\n", unsigned(status)),
                      status, StageFailure::UndefinedStatus);
  }
}

// A register request that failed with the SDK's code `rc`: reported as a failed status read is.
uint32_t UpgradeContext::requestFailed(uint32_t rc, StageFailure failure, uint32_t address,
                                       const char* request) {
  detail_ = {rc, api_.lastSystemError(), address, request};
  return flashError(formatAscii("\r\n[!!Error!!]: ret = %d <0x%08X>\r\n", int(rc), rc), rc, failure);
}

void UpgradeContext::startProgress() {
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
    if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
    if (n == kSectorCount) break;
    uint32_t sector = kApplicationStart + n * kSectorSize;
    if (uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, kCmdEraseSector + sector, 0); rc != 0) {
      lastFailure_ = StageFailure::CommandWrite;
      detail_ = {rc, api_.lastSystemError(), sector, "erase command"};
      return rc;
    }
  }
  ui_.showProgress(false);
  return 0;
}

// Programs the first 4 MiB of the image page by page. The load-data command carries the low
// 24 bits of the command value last written (0 before the first page, then the address of the
// page programmed last), as the controller expects. A failed write stops the stage with its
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
      if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
      for (int w = 0; w < kWordsPerPage; ++w) {
        const uint32_t wordAddress = pageAddress + 8 * uint32_t(w);
        uint64_t word = imageWord(imageWordIndex_++);
        if (uint32_t rc = api_.writeConf64(board_, FLASH_DATA_REG, 0, uint32_t(word), uint32_t(word >> 32));
            rc != 0)
          return requestFailed(rc, StageFailure::DataWrite, wordAddress, "data write");
        command = kCmdLoadData | (command & kCmdAddressMask);
        if (uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, command, 0); rc != 0)
          return requestFailed(rc, StageFailure::CommandWrite, wordAddress, "load-data command");
        if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
      }
      command = kCmdProgramPage + pageAddress;
      if (uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, command, 0); rc != 0)
        return requestFailed(rc, StageFailure::CommandWrite, pageAddress, "program-page command");
      pageAddress += kPageSize;
    }
  }
  if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
  ui_.showProgress(false);
  return 0;
}

// One word through the read command: poll, command, poll, data. A failed read command or
// data read is reported like a failed status read; a stale value must not pass as a match.
uint32_t UpgradeContext::readWordAt(uint32_t address, uint64_t& value) {
  if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
  if (uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, kCmdReadWord + address, 0); rc != 0)
    return requestFailed(rc, StageFailure::CommandWrite, address, "read-word command");
  if (uint32_t rc = WaitFlashReady(); rc != 0) return rc;
  if (uint32_t rc = api_.readConf64(board_, FLASH_DATA_REG, 0, &value); rc != 0)
    return requestFailed(rc, StageFailure::DataRead, address, "data read");
  return 0;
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
      if (readBack != imageWord(imageWordIndex_)) {
        lastFailure_ = StageFailure::Compare;
        detail_ = {};
        detail_.address = address;
        detail_.request = "compare";
        detail_.expected = imageWord(imageWordIndex_);
        detail_.found = readBack;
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
  return api_.writeConf64(board_, FLASH_CMD_REG, 0, 0, kResetHigh);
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
