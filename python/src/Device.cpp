// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Device.h"

#include <stdexcept>

#include "Errors.h"

namespace kpy {

namespace {

// lastError is process-wide: opens and the read that follows them go one at a time.
std::mutex& openMutex() {
  // Shared by every Device in the process; a function-local static is built on first use, and
  // thread-safely.
  static std::mutex m;
  return m;
}

// Unlocks a locked frame on every way out.
struct LockedFrame {
  hKORDAL board;
  void* pixels = nullptr;
  ~LockedFrame() {
    // Still null when the lock failed, and then there is nothing to give back.
    if (pixels != nullptr) KORDAL_UnlockBuffer(board, pixels);
  }
};

// Returns a reference into `c`, so writing through it edits the configuration itself, and `c` must
// outlive it.
SnapData& activeWindow(CameraConfig& c) {
  return c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

}  // namespace

bool SnapJob::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The predicate is tested before any waiting and again at the deadline, so a job that has
  // already finished gives true even with a zero timeout.
  return done.wait_for(lock, timeout, [this] { return finished; });
}

Device::Device(uint32_t which, bool bySlot) {
  using kordal::client::Selector;
  std::lock_guard open(openMutex());
  board_.emplace(bySlot ? Selector::atSlot(which) : Selector::atIndex(which), "kordal.boards()");
  // Copied out of the board so that family(), slot() and index() need no lock and still answer
  // after close().
  family_ = kordal::client::familyName(board_->family());
  slot_ = board_->entry().slot;
  index_ = board_->entry().index;
}

Device::~Device() {
  {
    // The snap thread uses this object and takes mutex_ inside snap(), so it is joined before
    // close() and without mutex_ held; joining under mutex_ would deadlock.
    std::lock_guard lock(snapThreadMutex_);
    if (snapThread_.joinable()) snapThread_.join();
  }
  // An exception leaving a destructor would end the process, so a failed stop is dropped here.
  try {
    close();
  } catch (...) {
  }
}

void Device::close() {
  // A second close() finds no board and does nothing. If stopping the grab fails, the board is
  // released all the same and the error then goes on to the caller.
  std::lock_guard lock(mutex_);
  if (!board_) return;
  try {
    stopGrabLocked();
  } catch (...) {
    board_.reset();
    throw;
  }
  board_.reset();
}

bool Device::closed() const {
  std::lock_guard lock(mutex_);
  return !board_;
}

// The SDK closes a PCI-Express card that left the bus and refuses requests until it is back;
// the card's interface is listed again only when it is.
bool Device::listed() const {
  const std::string& path = board_->entry().devicePath;
  for (const kordal::client::BoardEntry& b : kordal::client::listBoards())
    if (b.devicePath == path) return true;
  return false;
}

// Runs a request and rewrites its error only if all of this holds: the code is the SDK's unknown
// error, the error does not already report a removal, the board is open and its path is no longer
// listed. Any other error passes through unchanged. Call with mutex_ held.
template <typename Call>
auto Device::onCard(Call call) const -> decltype(call()) {
  try {
    return call();
  } catch (const kordal::client::RangeError&) {
    throw;
  } catch (const kordal::client::Error& e) {
    if (e.removed() || e.code() != KORDAL_ERR_UNKNOWN || !board_ || listed()) throw;
    const std::string text = "the card was removed (SDK error 255)";
    std::string message = e.what();
    // Keeps the operation and replaces the reason: "snapping a frame: some reason" becomes
    // "snapping a frame: the card was removed (SDK error 255)". Without a ": " the whole message
    // is kept in front.
    if (const size_t colon = message.find(": "); colon != std::string::npos) message.resize(colon);
    throw Failure{ErrorKind::Removed, e.code(), e.systemError(), text, message + ": " + text};
  }
}

void Device::checkCard(uint32_t code, std::string_view what) const {
  // check() throws for a failing code, which gives onCard() an exception to examine; the card list
  // is not read on success.
  if (code != KORDAL_ERR_OK) onCard([&] { check(code, what); });
}

// The caller holds mutex_. Also called just for its exception, before code that dereferences
// board_.
hKORDAL Device::handleLocked() const {
  if (!board_) throw std::domain_error("the board is closed");
  return board_->handle();
}

CameraConfig Device::currentConfigLocked() const {
  CameraConfig c{};
  c.cbSize = sizeof c;
  checkCard(KORDAL_GetCurrentConfig(handleLocked(), &c), "reading the configuration");
  return c;
}

DriverVersion Device::driverVersion() {
  std::lock_guard lock(mutex_);
  uint32_t d1 = 0, d2 = 0, revision = 0, image = 0;
  checkCard(KORDAL_GetVersions(handleLocked(), &d1, &d2, &revision, &image), "reading the versions");
  // The first word packs two numbers: 0x00020005 gives major 2, minor 5. The second word is the
  // build as it stands.
  return DriverVersion{d1 >> 16, d1 & 0xFFFF, d2};
}

VideoStatus Device::videoStatus() {
  std::lock_guard lock(mutex_);
  int32_t standard = 0, frequency = 0, present = 0;
  checkCard(KORDAL_GetVideoStatus(handleLocked(), &standard, &frequency, &present),
            "reading the video status");
  return VideoStatus{standard, frequency != 0 ? 60 : 50, present != 0};
}

// The cheapest request that reaches the card, as the viewer polls it.
Presence Device::presence() {
  std::lock_guard lock(mutex_);
  int32_t present = 0;
  // The code is examined here instead of through checkCard(), so an SDK failure becomes a result;
  // only a closed board throws. The card list is read last, when the code alone does not tell a
  // removal.
  const uint32_t code = KORDAL_GetVideoStatus(handleLocked(), nullptr, nullptr, &present);
  if (code == KORDAL_ERR_OK) return Presence::Present;
  if (kordal::client::Error("", code, KORDAL_GetLastSystemError()).removed()) return Presence::Removed;
  return listed() ? Presence::Failing : Presence::Removed;
}

int32_t Device::control(int32_t id) {
  std::lock_guard lock(mutex_);
  handleLocked();
  return onCard([&] { return board_->control(KORDAL_Control(id)); });
}

int32_t Device::setControl(int32_t id, int64_t value) {
  std::lock_guard lock(mutex_);
  handleLocked();
  return onCard([&] { return board_->setControl(KORDAL_Control(id), value); });
}

void Device::setInput(int64_t signalType, int64_t channel) {
  std::lock_guard lock(mutex_);
  handleLocked();
  onCard([&] { board_->setInput(signalType, channel); });
}

std::pair<int32_t, uint32_t> Device::input() {
  std::lock_guard lock(mutex_);
  const CameraConfig c = currentConfigLocked();
  return {c.signalType, c.inputChannel};
}

uint32_t Device::dmaTimeout() {
  std::lock_guard lock(mutex_);
  uint32_t timeout = 0;
  checkCard(KORDAL_GetDMATimeout(handleLocked(), &timeout), "reading the DMA time-out");
  return timeout;
}

void Device::setDmaTimeout(uint32_t timeout) {
  std::lock_guard lock(mutex_);
  checkCard(KORDAL_SetDMATimeout(handleLocked(), timeout), "setting the DMA time-out");
}

Window Device::autocrop(bool aspect, uint32_t threshold) {
  std::lock_guard lock(mutex_);
  CameraConfig c = currentConfigLocked();
  checkCard(KORDAL_AutoCrop(handleLocked(), &c, aspect ? 1 : 0, threshold), "automatic cropping");
  const SnapData& s = activeWindow(c);
  return Window{s.xOffset, s.xActive, s.yOffset, s.yActive};
}

Acquisition Device::acquisition() {
  std::lock_guard lock(mutex_);
  CameraConfig c = currentConfigLocked();
  const SnapData& s = activeWindow(c);
  return Acquisition{Window{s.xOffset, s.xActive, s.yOffset, s.yActive}, s.xPixels, s.yPixels,
                     s.monochrome != 0};
}

// Applied by preparing snaps with the changed configuration, as a C program would; the
// decoder writes back what it took, which is what the caller reads.
Acquisition Device::setAcquisition(const AcquisitionChange& change) {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  if (grabbing_)
    failWithout(ErrorKind::Busy, "the board is grabbing: finish or close the frames() iterator first");
  // Starts from the card's current settings, so fields the change leaves empty go back as they
  // were: a change with only width 320 keeps offsets, active size and height.
  CameraConfig c = currentConfigLocked();
  SnapData& s = activeWindow(c);
  s.xOffset = change.xOffset.value_or(s.xOffset);
  s.xActive = change.xActive.value_or(s.xActive);
  s.yOffset = change.yOffset.value_or(s.yOffset);
  s.yActive = change.yActive.value_or(s.yActive);
  s.xPixels = change.width.value_or(s.xPixels);
  s.yPixels = change.height.value_or(s.yPixels);
  if (change.monochrome) s.monochrome = *change.monochrome ? 1 : 0;
  const uint32_t code = KORDAL_PrepareSnap(h, &c);
  // Neither the request nor its configuration pointer is null here, so this code is taken as a
  // refusal of the window's values.
  if (code == KORDAL_ERR_NULL_ARG)
    throw std::invalid_argument(
        "the decoder cannot take this window: a size that rounds to zero, or a size, "
        "offset or scale beyond its registers");
  checkCard(code, "applying the window");
  // Reached only on success. The next snap() then uses this preparation and geometry without
  // preparing again.
  mode_ = Mode::Snap;
  geometry_ = geometryOf(c);
  const SnapData& took = activeWindow(c);
  return Acquisition{Window{took.xOffset, took.xActive, took.yOffset, took.yActive}, took.xPixels,
                     took.yPixels, took.monochrome != 0};
}

Geometry Device::geometry() {
  std::lock_guard lock(mutex_);
  // Before any preparation the card is asked; afterwards the geometry of the last preparation is
  // returned without a request.
  return mode_ == Mode::None ? geometryOf(currentConfigLocked()) : geometry_;
}

Frame Device::snap(Format format) {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  if (grabbing_)
    failWithout(ErrorKind::Busy, "the board is grabbing: finish or close the frames() iterator first");
  // Consecutive snaps share one preparation; after a grab the mode is Grab, so the first snap
  // prepares again.
  if (mode_ != Mode::Snap) {
    CameraConfig c = currentConfigLocked();
    checkCard(KORDAL_PrepareSnap(h, &c), "preparing the snap");
    geometry_ = geometryOf(c);
    mode_ = Mode::Snap;
  }
  const Converter converter(h, format, geometry_);
  checkCard(KORDAL_Snap(h), "snapping a frame");
  Frame frame;
  // Taken as soon as the snap returns, so locking and conversion do not count in the time.
  frame.info.timestampNs = monotonicNs();
  frame.info.sequence = snaps_++;
  // Declared before the lock is requested, so the buffer is released even if the conversion
  // throws, and only after the pixels have been converted.
  LockedFrame locked{h};
  int32_t size = 0;
  checkCard(KORDAL_LockBuffer(h, &locked.pixels, &size), "locking the frame");
  frame.image = converter.convert(locked.pixels);
  return frame;
}

std::shared_ptr<SnapJob> Device::startSnap(Format format) {
  std::lock_guard lock(snapThreadMutex_);
  // Blocks until an earlier snap ends: assigning to a std::thread that is still joinable would
  // terminate the process.
  if (snapThread_.joinable()) snapThread_.join();
  auto job = std::make_shared<SnapJob>();
  snapThread_ = std::thread([this, job, format] {
    std::optional<Frame> frame;
    std::exception_ptr error;
    try {
      frame = snap(format);
    } catch (...) {
      // Carried to the waiter through the job, as an exception escaping the thread would end the
      // process.
      error = std::current_exception();
    }
    {
      std::lock_guard done(job->mutex);
      job->frame = std::move(frame);
      job->error = error;
      job->finished = true;
    }
    job->done.notify_all();
  });
  return job;
}

std::shared_ptr<Grab> Device::startGrab(Format format, size_t depth) {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  if (grabbing_)
    failWithout(ErrorKind::Busy, "the board is already grabbing: one frames() iterator at a time");
  CameraConfig c = currentConfigLocked();
  checkCard(KORDAL_PrepareGrab(h, &c), "preparing the grab");
  mode_ = Mode::Grab;
  geometry_ = geometryOf(c);
  // Built before the SDK starts, so a depth of 0 throws with no grab running.
  auto grab = std::make_shared<Grab>(h, format, geometry_, depth);
  checkCard(KORDAL_StartGrab(h, &Grab::onFrame, grab.get()), "starting the grab");
  // The SDK holds only a raw pointer to the Grab; this reference keeps it alive if the caller
  // drops its own.
  grab_ = grab;
  grabbing_ = true;
  return grab;
}

// The SDK stopped the grab when the card left; its configuration came back with the card.
void Device::restartGrab(const std::shared_ptr<Grab>& grab) {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  // A grab that was stopped or replaced in the meantime is left alone, without an error.
  if (!grabbing_ || grab_ != grab) return;
  KORDAL_StopGrab(h);
  CameraConfig c = currentConfigLocked();
  checkCard(KORDAL_PrepareGrab(h, &c), "preparing the grab again");
  checkCard(KORDAL_StartGrab(h, &Grab::onFrame, grab.get()), "starting the grab again");
}

void Device::stopGrab() {
  std::lock_guard lock(mutex_);
  stopGrabLocked();
}

// The SDK has stopped calling back once StopGrab returns; only then may waiters see the end.
void Device::stopGrabLocked() {
  if (!grabbing_) return;
  // The order matters: stopping() keeps frames aborted by the stop out of the failure count, and
  // end() waits for a decode in progress before the board may close. The code is checked last, so
  // waiters are released and grabbing_ is cleared even when the stop failed.
  grab_->stopping();
  const uint32_t code = KORDAL_StopGrab(board_->handle());
  grab_->end();
  grabbing_ = false;
  checkCard(code, "stopping the grab");
}

GrabStats Device::grabStats() {
  std::lock_guard lock(mutex_);
  // grab_ is kept after a stop, so the last grab's counters stay readable; before the first grab
  // they are all zero.
  return grab_ != nullptr ? grab_->stats() : GrabStats{};
}

std::optional<std::vector<uint32_t>> Device::driverGrabStats() {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> stat(KORDAL_GRABSTAT_COUNT);
  const uint32_t code = KORDAL_GetGrabStat(handleLocked(), stat.data());
  if (code == KORDAL_ERR_NOT_SUPPORTED) return std::nullopt;
  checkCard(code, "reading the driver's grab counters");
  return stat;
}

}  // namespace kpy
