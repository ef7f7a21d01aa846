// SPDX-License-Identifier: LGPL-2.1-or-later
// The PCI-Express board's driver protocol: control codes, request records, register window,
// flash controller and the driver's result codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::lumora {

// Control codes: device type 0xCE32, any access; method in bits 0-1.
constexpr uint32_t kCtlCode(uint32_t function, uint32_t method) {
  return (0xCE32u << 16) | (function << 2) | method;
}
constexpr uint32_t LUMORACTL_WRITE_MEMORY = 0xCE322004;
constexpr uint32_t LUMORACTL_READ_MEMORY = 0xCE322008;
constexpr uint32_t LUMORACTL_GET_HANDLE = 0xCE322040;
constexpr uint32_t LUMORACTL_OPEN_CARD = 0xCE322044;
constexpr uint32_t LUMORACTL_GET_SLOT_INFO = 0xCE32204C;
constexpr uint32_t LUMORACTL_GET_DEVINT_GUID = 0xCE322050;
constexpr uint32_t LUMORACTL_GET_VERSIONS = 0xCE322054;
constexpr uint32_t LUMORACTL_GET_ACCESS_MASK = 0xCE32205C;
constexpr uint32_t LUMORACTL_SET_ACCESS_MASK = 0xCE322060;
constexpr uint32_t LUMORACTL_GET_STATISTICS = 0xCE3220C4;
constexpr uint32_t LUMORACTL_LOAD_LOG_OPTIONS = 0xCE3220C8;
constexpr uint32_t LUMORACTL_FLUSH_LOG = 0xCE3220CC;
constexpr uint32_t LUMORACTL_READ_I2C = 0xCE322100;
constexpr uint32_t LUMORACTL_WRITE_I2C = 0xCE322104;
constexpr uint32_t LUMORACTL_COLOR_CONV_SET = 0xCE32210C;
constexpr uint32_t LUMORACTL_COLOR_CONV_GET = 0xCE322110;
constexpr uint32_t LUMORACTL_SET_RGB_LUT = 0xCE322114;
constexpr uint32_t LUMORACTL_GET_RGB_LUT = 0xCE322118;
constexpr uint32_t LUMORACTL_SET_ENABLE_LUT = 0xCE32211C;
constexpr uint32_t LUMORACTL_GET_ENABLE_LUT = 0xCE322120;
constexpr uint32_t LUMORACTL_SET_TRIGGER_STATE = 0xCE322180;
constexpr uint32_t LUMORACTL_GET_TRIGGER_STATUS = 0xCE32218C;
constexpr uint32_t LUMORACTL_DMA_PREPARE_GRABBING = 0xCE322600;
constexpr uint32_t LUMORACTL_DMA_QUEUE_BUFFER = 0xCE322606;
constexpr uint32_t LUMORACTL_DMA_SET_DESCRIPTORS = 0xCE32260E;
constexpr uint32_t LUMORACTL_DMA_START_GRABBING = 0xCE322614;
constexpr uint32_t LUMORACTL_DMA_STOP_GRABBING = 0xCE322618;
constexpr uint32_t BRIXCTL_DMA_SNAP_IMAGE = 0xCE32261E;
constexpr uint32_t LUMORACTL_DMA_RESET_CAPTURE = 0xCE322624;
constexpr uint32_t LUMORACTL_DMA_GET_SNAP_TIMEOUT = 0xCE32262C;
constexpr uint32_t LUMORACTL_DMA_LOCK_BUFFER = 0xCE322630;
constexpr uint32_t LUMORACTL_DMA_FREE_BUFFER = 0xCE322634;
static_assert(kCtlCode(0x801, 0) == LUMORACTL_WRITE_MEMORY);
static_assert(kCtlCode(0x987, 2) == BRIXCTL_DMA_SNAP_IMAGE);
static_assert(kCtlCode(0x98D, 0) == LUMORACTL_DMA_FREE_BUFFER);

// Interface class {95FBBB93-10F7-40EF-B743-4007DFC17D64}, in the system's GUID byte layout.
constexpr uint8_t kInterfaceGuidBytes[16] = {0x93, 0xBB, 0xFB, 0x95, 0xF7, 0x10, 0xEF, 0x40,
                                             0xB7, 0x43, 0x40, 0x07, 0xDF, 0xC1, 0x7D, 0x64};

