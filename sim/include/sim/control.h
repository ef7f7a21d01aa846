// SPDX-License-Identifier: LGPL-2.1-or-later
// Test and tool control of the simulated boards: configuration, flash, faults, video, hot-plug.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class BoardModel;

enum class Family { Lumora, Pellix };
enum class Edition { Regular, Flat };
enum class VideoInput { Pal, Ntsc, None };
// What the card loads at start: a valid application image, else the factory image.
enum class RunningImage { Application, Factory };
// The application region a board gets when it has no saved state.
enum class InitialFirmware { Application, Factory, Blank };

struct FirmwareInfo {
  RunningImage running = RunningImage::Factory;
  uint32_t revision = 0;  // bytes from most to least significant: the dotted revision
  uint32_t imageId = 0;   // 10 application, 15 factory
  Edition edition = Edition::Regular;
  bool applicationValid = false;  // the application region holds a complete, valid image
  uint32_t applicationRevision = 0;
  uint32_t applicationEnd = 0;          // offset of the end marker when valid
  uint32_t applicationErasedBytes = 0;  // bytes of 0xFF in the application region
};

struct Borders {
  uint32_t left = 0, right = 0, top = 0, bottom = 0;  // in picture pixels and rows
};

// Called for every register-window access (after it is answered): isWrite, address, value
// (the value written, or the value returned by a read). Runs on the requesting thread with
// the card's lock held: it must not call back into the same board.
using RegisterObserver = std::function<void(bool isWrite, uint64_t address, uint64_t value)>;

// One configured board. A cheap handle; it stays usable after the board list is replaced
// (it then no longer reaches any device path). All members are thread-safe.
class Board {
 public:
  Board() = default;
  explicit Board(std::shared_ptr<BoardModel> model) : model_(std::move(model)) {}
  bool isValid() const { return model_ != nullptr; }

  Family family() const;
  std::u16string devicePath() const;
  std::string id() const;  // stable key of the saved state, e.g. "lumora-slot1"
  uint32_t slot() const;
  Edition edition() const;

  // Raw flash bytes (8 MiB); writes bypass the controller's rules and protection.
  std::vector<uint8_t> readFlash(uint32_t offset, uint32_t size) const;
  void writeFlash(uint32_t offset, const void* data, size_t size);
  void fillFlash(uint32_t offset, uint32_t size, uint8_t value);
  FirmwareInfo firmware() const;
  // As the reset command: restart the card, pick its firmware, signal removal and arrival.
  void resetCard();
  // Back to the configured initial firmware (flash rebuilt, card restarted without events).
  void restoreInitialFirmware();
  bool saveState();  // false when the state file could not be written

  void setRegisterObserver(RegisterObserver observer);  // empty function removes it
  // Status reads that report busy after each flash command, and a busy time per command
  // kind in microseconds (erase, program; other commands use `otherUs`).
  void setFlashTiming(uint32_t busyPolls, uint32_t eraseUs = 0, uint32_t programUs = 0, uint32_t otherUs = 0);

  // Faults. Counts start at the call. Every injected fault is cleared by clearFaults().
  void setStatusStuckBusy(bool stuck);
  // The k-th flash command from now (1 = the next one) is not executed and leaves `status`.
  void injectStatusAtCommand(uint32_t k, uint8_t status);
  // Reading back the word at `flashAddress` (8-aligned) returns it with `bit` inverted.
  void flipReadBit(uint32_t flashAddress, unsigned bit);
  // The register request after `n` more register requests fails `count` times (0 = for
  // ever) with the Win32 error, or completes with the driver result code when error is 0.
  void failRegisterRequest(uint32_t n, uint32_t win32Error, uint32_t resultCode = 0, uint32_t count = 1);
  // After `n` more requests of any kind the card leaves the bus; it comes back after
  // `reinsertMs` (UINT32_MAX: never, until insert()).
  void removeAfterRequests(uint32_t n, uint32_t reinsertMs);
  void remove();
  void insert();
  bool present() const;
  void setOpenError(uint32_t win32Error);  // 0: opens normally
  void setActive(bool active);
  void setRejectDevintGuid(bool reject);
  void setSlotDescription(const std::u16string& text);
  void setClaimedElsewhere(bool claimed);  // Pellix: another program holds the card (45)
  // Pellix: the next `frames` grabbed frames report grab error `code` (29: lost contact).
  void injectGrabError(uint32_t code, uint32_t frames = 1);
  // Lumora: the next `frames` DMA frames carry `dmaStatus` (non-zero) in their descriptor;
  // their buffers are still filled, locked and freed as usual.
  void injectDmaStatus(uint32_t dmaStatus, uint32_t frames = 1);
  // Random register-request faults at `perMillion` per request, reproducible from `seed`.
  void setRandomFaults(uint64_t seed, uint32_t perMillion);
  void clearFaults();

  // Video.
  void setVideoInput(VideoInput input);
  void setBorders(const Borders& borders);
  // Input selections (bits 0-3 of decoder register 02) without a signal: bit n for input n.
  void setNoSignalInputs(uint16_t mask);
  void setFrameIntervalUs(uint32_t us);  // 0: a frame whenever one is asked for
  uint64_t frameCounter() const;         // frames produced so far
  void setTriggerInput(bool level);
  uint8_t decoderRegister(uint8_t reg) const;

  uint64_t requestCount() const;  // requests that reached the driver
  uint32_t openHandles() const;

  const std::shared_ptr<BoardModel>& model() const { return model_; }

 private:
  std::shared_ptr<BoardModel> model_;
};

// Replaces every board with those of a JSON configuration text (the format of the
// configuration file). Returns "" on success, else the error text; on error no board remains.
std::string configure(const std::string& json);
// The configuration the library loads by itself: KORDAL_SIM_CONFIG, the user's file, or the
// built-in single Lumora card. Returns "" or the error text.
std::string configureDefault();
// The built-in default configuration and a commented example, as JSON texts.
std::string defaultConfigJson();
std::string exampleConfigJson();
// Where board state is saved. An empty text restores the default (KORDAL_SIM_STATE_DIR,
// $XDG_STATE_HOME/kordal/sim, ~/.local/state/kordal/sim). Takes effect at the next configure.
void setStateDir(const std::string& dir);
std::string stateDir();
// Turns saving and loading of board state off (true) or on; tests that want no files.
void setPersistence(bool enabled);

size_t boardCount();
Board board(size_t index);  // invalid Board when out of range
std::vector<Board> boards();

// Messages of the simulator (configuration errors, driver misuse); kept for tests, also
// written to stderr unless quiet.
std::vector<std::string> takeMessages();
void setQuiet(bool quiet);
// What is wrong with the current board list: the configuration's error, a damaged state file
// set aside, a board that did not start because its state cannot be read or written. Empty
// when all is well.
std::vector<std::string> problems();

}  // namespace sim
