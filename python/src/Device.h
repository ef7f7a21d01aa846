// SPDX-License-Identifier: LGPL-2.1-or-later
// One opened board: the SDK handle behind a lock, its acquisition mode and its grab.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Grab.h"
#include "Pixels.h"

namespace kpy {

// A board as the enumeration lists it.
struct BoardEntry {
  uint32_t index = 0;
  std::string family;
  uint32_t slot = 0;
  std::optional<std::string> description;
  std::string device;
};

struct FirmwareInfo {
  std::string revision;  // dotted, most significant byte first
  uint32_t imageId = 0;
  std::string image;                   // "Application", "Factory" or "Unknown"
  std::optional<std::string> edition;  // "regular" or "flat"; none where the board has no such register
};

struct VideoStatus {
  int32_t standard = 0;
  int32_t frequency = 50;  // Hz
  bool signal = false;
};

struct DriverVersion {
  uint32_t major = 0, minor = 0, build = 0;
};

struct Window {
  uint32_t xOffset = 0, xActive = 0;
  int32_t yOffset = 0;
  uint32_t yActive = 0;
};

std::vector<BoardEntry> listBoards();
const char* familyName(int32_t family);

// Thread-safe: every call takes the board's lock, and none calls into Python while it holds
// it (the bindings release the interpreter lock first); frames are waited for without it.
class Device {
 public:
  // By enumeration index, or by slot number when `bySlot` is set.
  Device(uint32_t which, bool bySlot);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void close();
  bool closed() const;
  std::string family() const { return family_; }
  uint32_t slot() const { return slot_; }

  DriverVersion driverVersion();
  FirmwareInfo firmware();
  VideoStatus videoStatus();

  int32_t control(int32_t id);
  int32_t setControl(int32_t id, int32_t value);
  void setInput(int32_t signalType, uint32_t channel);
  std::pair<int32_t, uint32_t> input();
  uint32_t dmaTimeout();
  void setDmaTimeout(uint32_t timeout);
  Window autocrop(bool aspect, uint32_t threshold);

  Image snap(Format format);
  Geometry geometry();

  std::shared_ptr<Grab> startGrab(Format format, size_t depth);
  void stopGrab();
  // The counters of the current or last grab, and the driver's own where it keeps them.
  GrabStats grabStats();
  std::optional<std::vector<uint32_t>> driverGrabStats();

 private:
  enum class Mode { None, Snap, Grab };
  hKORDAL handleLocked() const;
  void stopGrabLocked();
  CameraConfig currentConfigLocked() const;

  mutable std::mutex mutex_;
  hKORDAL handle_ = nullptr;
  std::string family_;
  uint32_t slot_ = 0;
  Mode mode_ = Mode::None;
  Geometry geometry_;
  std::shared_ptr<Grab> grab_;
  bool grabbing_ = false;
};

}  // namespace kpy