// Driver result words (first word of every reply through the request header).
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultBadHeader = 0xE0000001;     // header byte 0 not 0
constexpr uint32_t kResultBadHandle = 0xE0000002;     // card handle is not this open's
constexpr uint32_t kResultAccessDenied = 0xE0000005;  // register window while mask bit 31 clear
constexpr uint32_t kResultBadAddress = 0xE0000006;    // register outside the window or misaligned
constexpr uint32_t kResultBadParameter = 0xE0000057;  // a field out of range
constexpr uint32_t kResultNotPrepared = 0xE0000015;   // DMA request before prepare grabbing
constexpr uint32_t kResultBusy = 0xE00000AA;          // open card while one is already pending
constexpr uint32_t kResultNotOpen = 0xE0000010;       // DMA request before open card
// DMA status of a lock answered while not grabbing, and the default of the injected fault.
constexpr uint32_t kDmaStatusAborted = 0xC0000120;
constexpr uint32_t kDmaStatusDataError = 0xC000009C;

constexpr uint32_t kAccessMaskRegisters = 0x80000000u;  // bit 31: register window enabled
constexpr uint32_t kAccessMaskCapture = 0x00000100u;    // bit 8: set by the SDK's prepare

#pragma pack(push, 1)
struct RequestHeader {
  uint8_t zero;
  uint32_t cardHandle;
};
struct WriteMemoryIn {
  RequestHeader header;
  uint32_t addressLow, addressHigh, valueLow, valueHigh;
};
struct ReadMemoryIn {
  RequestHeader header;
  uint32_t addressLow, addressHigh;
};
struct ReadMemoryOut {
  uint32_t result, valueLow, valueHigh;
};
struct HandleOut {
  uint32_t result, cardHandle;
};
struct SlotInfoOut {
  uint32_t result, slotNumber;
  char16_t description[256];
};
struct DevintGuidOut {
  uint32_t result;
  uint8_t guid[16];
};
struct VersionsOut {
  uint32_t result;
  uint32_t imageId;        // 4
  uint32_t revision;       // 8
  uint32_t driverWord2Hi;  // 12: high 16 bits of the second driver word
  uint32_t driverWord1Lo;  // 16
  uint32_t driverWord1Hi;  // 20
  uint32_t driverWord2Lo;  // 24
};
struct MaskOut {
  uint32_t result, mask;
};
struct SetMaskIn {
  RequestHeader header;
  uint32_t mask;
};
// Counters of the capture engine; the SDK reads the words at 56, 64, 48, 28 and 32.
struct StatisticsOut {
  uint32_t result;
  uint32_t snapsRequested;   // 4
  uint32_t snapsCompleted;   // 8
  uint32_t buffersQueued;    // 12
  uint32_t locksRequested;   // 16
  uint32_t freesReceived;    // 20
  uint32_t grabStarts;       // 24
  uint32_t framesCaptured;   // 28
  uint32_t framesDropped;    // 32
  uint32_t reserved36[3];    // 36
  uint32_t framesDelivered;  // 48
  uint32_t reserved52;       // 52
  uint32_t fieldsCaptured;   // 56
  uint32_t reserved60;       // 60
  uint32_t dmaErrors;        // 64
  uint32_t reserved68[3];    // 68
};
struct ReadI2cIn {
  RequestHeader header;
  uint8_t reg;
};
struct ReadI2cOut {
  uint32_t result;
  uint8_t value, unused;
};
struct WriteI2cIn {
  RequestHeader header;
  uint8_t reg;
  uint16_t value;
};
struct ColorConvSetIn {
  RequestHeader header;
  uint8_t csc[53];
};
struct ColorConvGetOut {
  uint32_t result;
  uint8_t csc[53];
};
struct SetLutIn {
  RequestHeader header;
  uint8_t lut[1024];
};
struct GetLutOut {
  uint32_t result;
  uint8_t lut[1024];
};
struct FlagIn {
  RequestHeader header;
  uint8_t flag;
};
struct FlagOut {
  uint32_t result;
  uint8_t flag;
};
struct TriggerStateIn {
  RequestHeader header;
  uint8_t flag1, flag2, zero;
};
struct TriggerStatusOut {
  uint32_t result, currentStatus;
  uint8_t wasRising, wasFalling;
};
struct PrepareGrabbingIn {
  RequestHeader header;
  uint8_t pixelFormat, formatOption;
  uint32_t pixelsPerLine, lineCount;
};
struct FrameSizeOut {
  uint32_t result, frameSize;
};
struct WordIn {
  RequestHeader header;
  uint32_t value;
};
struct ResultOut {
  uint32_t result;
};
struct WordOut {
  uint32_t result, value;
};
struct FrameDescriptor {
  uint32_t descriptor0;  // frame number
  uint32_t descriptor1;  // capture time, milliseconds since grabbing started
  uint32_t dmaStatus;    // 0 good
  uint64_t bufferAddress;
  uint8_t reserved[13];
  uint32_t bufferId;  // index of the buffer in the queued set
};
struct LockBufferOut {
  uint32_t result;
  FrameDescriptor descriptor;
};
#pragma pack(pop)

