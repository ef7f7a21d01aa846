// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Device.h"

#include <stdexcept>

#include "Errors.h"

namespace kpy {

namespace {

// lastError is process-wide: opens and the read that follows them go one at a time.
std::mutex& openMutex() {
  static std::mutex m;
  return m;
}

std::string narrow(const uint16_t* wide) {
  std::string out;
  for (; wide != nullptr && *wide != 0; ++wide) out += *wide < 0x80 ? char(*wide) : '?';
  return out;
}

// Walks the enumeration; `visit` returns true to stop. Returns false when there is none.
template <typename Visit>
bool forEachRecord(Visit visit) {
  hDevEnum e = KORDAL_EnumInit();
  if (e == nullptr) return false;
  for (uint32_t i = 0;; ++i) {
    EnumRecord r{};
    r.cbSize = sizeof r;
    if (KORDAL_EnumNext(e, &r) != KORDAL_ERR_OK) break;
    if (visit(i, r)) break;
  }
  KORDAL_EnumClose(e);
  return true;
}

// Unlocks a locked frame on every way out.
struct LockedFrame {
  hKORDAL board;
  void* pixels = nullptr;
  ~LockedFrame() {
    if (pixels != nullptr) KORDAL_UnlockBuffer(board, pixels);
  }
};

}  // namespace

const char* familyName(int32_t family) {
  return family == KORDAL_FAMILY_LUMORA ? "lumora" : "pellix";
}

std::vector<BoardEntry> listBoards() {
  std::vector<BoardEntry> boards;
  forEachRecord([&](uint32_t i, const EnumRecord& r) {
    BoardEntry b;
    b.index = i;
    b.family = familyName(KORDAL_GetDeviceTypeEx(r.pDeviceData));
    b.slot = r.slotNumber;
    if (r.slotDescription != nullptr) b.description = r.slotDescription;
    b.device = narrow(r.pDeviceData->DevicePath);
    boards.push_back(std::move(b));
    return false;
  });
  return boards;
}

Device::Device(uint32_t which, bool bySlot) {
  std::lock_guard open(openMutex());
  bool found = false;
  uint32_t openError = 0;
  forEachRecord([&](uint32_t i, const EnumRecord& r) {
    if (bySlot ? r.slotNumber != which : i != which) return false;
    found = true;
    family_ = familyName(KORDAL_GetDeviceTypeEx(r.pDeviceData));
    slot_ = r.slotNumber;
    handle_ = KORDAL_InitByHandle(r.pDeviceData);
    openError = KORDAL_GetLastError();
    return true;
  });
  const std::string name = (bySlot ? "board in slot " : "board ") + std::to_string(which);
  if (!found) {
    const std::string text = "there is no " + name;
    throw Failure{ErrorKind::NoBoard, KORDAL_ERR_NO_DEVICE, codeText(KORDAL_ERR_NO_DEVICE), text};
  }
  if (handle_ == nullptr) fail(openError != 0 ? openError : uint32_t{KORDAL_ERR_UNKNOWN}, "opening " + name);
}

Device::~Device() {
  try {
    close();
  } catch (...) {
  }
}

void Device::close() {
  std::lock_guard lock(mutex_);
  if (handle_ == nullptr) return;
  stopGrabLocked();
  KORDAL_Done(handle_);
  handle_ = nullptr;
}

bool Device::closed() const {
  std::lock_guard lock(mutex_);
  return handle_ == nullptr;
}

hKORDAL Device::handleLocked() const {
  if (handle_ == nullptr) throw std::domain_error("the board is closed");
  return handle_;
}

CameraConfig Device::currentConfigLocked() const {
  CameraConfig c{};
  c.cbSize = sizeof c;
  check(KORDAL_GetCurrentConfig(handleLocked(), &c), "reading the configuration");
  return c;
}

DriverVersion Device::driverVersion() {
  std::lock_guard lock(mutex_);
  uint32_t d1 = 0, d2 = 0, revision = 0, image = 0;
  check(KORDAL_GetVersions(handleLocked(), &d1, &d2, &revision, &image), "reading the versions");
  return DriverVersion{d1 >> 16, d1 & 0xFFFF, d2};
}

VideoStatus Device::videoStatus() {
  std::lock_guard lock(mutex_);
  int32_t standard = 0, frequency = 0, present = 0;
  check(KORDAL_GetVideoStatus(handleLocked(), &standard, &frequency, &present), "reading the video status");
  return VideoStatus{standard, frequency != 0 ? 60 : 50, present != 0};
}

int32_t Device::control(int32_t id) {
  std::lock_guard lock(mutex_);
  int32_t value = 0;
  check(KORDAL_GetControl(handleLocked(), KORDAL_Control(id), &value), "reading a picture control");
  return value;
}

int32_t Device::setControl(int32_t id, int32_t value) {
  std::lock_guard lock(mutex_);
  int32_t applied = 0;
  check(KORDAL_SetControl(handleLocked(), KORDAL_Control(id), value, &applied), "setting a picture control");
  return applied;
}

void Device::setInput(int32_t signalType, uint32_t channel) {
  std::lock_guard lock(mutex_);
  check(KORDAL_SetInputChannel(handleLocked(), signalType, channel), "selecting the input");
}

std::pair<int32_t, uint32_t> Device::input() {
  std::lock_guard lock(mutex_);
  const CameraConfig c = currentConfigLocked();
  return {c.signalType, c.inputChannel};
}

uint32_t Device::dmaTimeout() {
  std::lock_guard lock(mutex_);
  uint32_t timeout = 0;
  check(KORDAL_GetDMATimeout(handleLocked(), &timeout), "reading the DMA time-out");
  return timeout;
}

void Device::setDmaTimeout(uint32_t timeout) {
  std::lock_guard lock(mutex_);
  check(KORDAL_SetDMATimeout(handleLocked(), timeout), "setting the DMA time-out");
}

Window Device::autocrop(bool aspect, uint32_t threshold) {
  std::lock_guard lock(mutex_);
  CameraConfig c = currentConfigLocked();
  check(KORDAL_AutoCrop(handleLocked(), &c, aspect ? 1 : 0, threshold), "automatic cropping");
  const SnapData& s = c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
  return Window{s.xOffset, s.xActive, s.yOffset, s.yActive};
}

Geometry Device::geometry() {
  std::lock_guard lock(mutex_);
  return mode_ == Mode::None ? geometryOf(currentConfigLocked()) : geometry_;
}

Image Device::snap(Format format) {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  if (grabbing_)
    failWithout(ErrorKind::Busy, "the board is grabbing: finish or close the frames() iterator first");
  if (mode_ != Mode::Snap) {
    CameraConfig c = currentConfigLocked();
    check(KORDAL_PrepareSnap(h, &c), "preparing the snap");
    geometry_ = geometryOf(c);
    mode_ = Mode::Snap;
  }
  const Converter converter(h, format, geometry_);
  check(KORDAL_Snap(h), "snapping a frame");
  LockedFrame frame{h};
  int32_t size = 0;
  check(KORDAL_LockBuffer(h, &frame.pixels, &size), "locking the frame");
  return converter.convert(frame.pixels);
}

std::shared_ptr<Grab> Device::startGrab(Format format, size_t depth) {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  if (grabbing_)
    failWithout(ErrorKind::Busy, "the board is already grabbing: one frames() iterator at a time");
  CameraConfig c = currentConfigLocked();
  check(KORDAL_PrepareGrab(h, &c), "preparing the grab");
  mode_ = Mode::Grab;
  geometry_ = geometryOf(c);
  auto grab = std::make_shared<Grab>(h, format, geometry_, depth);
  check(KORDAL_StartGrab(h, &Grab::onFrame, grab.get()), "starting the grab");
  grab_ = grab;
  grabbing_ = true;
  return grab;
}

void Device::stopGrab() {
  std::lock_guard lock(mutex_);
  stopGrabLocked();
}

// The SDK has stopped calling back once StopGrab returns; only then may waiters see the end.
void Device::stopGrabLocked() {
  if (!grabbing_) return;
  grab_->stopping();
  const uint32_t code = KORDAL_StopGrab(handle_);
  grab_->end();
  grabbing_ = false;
  check(code, "stopping the grab");
}

GrabStats Device::grabStats() {
  std::lock_guard lock(mutex_);
  return grab_ != nullptr ? grab_->stats() : GrabStats{};
}

std::optional<std::vector<uint32_t>> Device::driverGrabStats() {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> stat(KORDAL_GRABSTAT_COUNT);
  const uint32_t code = KORDAL_GetGrabStat(handleLocked(), stat.data());
  if (code == KORDAL_ERR_NOT_SUPPORTED) return std::nullopt;
  check(code, "reading the driver's grab counters");
  return stat;
}

}  // namespace kpy
