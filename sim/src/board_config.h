// SPDX-License-Identifier: LGPL-2.1-or-later
// Configuration of the simulated boards, read from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash_controller.h"
#include "sim/control.h"

namespace sim {

struct FaultConfig {
  bool stuckBusy = false;
  uint32_t statusAtCommand = 0;  // 0: none
  uint8_t status = 0;
  bool flip = false;
  uint32_t flipAddress = 0;
  unsigned flipBit = 0;
  bool registerError = false;
  uint32_t registerAfter = 0, registerWin32 = 0, registerResult = 0, registerCount = 1;
  bool removeAfter = false;
  uint32_t removeRequests = 0, reinsertMs = UINT32_MAX;
  uint32_t openError = 0;
  bool rejectDevintGuid = false;
  bool emptyDescription = false;
  bool claimed = false;
  uint32_t grabErrorCode = 0, grabErrorFrames = 0;
  uint32_t dmaStatus = 0, dmaStatusFrames = 0;
  uint64_t randomSeed = 0;
  uint32_t randomPerMillion = 0;
};

struct BoardConfig {
  Family family = Family::Lumora;
  Edition edition = Edition::Regular;
  uint32_t slot = 1;
  std::u16string description;
  bool active = true;
  InitialFirmware firmware = InitialFirmware::Application;
  uint32_t revision = 0x00010007;
  uint32_t factoryRevision = 0x00000100;
  VideoInput input = VideoInput::Pal;
  Borders borders{32, 32, 16, 16};
  uint16_t noSignalInputs = 0;              // bit n: input selection n carries no signal
  std::optional<uint32_t> frameIntervalUs;  // empty: the standard's frame rate
  FlashTiming timing;
  uint32_t resetMs = 100;  // time the card is off the bus during a reset
  FaultConfig faults;
};

constexpr size_t kMaxBoards = 16;

struct ParsedConfig {
  std::vector<BoardConfig> boards;
  uint64_t crashAtRequest = 0;  // the process ends as by SIGKILL at this driver request; 0: never
  std::string error;            // empty on success
};

// `source` names the text in error messages (a file path, or "configure()").
ParsedConfig parseConfig(const std::string& text, const std::string& source);
std::string formatRevision(uint32_t revision);
std::u16string defaultDescription(Family family, uint32_t slot);

}  // namespace sim
