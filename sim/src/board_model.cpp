// SPDX-License-Identifier: LGPL-2.1-or-later
// Common board behaviour: admission of requests, bus presence, firmware selection, state.
#include "board_model.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fwimage/app_image.h"
#include "pnp.h"
#include "sim/lumora_regs.h"
#include "state_file.h"

namespace sim {

using namespace lumora;

namespace {
uint64_t monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

BoardModel::BoardModel(BoardConfig config, std::u16string path, std::string id)
    : config_(std::move(config)), path_(std::move(path)), id_(std::move(id)) {
  active_ = config_.active;
  borders_ = config_.borders;
  frameIntervalUs_ = config_.frameIntervalUs;
  decoder_.setInput(config_.input);
  decoder_.setNoSignalInputs(config_.noSignalInputs);
  flash_.setTiming(config_.timing);
  faults_ = config_.faults;
  slotDescription_ = faults_.emptyDescription ? u"" : config_.description;
  const FaultConfig& f = faults_;
  flash_.setStuckBusy(f.stuckBusy);
  if (f.statusAtCommand) flash_.injectStatusAtCommand(f.statusAtCommand, f.status);
  if (f.flip) flash_.flipReadBit(f.flipAddress, f.flipBit);
  if (f.registerError) {
    registerFaultArmed_ = true;
    registerCountdown_ = f.registerAfter;
    registerFault_ = {f.registerWin32, f.registerResult};
    registerFaultCount_ = f.registerCount;
  }
  if (f.removeAfter) {
    removeCountdown_ = f.removeRequests + 1;
    reinsertMs_ = f.reinsertMs;
  }
  openError_ = f.openError;
  rejectGuid_ = f.rejectDevintGuid;
  claimedElsewhere_ = f.claimed;
  grabErrorCode_ = f.grabErrorCode;
  grabErrorFrames_ = f.grabErrorFrames;
  randomPerMillion_ = f.randomPerMillion;
  rng_.seed(f.randomSeed);
}

BoardModel::~BoardModel() {
  stopWatcher();
  timer_.stop();
}

void BoardModel::stopWatcher() {
  watcherStop_ = true;
  {
    std::lock_guard lock(mutex_);
    state_.wakeBus();
  }
  if (busWatcher_.joinable()) busWatcher_.join();
}

void BoardModel::misuse(const std::string& text) const {
  simMessage(id_ + ": driver misuse: " + text);
}

// --- life cycle -----------------------------------------------------------------------------

BoardModel::AttachResult BoardModel::attach(const std::string& stateDir, bool persist) {
  AttachResult result;
  {
    std::lock_guard lock(mutex_);
    stateDir_ = stateDir;
    persist_ = persist;
    if (persist) {
      std::string error = openStateLocked(result.problem);
      if (!error.empty()) {
        result.problem += (result.problem.empty() ? "" : "; ") + id_ + " not started: " + error;
        flash_.release();
        return result;
      }
    } else {
      buildInitialFlashLocked();
      selectFirmwareLocked();
    }
  }
  // A card that another process took off the bus stays off until it is due back; one left off
  // by a process that is gone is back.
  uint64_t backAt = 0;
  uint32_t awayEpoch = 0;
  if (persist) {
    std::lock_guard lock(mutex_);
    if (BusRecord* bus = state_.bus()) {
      busSeen_ = std::atomic_ref<uint32_t>(bus->epoch).load();
      if (std::atomic_ref<uint32_t>(bus->away).load()) {
        backAt = std::atomic_ref<uint64_t>(bus->backAtNs).load();
        uint32_t owner = std::atomic_ref<uint32_t>(bus->ownerPid).load();
        bool ownerGone = owner == 0 || (::kill(pid_t(owner), 0) != 0 && errno == ESRCH);
        if ((backAt != 0 && backAt <= monotonicNs()) || (backAt == 0 && ownerGone)) {
          std::atomic_ref<uint32_t>(bus->away).store(0);
          busSeen_ = std::atomic_ref<uint32_t>(bus->epoch).fetch_add(1) + 1;
          state_.wakeBus();
          backAt = 0;
        } else {
          present_ = false;
          awayEpoch = busSeen_;
        }
      }
    }
  }
  registered_ =
      plat::registerDeviceInterface(interfaceGuid(config_.family), path_, active_ && present_, this);
  if (!registered_) simMessage(id_ + ": device path already registered");
  if (!present_ && backAt != 0) {
    auto self = weak_from_this();
    uint64_t now = monotonicNs();
    timer_.schedule(std::chrono::microseconds(backAt > now ? (backAt - now) / 1000 : 0), [self, awayEpoch] {
      if (auto b = self.lock()) b->comeBackIfStill(awayEpoch);
    });
  }
  if (persist) {
    watcherStop_ = false;
    busWatcher_ = std::thread([this] { watchBus(); });
  }
  result.started = true;
  return result;
}

// The saved state, else the configured firmware in a new file. Returns "" or why the board
// cannot keep its state; `problem` tells of a damaged file that was set aside.
std::string BoardModel::openStateLocked(std::string& problem) {
  std::string error = StateFile::prepareFolder(stateDir_, id_);
  if (!error.empty()) return error;
  // Twice at most: a board that another process started at the same moment made its file first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SavedState saved;
    LoadResult loaded = state_.load(stateDir_, id_, kFlashSize, saved);
    if (loaded.kind == LoadResult::Failed) return loaded.message;
    if (loaded.kind == LoadResult::Loaded) {
      flash_.bytes() = std::move(saved.flash);
      // The running firmware is taken from the file rather than chosen from the flash: the flash
      // may have been rewritten since the last reset, while the card still runs the earlier image.
      if (loaded.runningKnown && saved.runningApplication) {
        running_ = RunningImage::Application;
        runningRevision_ = saved.runningRevision;
        runningImageId_ = saved.runningImageId;
      } else {
        selectFirmwareLocked();
      }
      noteTornPagesLocked(loaded.tornPages);
      if (loaded.oldFormat)
        error = state_.create(stateDir_, id_, snapshotLocked());
      else if (!loaded.runningKnown)
        state_.setRunning(running_ == RunningImage::Application, runningRevision_, runningImageId_);
      break;
    }
    if (loaded.kind == LoadResult::Damaged)
      problem = loaded.message + "; " + id_ + " starts from its configured firmware";
    buildInitialFlashLocked();
    selectFirmwareLocked();
    // Set when another file appeared between load() and create(); the second round then loads that
    // one.
    bool existed = false;
    error = state_.create(stateDir_, id_, snapshotLocked(), &existed);
    if (!existed) break;
  }
  if (error.empty() && !state_.isOpen())
    error = state_.path() + ": made by another process that keeps changing it";
  if (!error.empty()) return error;
  // Connected last, so that the early returns leave no callback behind. The callback uses state_
  // through this, which is why retire() removes it before closing the file.
  flash_.setStore([this](const uint8_t* flash, uint32_t offset, uint32_t size) {
    return state_.flashChanged(flash, offset, size);
  });
  return "";
}

// Shows one range from the first page to the last byte of the last page: 0x080000 and 0x080300
// become 0x080000-0x0803FF, even if pages between them are intact. The list has to be in ascending
// order.
void BoardModel::noteTornPagesLocked(const std::vector<uint32_t>& pages) {
  if (pages.empty()) return;
  char range[64];
  std::snprintf(range, sizeof range, "0x%06X", pages.front());
  std::string text = range;
  if (pages.size() > 1) {
    std::snprintf(range, sizeof range, "-0x%06X", pages.back() + 0xFF);
    text += range;
  }
  simMessage(id_ + ": " + state_.path() + ": flash " + (pages.size() > 1 ? "pages " : "page ") + text +
             " torn by an erase or program that was cut short; kept as found");
}

void BoardModel::retire() {
  stopWatcher();
  stopThreads();
  timer_.stop();
  save();
  if (registered_) plat::unregisterDeviceInterface(path_);
  Completions done;
  std::lock_guard lock(mutex_);
  // A removal or reset this process started ends with it: the card is back for the others
  // (as its timer would have brought it), not left away for ever.
  if (BusRecord* bus = state_.bus(); bus && std::atomic_ref<uint32_t>(bus->away).load() &&
                                     std::atomic_ref<uint32_t>(bus->ownerPid).load() == uint32_t(::getpid())) {
    std::atomic_ref<uint32_t>(bus->away).store(0);
    std::atomic_ref<uint32_t>(bus->epoch).fetch_add(1);
    state_.wakeBus();
  }
  retired_ = true;
  present_ = false;
  abortAllLocked(done);
  for (FileState* f : files_) done.add(std::move(f->openCard), ERROR_DEVICE_NOT_CONNECTED, 0);
  flash_.setStore({});
  flash_.release();
  state_.close();
}

SavedState BoardModel::snapshotLocked() const {
  SavedState s;
  s.flash = flash_.bytes();
  s.runningApplication = running_ == RunningImage::Application;
  s.runningRevision = runningRevision_;
  s.runningImageId = runningImageId_;
  return s;
}

// Changes are in the file as they happen; saving makes them durable and reports a failed one.
bool BoardModel::save() {
  std::lock_guard lock(mutex_);
  // A board without a state file has nothing to write, so this counts as success even after
  // retirement.
  if (!persist_) return true;
  if (retired_) return false;
  std::string error = state_.isOpen() ? state_.sync() : state_.path() + ": state file not open";
  if (!error.empty()) simMessage(id_ + ": " + error);
  return error.empty();
}

// --- firmware -------------------------------------------------------------------------------

void BoardModel::buildInitialFlashLocked() {
  auto& bytes = flash_.bytes();
  bytes.assign(kFlashSize, 0xFF);
  // The factory region: its own header and a body derived from the factory revision.
  auto factory =
      fwimage::buildApplicationImage(config_.factoryRevision, uint32_t(config_.edition),
                                     fwimage::syntheticBody(~config_.factoryRevision, 900000), kProtectedEnd);
  std::memcpy(factory.data() + fwimage::kMagicOffset, "KRDLFAC1", 8);
  factory[fwimage::kImageIdOffset] = uint8_t(fwimage::kFactoryImageId);
  std::copy(factory.begin(), factory.begin() + kProtectedEnd, bytes.begin());
  if (config_.firmware == InitialFirmware::Blank) return;
  auto app = fwimage::buildApplicationImage(config_.revision, uint32_t(config_.edition),
                                            fwimage::syntheticBody(config_.revision, 1000000));
  // "factory": an upgrade that stopped half-way, so the card falls back to the factory image.
  if (config_.firmware == InitialFirmware::Factory) std::fill(app.begin() + 0x80000, app.end(), 0xFF);
  std::copy(app.begin(), app.end(), bytes.begin() + kApplicationStart);
}

void BoardModel::selectFirmwareLocked() {
  auto info = fwimage::inspectApplicationImage(flash_.bytes().data() + kApplicationStart, kApplicationSize);
  if (info.valid) {
    running_ = RunningImage::Application;
    runningRevision_ = info.revision;
    runningImageId_ = info.imageId;
  } else {
    running_ = RunningImage::Factory;
    runningRevision_ = config_.factoryRevision;
    runningImageId_ = fwimage::kFactoryImageId;
  }
}

FirmwareInfo BoardModel::firmware() const {
  std::lock_guard lock(mutex_);
  FirmwareInfo f;
  f.running = running_;
  f.revision = runningRevision_;
  f.imageId = runningImageId_;
  f.edition = config_.edition;
  if (flash_.bytes().size() == kFlashSize) {
    const uint8_t* app = flash_.bytes().data() + kApplicationStart;
    auto info = fwimage::inspectApplicationImage(app, kApplicationSize);
    f.applicationValid = info.valid;
    f.applicationRevision = info.revision;
    f.applicationEnd = info.valid ? info.crcOffset + 4 : 0;
    f.applicationErasedBytes = uint32_t(std::count(app, app + kApplicationSize, uint8_t(0xFF)));
  }
  return f;
}

std::vector<uint8_t> BoardModel::readFlash(uint32_t offset, uint32_t size) const {
  std::lock_guard lock(mutex_);
  const auto& b = flash_.bytes();
  if (offset >= b.size()) return {};
  // Subtracting the offset from the flash size, instead of adding offset and size, avoids a 32-bit
  // wrap for large requests.
  size = std::min<uint32_t>(size, uint32_t(b.size() - offset));
  return std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + size);
}

