// SPDX-License-Identifier: LGPL-2.1-or-later
// What both simulated boards share: the card (flash, decoder, firmware), its place on the
// bus, faults, persistence and the bookkeeping of open handles and pending requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_config.h"
#include "board_lock.h"
#include "decoder.h"
#include "flash_controller.h"
#include "picture.h"
#include "platform/driver.h"
#include "sim/control.h"
#include "state_file.h"
#include "timer.h"

namespace sim {

// Requests to complete once the card's lock is released (completing may wake other threads
// that call straight back into the driver).
class Completions {
 public:
  void add(std::shared_ptr<plat::PendingIo> io, DWORD error, DWORD bytes) {
    if (io) items_.push_back({std::move(io), error, bytes});
  }
  // Threads to join once the lock is gone (they may need the lock to finish).
  void join(std::thread&& t) {
    if (t.joinable()) threads_.push_back(std::move(t));
  }
  void run() {
    for (auto& i : items_) i.io->complete(i.error, i.bytes);
    items_.clear();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  ~Completions() { run(); }

 private:
  struct Item {
    std::shared_ptr<plat::PendingIo> io;
    DWORD error, bytes;
  };
  std::vector<Item> items_;
  std::vector<std::thread> threads_;
};

// Per-open state of a device file.
struct FileState {
  uint32_t generation = 0;  // the card's generation at open; older files are stale
  uint32_t cardHandle = 0;
  bool handleIssued = false;
  bool claimed = false;  // Pellix: this open holds the card
  std::shared_ptr<plat::PendingIo> openCard;
};

struct RegisterFault {
  DWORD win32 = 0;
  uint32_t result = 0;
};

// Thread-safe: every member takes the card's lock; *Locked members expect it held.
class BoardModel : public plat::DeviceDriver, public std::enable_shared_from_this<BoardModel> {
 public:
  BoardModel(BoardConfig config, std::u16string path, std::string id);
  ~BoardModel() override;

  // plat::DeviceDriver
  DWORD open(plat::DeviceFile& file) override;
  void close(plat::DeviceFile& file) override;
  plat::IoResult ioControl(plat::IoRequest& request) override;
  void cancelled(plat::PendingIo& request) override;

  const BoardConfig& config() const { return config_; }
  Family family() const { return config_.family; }
  const std::u16string& path() const { return path_; }
  const std::string& id() const { return id_; }

  // Life cycle, driven by the board list.
  struct AttachResult {
    bool started = false;  // false: not on the bus, `problem` says why
    std::string problem;   // for the user: a damaged state file kept aside, or why it did not start
  };
  AttachResult attach(const std::string& stateDir, bool persist);  // loads state, registers
  void retire();                                                   // saves, unregisters, drops the flash
  bool save();  // flushes the state file; false when it could not be written

  // Card.
  FirmwareInfo firmware() const;
  std::vector<uint8_t> readFlash(uint32_t offset, uint32_t size) const;
  void writeFlash(uint32_t offset, const void* data, size_t size);
  void fillFlash(uint32_t offset, uint32_t size, uint8_t value);
  void resetCard();  // off the bus, restart, back after the reset time
  void restoreInitialFirmware();
  void setFlashTiming(const FlashTiming& t);
  void setRegisterObserver(RegisterObserver observer);

  // Bus.
  void remove();
  void insert();
  bool present() const { return present_.load(); }
  void removeAfterRequests(uint32_t n, uint32_t reinsertMs);
  void setActive(bool active);

  // Faults.
  void setStatusStuckBusy(bool stuck);
  void injectStatusAtCommand(uint32_t k, uint8_t status);
  void flipReadBit(uint32_t address, unsigned bit);
  void failRegisterRequest(uint32_t n, DWORD win32, uint32_t result, uint32_t count);
  void setOpenError(DWORD e);
  void setRejectDevintGuid(bool r);
  void setSlotDescription(const std::u16string& text);
  void setClaimedElsewhere(bool c);
  void injectGrabError(uint32_t code, uint32_t frames);
  void injectDmaStatus(uint32_t dmaStatus, uint32_t frames);
  void setRandomFaults(uint64_t seed, uint32_t perMillion);
  void clearFaults();

  // Video.
  void setVideoInput(VideoInput input);
  void setBorders(const Borders& b);
  void setNoSignalInputs(uint16_t mask);
  void setFrameIntervalUs(uint32_t us);
  uint64_t frameCounter() const { return frameCounter_.load(); }
  void setTriggerInput(bool level);
  uint8_t decoderRegister(uint8_t reg) const;

  uint64_t requestCount() const { return requests_.load(); }
  uint32_t openHandles() const;

