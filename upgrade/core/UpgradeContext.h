// SPDX-License-Identifier: LGPL-2.1-or-later
// The utility's state and steps: preparation, closing, the flash sequence and its worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceApi.h"
#include "FlashProtocol.h"
#include "Package.h"
#include "UpgradeUi.h"
#include "kordal/card_lock.h"

namespace upv {

enum class PrepareResult {
  Ready,
  NoBoard,
  ImageIdFailed,
  CardVersionFailed,
  WrongEdition,
  PackageMissing,
  PackageDamaged,
  CardInUse,  // another upgrade holds the card, or its lock cannot be had
};

struct StageRecord {
  std::string name;  // "erase", "program", "verify", "reset"
  uint32_t result = 0;
  StageFailure failure = StageFailure::None;
  double seconds = 0;
};

// What preparation learnt about the card and the package. The package's facts are read
// before any board is opened; the card's are known only once read (the *Known flags).
struct CardInfo {
  uint32_t revision = 0;
  uint32_t imageId = 0;
  bool flatCard = false;
  bool flatPackage = false;
  bool packageKnown = false;  // the package's revision and edition were read
  bool revisionKnown = false, imageIdKnown = false, editionKnown = false;
  std::u16string currentRevision;
  std::u16string imageName;
  std::u16string newRevision;
  std::u16string devicePath;
  uint32_t slot = 0;
  std::string description;  // the slot's description, as the driver gave it
  // What the card ran once it came back after the reset.
  std::optional<uint32_t> restartedImageId, restartedRevision;
};

// Thread-bound to the window thread, except the flash sequence, which runs on the worker
// thread while busy() is true; then only the worker touches the board, image and transcript.
class UpgradeContext {
 public:
  UpgradeContext(DeviceApi& api, UpgradeUi& ui, PackageItems package);
  ~UpgradeContext();
  UpgradeContext(const UpgradeContext&) = delete;
  UpgradeContext& operator=(const UpgradeContext&) = delete;

  PrepareResult prepare();
  void close();
  void AppendTranscript(const std::u16string& text);

  // The Start button: holds the process's signals for the run (runsignals::hold()), hides both
  // buttons, sets busy and starts the worker thread. False, with nothing started, when a
  // signal already ends the program.
  bool start();
  // Waits for the worker of the last start() to end (front ends without an event loop).
  void join();
  bool busy() const { return busy_.load(std::memory_order_acquire); }

  uint32_t WaitFlashReady();
  uint32_t EraseApplicationRegion();
  uint32_t ProgramApplicationImage();
  uint32_t VerifyApplicationImage();
  // Writes the reset command and returns the write's code; ConfirmRestart() then forgets the
  // handle, which the card's restart leaves to the SDK.
  uint32_t ResetDevice();
  // Waits (at most the restart time-out) for the card to come back, opening it again by its
  // device path, and reads what it runs: 0 when it is the application image of the package's
  // revision, else 11114 (no card) or 11115 (other firmware), reported as the stages are.
  uint32_t ConfirmRestart(uint32_t resetWriteResult);
  void RunWorker();

  // Reads the application region back through the controller's read command into `out`
  // (4 MiB); returns a stage result as the verify stage does, or kResultStopped when the stop
  // check said so at a sector's start (nothing is written to the card on this path).
  uint32_t ReadApplicationRegion(std::vector<uint8_t>& out);
  void setStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

  // With a card chosen by its slot: the transcript names it after the welcome text.
  void nameCard(bool named) { nameCard_ = named; }
  void setFlashTimeout(std::chrono::milliseconds timeout) { flash_.setTimeout(timeout); }
  void setRestartTimeout(std::chrono::milliseconds timeout) { restartTimeout_ = timeout; }
  BoardHandle board() const { return board_; }
  const std::vector<uint8_t>& image() const { return image_; }
  const std::u16string& transcript() const { return transcript_; }
  const CardInfo& cardInfo() const { return card_; }
  const std::vector<StageRecord>& stages() const { return stages_; }
  StageFailure lastFailure() const { return lastFailure_; }
  const FailureDetail& failureDetail() const { return detail_; }
  // The revision word of the carried image (valid once prepare() returned Ready).
  uint32_t imageRevision() const { return imageRevision_; }
  int separatorWidth() const { return separatorWidth_; }

  // One line of our own after the fixed texts, CR LF ended ("" when there is nothing to add).
  // Before a run: that the card already runs the package's revision. After one: on success the
  // revision the card now runs; on failure the failed request with its system error and the next step.
  std::u16string readyLine() const;
  std::u16string outcomeLine() const;
  // Whether the last run failed while the card still holds the board for this context, so that
  // Start can simply run again; after a failed reset the card must be prepared again first.
  bool canRunAgain() const { return board_ != nullptr && !busy(); }

 private:
  PrepareResult fail(PrepareResult result, const std::u16string& message);
  PrepareResult readCard();
  uint32_t flashError(const std::u16string& text, uint32_t result, StageFailure failure);
  uint32_t report();
  uint32_t waitAt(uint32_t address);
  PrepareResult lockCard();
  uint32_t readWordAt(uint32_t address, uint64_t& value);
  uint32_t runStage(const char* name, uint32_t (UpgradeContext::*stage)());
  void startProgress();
  void stepProgress(int position);
  uint64_t imageWord(int32_t index) const;

  DeviceApi& api_;
  UpgradeUi& ui_;
  PackageItems package_;
  BoardHandle board_ = nullptr;
  std::vector<uint8_t> image_;
  int32_t imageWordIndex_ = 0;
  std::u16string transcript_;
  std::atomic<bool> busy_{false};
  std::thread worker_;
  CardInfo card_;
  int separatorWidth_ = 0;
  bool nameCard_ = false;
  std::chrono::milliseconds restartTimeout_{10000};
  kordal::client::CardLock lock_;
  FlashProtocol flash_{api_};
  std::function<bool()> stop_;
  uint32_t imageRevision_ = 0;
  FailureDetail detail_;
  std::vector<StageRecord> stages_;
  StageFailure lastFailure_ = StageFailure::None;
};

}  // namespace upv