void BoardModel::writeFlash(uint32_t offset, const void* data, size_t size) {
  std::lock_guard lock(mutex_);
  auto& b = flash_.bytes();
  if (offset >= b.size()) return;
  size = std::min<size_t>(size, b.size() - offset);
  std::memcpy(b.data() + offset, data, size);
  // The edit went straight to bytes(), so the state file is told here, with the clipped size.
  if (persist_) state_.flashChanged(b.data(), offset, uint32_t(size));
}

void BoardModel::fillFlash(uint32_t offset, uint32_t size, uint8_t value) {
  std::lock_guard lock(mutex_);
  auto& b = flash_.bytes();
  if (offset >= b.size()) return;
  size = std::min<uint32_t>(size, uint32_t(b.size() - offset));
  std::memset(b.data() + offset, value, size);
  if (persist_) state_.flashChanged(b.data(), offset, size);
}

void BoardModel::restoreInitialFirmware() {
  std::lock_guard lock(mutex_);
  if (retired_) return;
  buildInitialFlashLocked();
  flash_.reset();
  decoder_.reset();
  selectFirmwareLocked();
  resetDriverStateLocked();
  // A whole new flash: replaced at once, so an interruption leaves the old file or the new.
  if (persist_) {
    std::string error = state_.create(stateDir_, id_, snapshotLocked());
    if (!error.empty()) simMessage(id_ + ": " + error);
  }
}