 protected:
  // The family's request dispatch, with the request admitted (card present, file current).
  virtual plat::IoResult dispatch(plat::IoRequest& request, FileState& file, Completions& done) = 0;
  // Drop a cancelled request from the family's lists (lock held).
  virtual void forgetLocked(plat::PendingIo& request) = 0;
  // The card left the bus or restarted: finish everything in flight (lock held).
  virtual void abortAllLocked(Completions& done) = 0;
  // The driver's per-device state back to its start values (lock held).
  virtual void resetDriverStateLocked() = 0;
  // Frames that report a DMA status; families without one ignore it (lock held).
  virtual void setDmaStatusFaultLocked(uint32_t dmaStatus, uint32_t frames) { (void)dmaStatus, (void)frames; }
  virtual void onFileClosedLocked(FileState& file, Completions& done) { (void)file, (void)done; }
  // Stops threads that belong to the family (lock not held).
  virtual void stopThreads() {}

  // Register-window hooks for the family (lock held). The fault check costs one test while
  // no register fault is armed, as on almost every request.
  bool registerFaultLocked(RegisterFault& fault) {
    return (registerFaultArmed_ || randomPerMillion_ != 0) && armedRegisterFaultLocked(fault);
  }
  void observeLocked(bool isWrite, uint64_t address, uint64_t value) {
    if (hasObserver_) observer_(isWrite, address, value);
  }
  void selectFirmwareLocked();
  // Frames: the interval between frames (0: on demand) and the next counter value.
  uint32_t frameIntervalUsLocked() const;
  uint32_t nextFrameLocked() { return uint32_t(frameCounter_.fetch_add(1)); }
  void misuse(const std::string& text) const;
  // A frame of the test picture in the given geometry; advances the frame counter (lock held).
  void renderLocked(uint8_t* out, const FrameGeometry& g);

  mutable BoardLock mutex_;
  BoardConfig config_;
  FlashController flash_;
  Decoder decoder_;
  Timer timer_;
  FaultConfig faults_;
  std::u16string slotDescription_;
  bool trigger_ = false, wasRising_ = false, wasFalling_ = false;
  uint32_t grabErrorCode_ = 0, grabErrorFrames_ = 0;
  bool claimedElsewhere_ = false;
  bool rejectGuid_ = false;
  Borders borders_;
  Picture picture_;
  std::optional<uint32_t> frameIntervalUs_;
  std::atomic<uint64_t> frameCounter_{0};
  std::vector<FileState*> files_;
  bool restartRequested_ = false;  // a reset command was accepted; restart after the reply

 private:
  void buildInitialFlashLocked();
  bool admit(plat::IoRequest& request, FileState*& file, DWORD& error);
  void goOffBus(bool signal, uint32_t backInMs = UINT32_MAX, bool publish = true);
  void scheduleReinsert(uint32_t ms);
  void comeOnBus(bool signal, bool publish = true);
  // The card as other processes of this machine change it (see the bus record).
  void watchBus();
  void stopWatcher();
  void onBusChange();
  void reloadSharedLocked();
  void comeBackIfStill(uint32_t epoch);
  SavedState snapshotLocked() const;
  std::string openStateLocked(std::string& problem);
  void noteTornPagesLocked(const std::vector<uint32_t>& pages);
  bool armedRegisterFaultLocked(RegisterFault& fault);

  const std::u16string path_;
  const std::string id_;
  std::string stateDir_;
  StateFile state_;
  bool persist_ = false;
  bool retired_ = false;
  bool registered_ = false;
  bool active_ = true;
  std::atomic<bool> present_{true};
  std::atomic<uint32_t> generation_{1};
  std::atomic<uint64_t> requests_{0};
  uint32_t openCount_ = 0;
  uint32_t busSeen_ = 0;  // the bus record's epoch this process has acted on
  std::thread busWatcher_;
  std::atomic<bool> watcherStop_{false};
  uint32_t nextCardHandle_ = 0;

  RunningImage running_ = RunningImage::Factory;
  uint32_t runningRevision_ = 0, runningImageId_ = 0;

  RegisterObserver observer_;
  bool hasObserver_ = false;

  DWORD openError_ = 0;
  uint64_t removeCountdown_ = 0;  // requests until removal; 0: off
  uint32_t reinsertMs_ = UINT32_MAX;
  uint64_t registerCountdown_ = 0;  // register requests before the fault; 0: off
  RegisterFault registerFault_;
  uint32_t registerFaultCount_ = 0;  // 0: for ever
  bool registerFaultArmed_ = false;
  uint32_t randomPerMillion_ = 0;
  std::mt19937_64 rng_;

 public:
  // For the family classes: card handle allocation and the stale-file rule.
  uint32_t allocateCardHandleLocked() {
    return (uint32_t(config_.slot) << 24) ^ (0x5A000 + ++nextCardHandle_);
  }
  RunningImage runningLocked() const { return running_; }
  uint32_t runningRevisionLocked() const { return runningRevision_; }
  uint32_t runningImageIdLocked() const { return runningImageId_; }
};

// The configured crash point: the process ends as by SIGKILL when the driver requests of all
// boards reach it (0: never). The count starts at the configuration.
void setCrashAtRequest(uint64_t request);
void crashPoint();  // counts one request; ends the process at the crash point
extern std::atomic<uint64_t> gCrashAtRequest;
uint64_t requestNumber();  // requests counted so far (while a crash point or trace is set)

// Messages of the simulator (stderr unless quiet, and kept for takeMessages()).
void simMessage(const std::string& text);

}  // namespace sim
