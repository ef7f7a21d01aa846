// SPDX-License-Identifier: LGPL-2.1-or-later
// The card's register window as the upgrade drives it: registers, flash commands, status, layout.
#pragma once

#include <cstdint>

namespace upv {

constexpr uint32_t CARD_VERSION_REG = 0x08;
constexpr uint32_t FLASH_CMD_REG = 0xF0;
constexpr uint32_t FLASH_DATA_REG = 0xF8;

constexpr uint64_t kCardVersionFlatBit = 1ull << 32;

// Command numbers stand in bits 24-31 of the low half, a flash address in bits 0-23.
constexpr uint32_t kCmdEraseSector = 0x01000000;
constexpr uint32_t kCmdLoadData = 0x02000000;
constexpr uint32_t kCmdProgramPage = 0x03000000;
constexpr uint32_t kCmdReadWord = 0x04000000;
constexpr uint32_t kCmdAddressMask = 0x00FFFFFF;
constexpr uint32_t kResetHigh = 0xA5000000;

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusIllegalErase = 0x02;
constexpr uint8_t kStatusIllegalWrite = 0x04;

constexpr uint32_t kApplicationStart = 0x400000;
constexpr uint32_t kApplicationSize = 0x400000;
constexpr int kSectorCount = 64;
constexpr uint32_t kSectorSize = 0x10000;
constexpr int kPagesPerSector = 256;
constexpr uint32_t kPageSize = 256;
constexpr int kWordsPerPage = 32;
constexpr uint32_t kApplicationWords = kApplicationSize / 8;
static_assert(kSectorCount * kSectorSize == kApplicationSize);
static_assert(kPagesPerSector * kPageSize == kSectorSize && kWordsPerPage * 8 == kPageSize);

// Stage results of our own beside the SDK's codes.
constexpr uint32_t kResultIllegalErase = 11111;
constexpr uint32_t kResultIllegalWrite = 11112;
constexpr uint32_t kResultFlashTimeout = 11113;
constexpr uint32_t kResultCardNotBack = 11114;
constexpr uint32_t kResultWrongFirmware = 11115;
constexpr uint32_t kResultCompareError = 255;
constexpr uint32_t kResultStopped = 11116;  // a read-back the front end stopped

}  // namespace upv
