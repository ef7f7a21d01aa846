// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CardList.h"

#include <algorithm>

#include "FlashProtocol.h"
#include "FlashRegisters.h"
#include "KORDAL.h"
#include "SdkDeviceApi.h"
#include "fwimage/app_image.h"
#include "kordal/card_lock.h"

namespace upv {

namespace {

// cbSize covers a 4-byte header and 2-byte units, so 24 gives at most 10 units; a zero unit ends
// the path sooner.
std::u16string pathOf(const KORDAL_DeviceData* data) {
  std::u16string path;
  size_t units = (data->cbSize - 4) / 2;
  for (size_t i = 0; i < units && data->DevicePath[i] != 0; ++i)
    path.push_back(char16_t(data->DevicePath[i]));
  return path;
}

// The region's header (its first 0x40 bytes) and the end its header names: an erase or a run
// cut short leaves the header or the end unwritten. The body's check value is not read here
// (it would cost a read of the whole image); --verify-only compares every word.
void lookAtRegion(CardEntry& entry, hKORDAL board) {
  SdkDeviceApi api;
  FlashProtocol flash(api, board);
  flash.setTimeout(std::chrono::milliseconds(2000));
  std::vector<uint8_t> region(fwimage::kBodyOffset, 0);
  auto read = [&](uint32_t offset, uint8_t* out) {
    uint64_t word = 0;
    if (flash.readWord(kApplicationStart + offset, word) != 0) return false;
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(word >> (8 * i));
    return true;
  };
  for (uint32_t offset = 0; offset < fwimage::kBodyOffset; offset += 8)
    if (!read(offset, region.data() + offset)) {
      entry.regionProblem = "the application region cannot be read";
      return;
    }
  // The header as the validator sees it, with the end it names read in as well.
  uint32_t end = uint32_t(region[fwimage::kCrcOffsetField]) |
                 uint32_t(region[fwimage::kCrcOffsetField + 1]) << 8 |
                 uint32_t(region[fwimage::kCrcOffsetField + 2]) << 16 |
                 uint32_t(region[fwimage::kCrcOffsetField + 3]) << 24;
  if (end >= fwimage::kBodyOffset && size_t(end) + 5 <= fwimage::kRegionSize) {
    uint32_t first = end & ~7u;
    region.resize(size_t(end) + 16, 0xFF);
    for (uint32_t offset = first; offset < end + 5; offset += 8)
      if (!read(offset, region.data() + offset)) {
        entry.regionProblem = "the application region cannot be read";
        return;
      }
  }
  fwimage::ImageInfo info = fwimage::inspectApplicationImage(region.data(), region.size());
  // Only the check value may fail here, as the body between was not read.
  if (info.valid || info.fault == fwimage::ImageFault::CheckValue) {
    uint8_t* p = region.data() + fwimage::kRevisionOffset;
    entry.regionRevision = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  } else {
    entry.regionProblem = fwimage::describeFault(info.fault);
  }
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
  if (ok) lookAtRegion(entry, board);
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
    // Any status but OK ends the walk, keeping the entries gathered so far.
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