// The card restarts: controller and decoder to power-on state, firmware chosen from the
// flash, then it leaves the bus and comes back after the reset time.
void BoardModel::resetCard() {
  {
    std::lock_guard lock(mutex_);
    if (retired_) return;
    flash_.reset();
    decoder_.reset();
    selectFirmwareLocked();
    if (persist_) state_.setRunning(running_ == RunningImage::Application, runningRevision_, runningImageId_);
    if (BusRecord* bus = state_.bus()) std::atomic_ref<uint32_t>(bus->restarts).fetch_add(1);
  }
  save();
  goOffBus(true, config_.resetMs);
  scheduleReinsert(config_.resetMs);
}

void BoardModel::renderLocked(uint8_t* out, const FrameGeometry& g) {
  picture_.configure(g, borders_, decoder_.view());
  picture_.render(out, nextFrameLocked());
}

// --- bus ------------------------------------------------------------------------------------

void BoardModel::goOffBus(bool signal, uint32_t backInMs, bool publish) {
  {
    Completions done;
    std::lock_guard lock(mutex_);
    if (retired_ || !present_) return;
    present_ = false;
    if (BusRecord* bus = publish ? state_.bus() : nullptr) {
      std::atomic_ref<uint64_t>(bus->backAtNs)
          .store(backInMs == UINT32_MAX ? 0 : monotonicNs() + backInMs * 1000000ull);
      std::atomic_ref<uint32_t>(bus->ownerPid).store(uint32_t(::getpid()));
      std::atomic_ref<uint32_t>(bus->away).store(1);
      busSeen_ = std::atomic_ref<uint32_t>(bus->epoch).fetch_add(1) + 1;
      state_.wakeBus();
    }
    ++generation_;
    abortAllLocked(done);
    for (FileState* f : files_) done.add(std::move(f->openCard), ERROR_DEVICE_NOT_CONNECTED, 0);
    resetDriverStateLocked();
  }
  if (registered_) plat::setDeviceInterfaceActive(path_, false);
  if (signal) signalRemoved(config_.family);
}

