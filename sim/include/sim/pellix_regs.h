// SPDX-License-Identifier: LGPL-2.1-or-later
// The CardBus board's driver protocol: control codes, request records and return codes.
// Fields that carry an address or a handle are 64-bit here (32-bit on the original target);
// every other field keeps its size and order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::pellix {

constexpr uint32_t kCtlCode(uint32_t function, uint32_t method) {
  return (0x22u << 16) | (function << 2) | method;
}
constexpr uint32_t KORDAL_READ_I2C = 0x221C40;
constexpr uint32_t KORDAL_WRITE_I2C = 0x221C44;
constexpr uint32_t KORDAL_PREPARE_SNAP = 0x221C48;
constexpr uint32_t KORDAL_SNAP_FRAME = 0x221C4D;
constexpr uint32_t KORDAL_RESET_CAPTURE = 0x221C50;
constexpr uint32_t KORDAL_PREPARE_GRABBING = 0x221C54;
constexpr uint32_t KORDAL_SET_DMA_TIMEOUT = 0x221C58;
constexpr uint32_t KORDAL_STOP_GRABBING = 0x221C5C;
constexpr uint32_t KORDAL_GET_DMA_TIMEOUT = 0x221C60;
constexpr uint32_t KORDAL_START_GRABBING = 0x221C67;
constexpr uint32_t KORDAL_GET_LAST_ERROR = 0x221C80;
constexpr uint32_t KORDAL_SET_TRIGGER_STATE = 0x221C84;
constexpr uint32_t KORDAL_GET_TRIGGER_STATUS = 0x221C8C;
constexpr uint32_t KORDAL_INIT_CARD = 0x221CC0;
constexpr uint32_t KORDAL_GET_SLOT_NUMBER = 0x221CCC;
constexpr uint32_t KORDAL_GET_SLOT_DESCRIPTION = 0x221CD4;
constexpr uint32_t KORDAL_GET_DRIVER_VERSION = 0x221D00;
constexpr uint32_t KORDAL_GET_CARD_VERSION = 0x221D04;
constexpr uint32_t KORDAL_SET_TIMESTAMP_ARRAY = 0x221D0C;
static_assert(kCtlCode(0x713, 1) == KORDAL_SNAP_FRAME && kCtlCode(0x719, 3) == KORDAL_START_GRABBING);
static_assert(kCtlCode(0x743, 0) == KORDAL_SET_TIMESTAMP_ARRAY);

// Interface class {439F8EDE-E41D-4D14-92A5-2B23946DCADE}, in the system's GUID byte layout.
constexpr uint8_t kInterfaceGuidBytes[16] = {0xDE, 0x8E, 0x9F, 0x43, 0x1D, 0xE4, 0x14, 0x4D,
                                             0x92, 0xA5, 0x2B, 0x23, 0x94, 0x6D, 0xCA, 0xDE};

// A driver failure completes with Win32 error 1359 and one of these in the first output word
// (image requests: fetched with KORDAL_GET_LAST_ERROR).
constexpr uint32_t kWin32DriverFailure = 1359;
constexpr uint32_t kRcOk = 0;
constexpr uint32_t kRcNotPrepared = 21;       // snap or grab before a prepare
constexpr uint32_t kRcBufferTooSmall = 28;    // with Win32 error 87 for the slot description
constexpr uint32_t kRcLostContact = 29;       // grab error: the video signal was lost
constexpr uint32_t kRcCardInUse = 45;         // INIT_CARD: another handle holds the card
constexpr uint32_t kRcBadParameter = 87;      // a size out of range, a bad handle or address
constexpr uint32_t kRcAlreadyGrabbing = 170;  // start while grabbing

constexpr uint32_t kMaxPixelsPerLine = 1024;
constexpr uint32_t kMaxLinesPerField = 320;

#pragma pack(push, 1)
struct Rc {
  uint32_t rc;
};
struct RcValue {
  uint32_t rc, value;
};
struct ReadI2cIn {
  uint32_t subAddress;
};
struct WriteI2cIn {
  uint32_t subAddress, data;
};
struct PrepareSnapIn {
  uint32_t pixelsPerLine, lineCount;  // lines of one field
};
struct PrepareGrabbingIn {
  uint32_t pixelsPerLine, lineCount;
  uint64_t bufferMutex0, bufferMutex1, grabErrorEvent;  // handles, widened
};
struct TriggerStateIn {
  uint32_t first, second, one;
};
struct TriggerStatusOut {
  uint32_t rc, currentStatus, wasRising, wasFalling;
};
struct SlotDescriptionIn {
  uint64_t buffer;  // address of the caller's narrow text buffer, widened
  uint32_t length;  // its size in bytes
};
struct DriverVersionOut {
  uint32_t rc, word1, word2;
};
struct CardVersionOut {
  uint32_t rc, unused, cardVersion;
};
struct TimestampArrayIn {
  uint32_t word1, word2;
};
#pragma pack(pop)

static_assert(sizeof(WriteI2cIn) == 8 && sizeof(PrepareSnapIn) == 8);
static_assert(sizeof(PrepareGrabbingIn) == 32 && offsetof(PrepareGrabbingIn, bufferMutex0) == 8 &&
              offsetof(PrepareGrabbingIn, bufferMutex1) == 16 &&
              offsetof(PrepareGrabbingIn, grabErrorEvent) == 24);
static_assert(sizeof(TriggerStateIn) == 12 && sizeof(TriggerStatusOut) == 16);
static_assert(sizeof(SlotDescriptionIn) == 12 && offsetof(SlotDescriptionIn, length) == 8);
static_assert(sizeof(DriverVersionOut) == 12 && sizeof(CardVersionOut) == 12);

constexpr uint32_t kDriverVersionWord1 = 0x00020004;  // 2.4
constexpr uint32_t kDriverVersionWord2 = 0x00000011;
constexpr uint32_t kCardVersionByte = 0x23;  // board revision 2.3

}  // namespace sim::pellix