static_assert(sizeof(RequestHeader) == 5 && offsetof(RequestHeader, cardHandle) == 1);
static_assert(sizeof(WriteMemoryIn) == 21 && offsetof(WriteMemoryIn, valueHigh) == 17);
static_assert(sizeof(ReadMemoryIn) == 13 && sizeof(ReadMemoryOut) == 12);
static_assert(sizeof(HandleOut) == 8);
static_assert(sizeof(SlotInfoOut) == 520 && offsetof(SlotInfoOut, description) == 8);
static_assert(sizeof(DevintGuidOut) == 20);
static_assert(sizeof(VersionsOut) == 28 && offsetof(VersionsOut, driverWord2Lo) == 24);
static_assert(sizeof(MaskOut) == 8 && sizeof(SetMaskIn) == 9);
static_assert(sizeof(StatisticsOut) == 80 && offsetof(StatisticsOut, framesCaptured) == 28 &&
              offsetof(StatisticsOut, framesDropped) == 32 &&
              offsetof(StatisticsOut, framesDelivered) == 48 &&
              offsetof(StatisticsOut, fieldsCaptured) == 56 && offsetof(StatisticsOut, dmaErrors) == 64);
static_assert(sizeof(ReadI2cIn) == 6 && sizeof(ReadI2cOut) == 6);
static_assert(sizeof(WriteI2cIn) == 8 && offsetof(WriteI2cIn, value) == 6);
static_assert(sizeof(ColorConvSetIn) == 58 && sizeof(ColorConvGetOut) == 57);
static_assert(sizeof(SetLutIn) == 1029 && sizeof(GetLutOut) == 1028);
static_assert(sizeof(FlagIn) == 6 && sizeof(FlagOut) == 5);
static_assert(sizeof(TriggerStateIn) == 8 && sizeof(TriggerStatusOut) == 10);
static_assert(sizeof(PrepareGrabbingIn) == 15 && offsetof(PrepareGrabbingIn, lineCount) == 11);
static_assert(sizeof(FrameSizeOut) == 8 && sizeof(WordIn) == 9 && sizeof(WordOut) == 8);
static_assert(sizeof(FrameDescriptor) == 37 && offsetof(FrameDescriptor, dmaStatus) == 8 &&
              offsetof(FrameDescriptor, bufferAddress) == 12 && offsetof(FrameDescriptor, reserved) == 20 &&
              offsetof(FrameDescriptor, bufferId) == 33);
static_assert(sizeof(LockBufferOut) == 41);

// Register window: 64-bit registers at 8-aligned byte addresses below kWindowSize.
constexpr uint64_t kWindowSize = 0x1000;
constexpr uint64_t CARD_ID_REG = 0x00;       // read-only, kCardId
constexpr uint64_t CARD_VERSION_REG = 0x08;  // read-only; bit 32: flat edition
constexpr uint64_t SCRATCH_REG = 0x10;       // read-write, no effect
constexpr uint64_t FLASH_CMD_REG = 0xF0;     // write: command; read: status in bits 32-39
constexpr uint64_t FLASH_DATA_REG = 0xF8;    // write: data latch; read: word of the last read
constexpr uint64_t kCardId = 0x4C554D4F52410001ull;
constexpr uint64_t kCardVersionLow = 0x00020003;  // board revision 2.3
constexpr uint64_t kCardVersionFlatBit = 1ull << 32;

// Flash controller.
constexpr uint32_t kCmdErase = 0x01, kCmdLoad = 0x02, kCmdProgram = 0x03, kCmdRead = 0x04;
constexpr uint64_t kResetCommand = 0xA500000000000000ull;
constexpr uint8_t kStatusReady = 0x00;
constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusIllegalErase = 0x02;
constexpr uint8_t kStatusIllegalWrite = 0x04;
constexpr uint8_t kStatusIllegalCommand = 0x08;  // unknown command or read outside the flash
constexpr uint32_t kFlashSize = 8u << 20;
constexpr uint32_t kSectorSize = 0x10000;
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kPageWords = 32;
constexpr uint32_t kProtectedEnd = 0x400000;  // factory region 0x000000-0x3FFFFF
constexpr uint32_t kApplicationStart = 0x400000;
constexpr uint32_t kApplicationSize = 0x400000;

constexpr uint32_t kDriverVersionWord1 = 0x00030001;  // 3.1
constexpr uint32_t kDriverVersionWord2 = 0x00000007;  // build 7

}  // namespace sim::lumora