void BoardModel::comeOnBus(bool signal, bool publish) {
  {
    std::lock_guard lock(mutex_);
    if (retired_ || present_) return;
    present_ = true;
    BusRecord* bus = publish ? state_.bus() : nullptr;
    if (bus && std::atomic_ref<uint32_t>(bus->away).load()) {
      std::atomic_ref<uint32_t>(bus->away).store(0);
      busSeen_ = std::atomic_ref<uint32_t>(bus->epoch).fetch_add(1) + 1;
      state_.wakeBus();
    }
  }
  if (registered_) plat::setDeviceInterfaceActive(path_, active_);
  if (signal) signalArrived(config_.family);
}

void BoardModel::remove() {
  goOffBus(true);
}

// --- the machine's other processes ----------------------------------------------------------

void BoardModel::watchBus() {
  while (!watcherStop_) {
    uint32_t seen;
    BusRecord* bus;
    {
      std::lock_guard lock(mutex_);
      bus = state_.bus();
      if (!bus) return;
      seen = busSeen_;
    }
    // The mapping outlives this wait: replaced mappings are kept until the watcher stops.
    StateFile::waitBus(bus, seen, 250);
    if (!watcherStop_) onBusChange();
  }
}

// What another process did to the card happens here too: removal ends this process's handles
// (1167) and signals the removal event; arrival brings back the card with what it now runs.
void BoardModel::onBusChange() {
  bool away, cycled, replaced;
  uint64_t backAt;
  uint32_t epoch;
  {
    std::lock_guard lock(mutex_);
    BusRecord* bus = state_.bus();
    if (retired_ || !bus) return;
    epoch = std::atomic_ref<uint32_t>(bus->epoch).load();
    replaced = std::atomic_ref<uint32_t>(bus->replaced).load() != 0;
    if (epoch == busSeen_ && !replaced) return;
    if (replaced) {
      SavedState saved;
      LoadResult loaded = state_.load(stateDir_, id_, kFlashSize, saved);
      if (loaded.kind != LoadResult::Loaded || !state_.bus()) {
        simMessage(id_ + ": the state file was replaced and cannot be opened again: " + loaded.message);
        busSeen_ = epoch;
        return;
      }
      bus = state_.bus();
      epoch = std::atomic_ref<uint32_t>(bus->epoch).load();
    }
    away = std::atomic_ref<uint32_t>(bus->away).load() != 0;
    backAt = std::atomic_ref<uint64_t>(bus->backAtNs).load();
    cycled = replaced || epoch - busSeen_ >= 2;
    busSeen_ = epoch;
  }
  if (present_ && (away || cycled)) goOffBus(true, UINT32_MAX, false);
  if (away) {
    if (backAt == 0) return;
    uint64_t now = monotonicNs();
    auto self = weak_from_this();
    timer_.schedule(std::chrono::microseconds(backAt > now ? (backAt - now) / 1000 : 0), [self, epoch] {
      if (auto b = self.lock()) b->comeBackIfStill(epoch);
    });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    reloadSharedLocked();
  }
  comeOnBus(true, false);
}

