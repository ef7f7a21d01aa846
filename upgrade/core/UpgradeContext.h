// The utility's state and steps: preparation, closing, the flash sequence and its worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DeviceApi.h"
#include "Package.h"
#include "UpgradeUi.h"

namespace upv {

enum class PrepareResult {
  Ready,
  NoBoard,
  ImageIdFailed,
  CardVersionFailed,
  WrongEdition,
  PackageMissing,
  PackageDamaged,
};

// Why a stage stopped.
enum class StageFailure {
  None,
  StatusRead,
  IllegalErase,
  IllegalWrite,
  UndefinedStatus,
  Timeout,
  CommandWrite,
  Compare
};

struct StageRecord {
  std::string name;  // "erase", "program", "verify", "reset"
  uint32_t result = 0;
  StageFailure failure = StageFailure::None;
  double seconds = 0;
};

// What preparation learnt about the card and the package.
struct CardInfo {
  uint32_t revision = 0;
  uint32_t imageId = 0;
  bool flatCard = false;
  bool flatPackage = false;
  std::u16string currentRevision;
  std::u16string imageName;
  std::u16string newRevision;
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

  // The Start button: hides both buttons, sets busy and starts the worker thread.
  void start();
  // Waits for the worker of the last start() to end (front ends without an event loop).
  void join();
  bool busy() const { return busy_.load(std::memory_order_acquire); }

  uint32_t WaitFlashReady();
  uint32_t EraseApplicationRegion();
  uint32_t ProgramApplicationImage();
  uint32_t VerifyApplicationImage();
  void ResetDevice();
  void RunWorker();

  // Reads the application region back through the controller's read command into `out`
  // (4 MiB); returns a stage result as the verify stage does.
  uint32_t ReadApplicationRegion(std::vector<uint8_t>& out);

  void setFlashTimeout(std::chrono::milliseconds timeout) { flashTimeout_ = timeout; }
  BoardHandle board() const { return board_; }
  const std::vector<uint8_t>& image() const { return image_; }
  const std::u16string& transcript() const { return transcript_; }
  const CardInfo& cardInfo() const { return card_; }
  const std::vector<StageRecord>& stages() const { return stages_; }
  StageFailure lastFailure() const { return lastFailure_; }
  int separatorWidth() const { return separatorWidth_; }

 private:
  PrepareResult fail(PrepareResult result, const std::u16string& message);
  PrepareResult readCard();
  uint32_t flashError(const std::u16string& text, uint32_t result, StageFailure failure);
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
  std::chrono::milliseconds flashTimeout_{30000};
  std::vector<StageRecord> stages_;
  StageFailure lastFailure_ = StageFailure::None;
};

}  // namespace upv
