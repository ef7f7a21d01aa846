#include "CardList.h"

#include <algorithm>

#include "FlashRegisters.h"
#include "KORDAL.h"
#include "kordal/card_lock.h"

namespace upv {

namespace {

std::u16string pathOf(const KORDAL_DeviceData* data) {
  std::u16string path;
  size_t units = (data->cbSize - 4) / 2;
  for (size_t i = 0; i < units && data->DevicePath[i] != 0; ++i)
    path.push_back(char16_t(data->DevicePath[i]));
  return path;
}

void query(CardEntry& entry, KORDAL_DeviceData* data) {
  // Held shared while the card is open, so that no upgrade starts under the query and none
  // running has its register access switched off by it.
  using kordal::client::CardLock;
  CardLock lock;
  if (CardLock::Status status = lock.acquire(entry.devicePath, CardLock::Mode::Shared);
      status != CardLock::Status::Held) {
    entry.beingUpgraded = status == CardLock::Status::Busy;
    entry.holderPid = lock.holder().pid;
    entry.problem = status == CardLock::Status::Busy ? "being upgraded by " + lock.holder().text()
                                                     : "not queried: " + lock.error();
    return;
  }
  hKORDAL board = KORDAL_InitByHandle(data);
  if (board == nullptr) {
    entry.problem = "does not open: error code " + std::to_string(KORDAL_GetLastError());
    return;
  }
  KORDAL_EnableMemoryAccess(board);
  uint64_t version = 0;
  bool ok = KORDAL_GetVersions(board, nullptr, nullptr, &entry.revision, nullptr) == 0 &&
            KORDAL_GetFirmwareImageID(board, &entry.imageId) == 0 &&
            noexp_KORDAL_ReadConf64(board, CARD_VERSION_REG, 0, &version) == 0;
  KORDAL_DisableMemoryAccess(board);
  KORDAL_Done(board);
  entry.flat = (version & kCardVersionFlatBit) != 0;
  entry.queried = ok;
  if (!ok) entry.problem = "cannot be queried";
}

}  // namespace

std::vector<CardEntry> listCards() {
  std::vector<CardEntry> cards;
  hDevEnum enumeration = KORDAL_EnumInit();
  if (enumeration == nullptr) return cards;
  for (;;) {
    EnumRecord record{};
    record.cbSize = sizeof record;
    if (KORDAL_EnumNext(enumeration, &record) != KORDAL_ERR_OK) break;
    CardEntry entry;
    entry.slot = record.slotNumber;
    if (record.slotDescription != nullptr) entry.description = record.slotDescription;
    entry.devicePath = pathOf(record.pDeviceData);
    entry.lumora = KORDAL_GetDeviceTypeEx(record.pDeviceData) == KORDAL_FAMILY_LUMORA;
    if (entry.lumora) query(entry, record.pDeviceData);
    cards.push_back(std::move(entry));
  }
  KORDAL_EnumClose(enumeration);
  std::stable_sort(cards.begin(), cards.end(),
                   [](const CardEntry& a, const CardEntry& b) { return a.slot < b.slot; });
  return cards;
}

}  // namespace upv