// The card restarted elsewhere: the flash and running image as the file has them, the
// controller, decoder and driver state at power-on.
void BoardModel::reloadSharedLocked() {
  SavedState saved;
  if (!state_.readShared(saved)) return;
  flash_.bytes() = std::move(saved.flash);
  if (saved.runningApplication) {
    running_ = RunningImage::Application;
    runningRevision_ = saved.runningRevision;
    runningImageId_ = saved.runningImageId;
  } else {
    selectFirmwareLocked();
  }
  flash_.reset();
  decoder_.reset();
  resetDriverStateLocked();
}

// The process that took the card off may be gone: whoever is first when it is due brings it
// back, unless something happened to the card since.
void BoardModel::comeBackIfStill(uint32_t epoch) {
  {
    std::lock_guard lock(mutex_);
    BusRecord* bus = state_.bus();
    if (retired_ || !bus || std::atomic_ref<uint32_t>(bus->epoch).load() != epoch ||
        !std::atomic_ref<uint32_t>(bus->away).load())
      return;
    reloadSharedLocked();
  }
  comeOnBus(true, true);
}
void BoardModel::insert() {
  comeOnBus(true);
}

void BoardModel::scheduleReinsert(uint32_t ms) {
  // This value means that no return is scheduled; the card stays away until insert() or a reset.
  if (ms == UINT32_MAX) return;
  // A weak reference lets the board be destroyed while the timer is pending; the callback then
  // does nothing. It needs the board to be owned by a shared_ptr.
  auto self = weak_from_this();
  timer_.schedule(std::chrono::milliseconds(ms), [self] {
    if (auto b = self.lock()) b->comeOnBus(true);
  });
}

// n requests are still answered; the next one finds the card gone.
void BoardModel::removeAfterRequests(uint32_t n, uint32_t reinsertMs) {
  {
    std::lock_guard lock(mutex_);
    // Widened before adding, so UINT32_MAX does not become 0, the value for no removal.
    removeCountdown_ = n == 0 ? 0 : uint64_t(n) + 1;
    reinsertMs_ = reinsertMs;
  }
  if (n == 0) {
    goOffBus(true);
    scheduleReinsert(reinsertMs);
  }
}

