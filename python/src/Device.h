// SPDX-License-Identifier: LGPL-2.1-or-later
// One opened board: the client layer's board behind a lock, its acquisition mode and its grab.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Grab.h"
#include "Pixels.h"
#include "kordal/client.h"

namespace kpy {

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

// The acquisition settings of the standard the board detected: the window in decoder
// samples, the picture size it is scaled to, and whether only luma is kept.
struct Acquisition {
  Window window;
  uint32_t width = 0, height = 0;
  bool monochrome = false;
};

// What a change of the acquisition settings gives; fields left empty keep their value.
struct AcquisitionChange {
  std::optional<uint32_t> xOffset, xActive;
  std::optional<int32_t> yOffset;
  std::optional<uint32_t> yActive, width, height;
  std::optional<bool> monochrome;
};

// A snap running on a thread of its own, so that the caller can give up on it.
struct SnapJob {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<Frame> frame;
  std::exception_ptr error;
  // True once finished, false when `timeout` passed first.
  bool wait(std::chrono::milliseconds timeout);
};

// Whether the board answers, and if not, whether it is because the card left the bus.
enum class Presence { Present, Removed, Failing };

// Thread-safe: every call takes the board's lock, and none calls into Python while it holds
// it (the bindings release the interpreter lock first); frames are waited for without it.
class Device {
 public:
  // By enumeration index, or by slot number when `bySlot` is set.
  Device(uint32_t which, bool bySlot);
  // Waits for a snap still running and closes the board.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void close();
  bool closed() const;
  std::string family() const { return family_; }
  uint32_t slot() const { return slot_; }
  uint32_t index() const { return index_; }

  DriverVersion driverVersion();
  FirmwareInfo firmware();
  VideoStatus videoStatus();
  Presence presence();

  int32_t control(int32_t id);
  // Refuses a value outside the control's range with kordal::client::RangeError.
  int32_t setControl(int32_t id, int64_t value);
  void setInput(int64_t signalType, int64_t channel);
  std::pair<int32_t, uint32_t> input();
  uint32_t dmaTimeout();
  void setDmaTimeout(uint32_t timeout);
  Window autocrop(bool aspect, uint32_t threshold);
  Acquisition acquisition();
  // Applies the change for later snaps and grabs; refused while grabbing.
  Acquisition setAcquisition(const AcquisitionChange& change);

  Frame snap(Format format);
  // Runs snap() on the board's snap thread; a snap given up earlier is waited for first.
  std::shared_ptr<SnapJob> startSnap(Format format);
  Geometry geometry();

  std::shared_ptr<Grab> startGrab(Format format, size_t depth);
  // After the card came back: starts the SDK's grab again, into the same Grab.
  void restartGrab(const std::shared_ptr<Grab>& grab);
  void stopGrab();
  // The counters of the current or last grab, and the driver's own where it keeps them.
  GrabStats grabStats();
  std::optional<std::vector<uint32_t>> driverGrabStats();

 private:
  enum class Mode { None, Snap, Grab };
  hKORDAL handleLocked() const;
  // check() for this board's requests: a driver request that failed because the card is no
  // longer listed is told as the card's removal.
  void checkCard(uint32_t code, std::string_view what) const;
  bool listed() const;
  template <typename Call>
  auto onCard(Call call) const -> decltype(call());
  void stopGrabLocked();
  CameraConfig currentConfigLocked() const;

  mutable std::mutex mutex_;
  std::optional<kordal::client::Board> board_;
  std::string family_;
  uint32_t slot_ = 0, index_ = 0;
  Mode mode_ = Mode::None;
  Geometry geometry_;
  std::shared_ptr<Grab> grab_;
  bool grabbing_ = false;
  uint64_t snaps_ = 0;

  std::mutex snapThreadMutex_;
  std::thread snapThread_;
};

}  // namespace kpy
