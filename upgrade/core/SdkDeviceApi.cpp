// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SdkDeviceApi.h"

#include <vector>

#include "KORDAL.h"
#include "Texts.h"
#include "platform/win32.h"

namespace upv {

// KORDAL_Init's own steps (the first enumerated board that initialises, lastError as it left
// it), done here so that the opened board's device path and slot are known. With a slot
// chosen only that slot's board is looked at, and it must be a Lumora card.
BoardHandle SdkDeviceApi::init() {
  opened_ = nullptr;
  devicePath_.clear();
  description_.clear();
  initProblem_.clear();
  slot_ = 0;
  hDevEnum enumeration = KORDAL_EnumInit();
  if (enumeration == nullptr) {
    initError_ = KORDAL_GetLastError();
    return nullptr;
  }
  bool slotSeen = false;
  for (;;) {
    EnumRecord record{};
    record.cbSize = sizeof record;
    if (KORDAL_EnumNext(enumeration, &record) != KORDAL_ERR_OK) break;
    if (wantedSlot_ != 0) {
      if (record.slotNumber != wantedSlot_) continue;
      slotSeen = true;
      if (KORDAL_GetDeviceTypeEx(record.pDeviceData) != KORDAL_FAMILY_LUMORA) {
        initProblem_ = formatAscii("ERROR!!! The board in slot %u is a Pellix card, not a Lumora card",
                                   unsigned(wantedSlot_));
        break;
      }
    }
    if (BoardHandle board = KORDAL_InitByHandle(record.pDeviceData); board != nullptr) {
      opened_ = board;
      slot_ = record.slotNumber;
      if (record.slotDescription != nullptr) description_ = record.slotDescription;
      const uint16_t* path = record.pDeviceData->DevicePath;
      size_t units = (record.pDeviceData->cbSize - 4) / 2;
      for (size_t i = 0; i < units && path[i] != 0; ++i) devicePath_.push_back(char16_t(path[i]));
      break;
    }
  }
  initError_ = KORDAL_GetLastError();
  KORDAL_EnumClose(enumeration);
  if (wantedSlot_ != 0 && !slotSeen)
    initProblem_ = formatAscii("ERROR!!! There is no board in slot %u (see 'upvantis-cli --list')",
                               unsigned(wantedSlot_));
  return opened_;
}

std::string SdkDeviceApi::description(BoardHandle board) const {
  return board == opened_ ? description_ : std::string();
}
uint32_t SdkDeviceApi::lastError() const {
  return opened_ == nullptr ? initError_ : KORDAL_GetLastError();
}
// A device-interface record for the path (cbSize, then the terminated UTF-16 path).
BoardHandle SdkDeviceApi::open(const std::u16string& devicePath) {
  std::vector<uint32_t> storage((4 + 2 * (devicePath.size() + 1) + 3) / 4 + 1, 0);
  auto* record = reinterpret_cast<KORDAL_DeviceData*>(storage.data());
  record->cbSize = uint32_t(4 + 2 * (devicePath.size() + 1));
  for (size_t i = 0; i < devicePath.size(); ++i) record->DevicePath[i] = uint16_t(devicePath[i]);
  return KORDAL_InitByHandle(record);
}

std::u16string SdkDeviceApi::devicePath(BoardHandle board) const {
  return board == opened_ ? devicePath_ : std::u16string();
}
uint32_t SdkDeviceApi::slot(BoardHandle board) const {
  return board == opened_ ? slot_ : 0;
}

// A failed request leaves its system error on the calling thread.
uint32_t SdkDeviceApi::note(uint32_t rc) {
  systemError_ = rc == 0 ? 0 : GetLastError();
  return rc;
}
SdkDeviceApi::~SdkDeviceApi() {
  if (addedEvent_ != nullptr) CloseHandle(addedEvent_);
}

// The arrival event the driver sets when a card comes on the bus (and resets when one
// leaves), as the SDK's board objects wait on it; without it, a plain sleep.
bool SdkDeviceApi::waitForArrival(std::chrono::milliseconds upTo) {
  if (addedEvent_ == nullptr) addedEvent_ = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Lumora_Added_Event");
  if (addedEvent_ == nullptr) return DeviceApi::waitForArrival(upTo);
  return WaitForSingleObject(addedEvent_, DWORD(upTo.count())) == WAIT_OBJECT_0;
}

uint32_t SdkDeviceApi::done(BoardHandle board) {
  return KORDAL_Done(board);
}
uint32_t SdkDeviceApi::enableMemoryAccess(BoardHandle board) {
  return KORDAL_EnableMemoryAccess(board);
}
uint32_t SdkDeviceApi::disableMemoryAccess(BoardHandle board) {
  return KORDAL_DisableMemoryAccess(board);
}

// Only the third output of GetVersions, as the preparation asks for it.
uint32_t SdkDeviceApi::getFirmwareRevision(BoardHandle board, uint32_t* revision) {
  return KORDAL_GetVersions(board, nullptr, nullptr, revision, nullptr);
}

uint32_t SdkDeviceApi::getFirmwareImageId(BoardHandle board, uint32_t* imageId) {
  return KORDAL_GetFirmwareImageID(board, imageId);
}

uint32_t SdkDeviceApi::readConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh,
                                  uint64_t* value) {
  return note(noexp_KORDAL_ReadConf64(board, addressLow, addressHigh, value));
}

uint32_t SdkDeviceApi::writeConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh,
                                   uint32_t valueLow, uint32_t valueHigh) {
  return note(noexp_KORDAL_WriteConf64(board, addressLow, addressHigh, valueLow, valueHigh));
}

}  // namespace upv