void BoardModel::setActive(bool active) {
  {
    std::lock_guard lock(mutex_);
    active_ = active;
  }
  if (registered_ && present_) plat::setDeviceInterfaceActive(path_, active);
}

// --- handles and requests -------------------------------------------------------------------

DWORD BoardModel::open(plat::DeviceFile& file) {
  std::lock_guard lock(mutex_);
  if (retired_ || !present_) return ERROR_FILE_NOT_FOUND;
  if (openError_) return openError_;
  // Reached through file.context and listed in files_; close() frees it. The recorded generation
  // ties the handle to this stay on the bus.
  auto* f = new FileState;
  f->generation = generation_;
  files_.push_back(f);
  ++openCount_;
  file.context = f;
  return 0;
}

void BoardModel::close(plat::DeviceFile& file) {
  bool last = false;
  {
    Completions done;
    std::lock_guard lock(mutex_);
    auto* f = static_cast<FileState*>(file.context);
    if (!f) return;
    onFileClosedLocked(*f, done);
    files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end());
    delete f;
    file.context = nullptr;
    // Closing the last handle saves the state, but after the block, since save() takes the mutex
    // too.
    last = --openCount_ == 0;
  }
  if (last) save();
}

uint32_t BoardModel::openHandles() const {
  std::lock_guard lock(mutex_);
  return openCount_;
}

std::atomic<uint64_t> gCrashAtRequest{0};
namespace {
std::atomic<uint64_t> crashCount{0};
}

void setCrashAtRequest(uint64_t request) {
  crashCount = 0;
  gCrashAtRequest = request;
}

uint64_t requestNumber() {
  return crashCount.load();
}

