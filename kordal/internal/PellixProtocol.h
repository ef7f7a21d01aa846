// SPDX-License-Identifier: LGPL-2.1-or-later
// The CardBus driver's requests: control codes and request layouts. Fields that carry an
// address or a handle are 64-bit on this build (32-bit on the original target).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace pellix {

inline constexpr DWORD KORDAL_READ_I2C = 0x221C40;
inline constexpr DWORD KORDAL_WRITE_I2C = 0x221C44;
inline constexpr DWORD KORDAL_PREPARE_SNAP = 0x221C48;
inline constexpr DWORD KORDAL_SNAP_FRAME = 0x221C4D;
inline constexpr DWORD KORDAL_RESET_CAPTURE = 0x221C50;
inline constexpr DWORD KORDAL_PREPARE_GRABBING = 0x221C54;
inline constexpr DWORD KORDAL_SET_DMA_TIMEOUT = 0x221C58;
inline constexpr DWORD KORDAL_STOP_GRABBING = 0x221C5C;
inline constexpr DWORD KORDAL_GET_DMA_TIMEOUT = 0x221C60;
inline constexpr DWORD KORDAL_START_GRABBING = 0x221C67;
inline constexpr DWORD KORDAL_GET_LAST_ERROR = 0x221C80;
inline constexpr DWORD KORDAL_SET_TRIGGER_STATE = 0x221C84;
inline constexpr DWORD KORDAL_GET_TRIGGER_STATUS = 0x221C8C;
inline constexpr DWORD KORDAL_INIT_CARD = 0x221CC0;
inline constexpr DWORD KORDAL_GET_SLOT_NUMBER = 0x221CCC;
inline constexpr DWORD KORDAL_GET_SLOT_DESCRIPTION = 0x221CD4;
inline constexpr DWORD KORDAL_GET_DRIVER_VERSION = 0x221D00;
inline constexpr DWORD KORDAL_GET_CARD_VERSION = 0x221D04;
inline constexpr DWORD KORDAL_SET_TIMESTAMP_ARRAY = 0x221D0C;
static_assert(KORDAL_SNAP_FRAME == CTL_CODE(0x22, 0x713, METHOD_IN_DIRECT, FILE_ANY_ACCESS));
static_assert(KORDAL_START_GRABBING == CTL_CODE(0x22, 0x719, METHOD_NEITHER, FILE_ANY_ACCESS));

// Return codes the SDK tells apart.
inline constexpr uint32_t kRcBufferTooSmall = 28;
inline constexpr uint32_t kRcLostContact = 29;
inline constexpr uint32_t kRcCardInUse = 45;

#pragma pack(push, 1)
struct PrepareGrabbingIn {
  uint32_t pixelsPerLine;
  uint32_t lineCount;
  uint64_t bufferMutex0;
  uint64_t bufferMutex1;
  uint64_t grabErrorEvent;
};
struct SlotDescriptionIn {
  uint64_t buffer;  // address of the caller's narrow text buffer
  uint32_t length;  // its size in bytes
};
#pragma pack(pop)
static_assert(sizeof(PrepareGrabbingIn) == 32 && offsetof(PrepareGrabbingIn, bufferMutex0) == 8 &&
              offsetof(PrepareGrabbingIn, grabErrorEvent) == 24);
static_assert(sizeof(SlotDescriptionIn) == 12 && offsetof(SlotDescriptionIn, length) == 8);

// How a request ended: success, the driver's own failure (1359 with a return code) or a
// system failure.
enum class Outcome { Ok, DriverFailure, SystemFailure };

}  // namespace pellix