void crashPoint() {
  if (crashCount.fetch_add(1) + 1 != gCrashAtRequest.load()) return;
  // As kill -9: no unwinding, no flush, no handler.
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

plat::IoResult BoardModel::ioControl(plat::IoRequest& request) {
  if (gCrashAtRequest.load(std::memory_order_relaxed) != 0) crashPoint();
  plat::IoResult result;
  bool removeNow = false;
  {
    Completions done;
    std::unique_lock lock(mutex_);
    // Only written under the lock: no read-modify-write needed for readers outside it.
    requests_.store(requests_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    auto* f = static_cast<FileState*>(request.file ? request.file->context : nullptr);
    if (retired_ || !present_ || !f || f->generation != generation_)
      return plat::IoResult::fail(ERROR_DEVICE_NOT_CONNECTED);
    if (removeCountdown_ > 0 && --removeCountdown_ == 0) {
      removeNow = true;
    } else {
      result = dispatch(request, *f, done);
      if (!restartRequested_) return result;
      restartRequested_ = false;
    }
  }
  if (removeNow) {
    goOffBus(true);
    scheduleReinsert(reinsertMs_);
    return plat::IoResult::fail(ERROR_DEVICE_NOT_CONNECTED);
  }
  resetCard();
  return result;
}

void BoardModel::cancelled(plat::PendingIo& request) {
  std::lock_guard lock(mutex_);
  forgetLocked(request);
  for (FileState* f : files_)
    if (f->openCard.get() == &request) f->openCard.reset();
}

// --- faults ---------------------------------------------------------------------------------

bool BoardModel::armedRegisterFaultLocked(RegisterFault& fault) {
  // A scripted fault comes before the random ones. With a countdown of 2 and a count of 1, two
  // calls pass it by, the third returns true and disarms it. A count that starts at 0 leaves it
  // armed.
  if (registerFaultArmed_) {
    if (registerCountdown_ > 0) {
      --registerCountdown_;
    } else {
      fault = registerFault_;
      if (registerFaultCount_ > 0 && --registerFaultCount_ == 0) registerFaultArmed_ = false;
      return true;
    }
  }
  // A rate of 0 ends here without drawing a number. With 1000, about one call in a thousand gets
  // past, and a second draw picks one of four kinds.
  if (randomPerMillion_ == 0 || rng_() % 1000000 >= randomPerMillion_) return false;
  switch (rng_() % 4) {
    case 0:
      fault = {ERROR_GEN_FAILURE, 0};
      return true;
    case 1:
      fault = {0, kResultBadParameter};
      return true;
    // This kind and the next return false: the request itself goes through, and the trouble is
    // planted in the flash controller instead.
    case 2:
      flash_.injectStatusAtCommand(1, kStatusIllegalWrite);
      return false;
    default:
      flash_.flipReadBit(uint32_t(rng_() % kFlashSize), unsigned(rng_() % 64));
      return false;
  }
}

void BoardModel::setStatusStuckBusy(bool stuck) {
  std::lock_guard lock(mutex_);
  flash_.setStuckBusy(stuck);
}
void BoardModel::injectStatusAtCommand(uint32_t k, uint8_t status) {
  std::lock_guard lock(mutex_);
  flash_.injectStatusAtCommand(k, status);
}
void BoardModel::flipReadBit(uint32_t address, unsigned bit) {
  std::lock_guard lock(mutex_);
  flash_.flipReadBit(address, bit);
}
void BoardModel::failRegisterRequest(uint32_t n, DWORD win32, uint32_t result, uint32_t count) {
  std::lock_guard lock(mutex_);
  // Two zeros describe no failure, so they disarm the fault.
  registerFaultArmed_ = win32 != 0 || result != 0;
  registerCountdown_ = n;
  registerFault_ = {win32, result};
  registerFaultCount_ = count;
}
void BoardModel::setOpenError(DWORD e) {
  std::lock_guard lock(mutex_);
  openError_ = e;
}
void BoardModel::setRejectDevintGuid(bool r) {
  std::lock_guard lock(mutex_);
  rejectGuid_ = r;
}
void BoardModel::setSlotDescription(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  slotDescription_ = text.substr(0, 255);
}
void BoardModel::setClaimedElsewhere(bool c) {
  std::lock_guard lock(mutex_);
  claimedElsewhere_ = c;
}
void BoardModel::injectGrabError(uint32_t code, uint32_t frames) {
  std::lock_guard lock(mutex_);
  grabErrorCode_ = code;
  grabErrorFrames_ = frames;
}
void BoardModel::injectDmaStatus(uint32_t dmaStatus, uint32_t frames) {
  std::lock_guard lock(mutex_);
  setDmaStatusFaultLocked(dmaStatus, frames);
}
void BoardModel::setRandomFaults(uint64_t seed, uint32_t perMillion) {
  std::lock_guard lock(mutex_);
  rng_.seed(seed);
  randomPerMillion_ = perMillion;
}
void BoardModel::clearFaults() {
  std::lock_guard lock(mutex_);
  flash_.clearFaults();
  registerFaultArmed_ = false;
  // Cancels a removal that is still counting; a return already scheduled on the timer goes ahead.
  removeCountdown_ = 0;
  openError_ = 0;
  rejectGuid_ = false;
  claimedElsewhere_ = false;
  grabErrorFrames_ = 0;
  randomPerMillion_ = 0;
  setDmaStatusFaultLocked(0, 0);
}

// --- timing, video --------------------------------------------------------------------------

void BoardModel::setFlashTiming(const FlashTiming& t) {
  std::lock_guard lock(mutex_);
  flash_.setTiming(t);
}
void BoardModel::setRegisterObserver(RegisterObserver observer) {
  std::lock_guard lock(mutex_);
  hasObserver_ = static_cast<bool>(observer);
  observer_ = std::move(observer);
}
void BoardModel::setVideoInput(VideoInput input) {
  std::lock_guard lock(mutex_);
  decoder_.setInput(input);
}
void BoardModel::setNoSignalInputs(uint16_t mask) {
  std::lock_guard lock(mutex_);
  decoder_.setNoSignalInputs(mask);
}
void BoardModel::setBorders(const Borders& b) {
  std::lock_guard lock(mutex_);
  borders_ = b;
}
void BoardModel::setFrameIntervalUs(uint32_t us) {
  std::lock_guard lock(mutex_);
  frameIntervalUs_ = us;
}
uint32_t BoardModel::frameIntervalUsLocked() const {
  if (frameIntervalUs_) return *frameIntervalUs_;
  return decoder_.input() == VideoInput::Ntsc ? 33367 : 40000;
}
void BoardModel::setTriggerInput(bool level) {
  std::lock_guard lock(mutex_);
  if (level && !trigger_) wasRising_ = true;
  if (!level && trigger_) wasFalling_ = true;
  trigger_ = level;
}
uint8_t BoardModel::decoderRegister(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return decoder_.read(reg);
}

}  // namespace sim
