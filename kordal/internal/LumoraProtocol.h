// SPDX-License-Identifier: LGPL-2.1-or-later
// The PCI-Express driver's requests: control codes, the request header and reply layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace lumora {

// Defines the binary contract with the PCI-Express driver: a control code selects the operation
// and packed structures fix the bytes that travel with it. CLumoraGrabber::IOCtl writes a
// RequestHeader at the start of the input, so a request layout has to leave its first five bytes
// for it. FrameDescriptor is the entry type of the board's DMA descriptor table. The
// static_asserts stop the build when a layout or one of two sample codes drifts.
inline constexpr DWORD LUMORACTL_WRITE_MEMORY = 0xCE322004;
inline constexpr DWORD LUMORACTL_READ_MEMORY = 0xCE322008;
inline constexpr DWORD LUMORACTL_GET_HANDLE = 0xCE322040;
inline constexpr DWORD LUMORACTL_OPEN_CARD = 0xCE322044;
inline constexpr DWORD LUMORACTL_GET_SLOT_INFO = 0xCE32204C;
inline constexpr DWORD LUMORACTL_GET_VERSIONS = 0xCE322054;
inline constexpr DWORD LUMORACTL_GET_ACCESS_MASK = 0xCE32205C;
inline constexpr DWORD LUMORACTL_SET_ACCESS_MASK = 0xCE322060;
inline constexpr DWORD LUMORACTL_GET_STATISTICS = 0xCE3220C4;
inline constexpr DWORD LUMORACTL_LOAD_LOG_OPTIONS = 0xCE3220C8;
inline constexpr DWORD LUMORACTL_FLUSH_LOG = 0xCE3220CC;
inline constexpr DWORD LUMORACTL_READ_I2C = 0xCE322100;
inline constexpr DWORD LUMORACTL_WRITE_I2C = 0xCE322104;
inline constexpr DWORD LUMORACTL_COLOR_CONV_SET = 0xCE32210C;
inline constexpr DWORD LUMORACTL_COLOR_CONV_GET = 0xCE322110;
inline constexpr DWORD LUMORACTL_SET_RGB_LUT = 0xCE322114;
inline constexpr DWORD LUMORACTL_GET_RGB_LUT = 0xCE322118;
inline constexpr DWORD LUMORACTL_SET_ENABLE_LUT = 0xCE32211C;
inline constexpr DWORD LUMORACTL_GET_ENABLE_LUT = 0xCE322120;
inline constexpr DWORD LUMORACTL_SET_TRIGGER_STATE = 0xCE322180;
inline constexpr DWORD LUMORACTL_GET_TRIGGER_STATUS = 0xCE32218C;
inline constexpr DWORD LUMORACTL_DMA_PREPARE_GRABBING = 0xCE322600;
// Low bits 10 select METHOD_OUT_DIRECT, as in the set-descriptors and snap codes: the driver
// reaches the output memory directly, so it must stay valid until the request completes.
inline constexpr DWORD LUMORACTL_DMA_QUEUE_BUFFER = 0xCE322606;
inline constexpr DWORD LUMORACTL_DMA_SET_DESCRIPTORS = 0xCE32260E;
inline constexpr DWORD LUMORACTL_DMA_START_GRABBING = 0xCE322614;
inline constexpr DWORD LUMORACTL_DMA_STOP_GRABBING = 0xCE322618;
inline constexpr DWORD BRIXCTL_DMA_SNAP_IMAGE = 0xCE32261E;
inline constexpr DWORD LUMORACTL_DMA_RESET_CAPTURE = 0xCE322624;
inline constexpr DWORD LUMORACTL_DMA_GET_SNAP_TIMEOUT = 0xCE32262C;
inline constexpr DWORD LUMORACTL_DMA_LOCK_BUFFER = 0xCE322630;
inline constexpr DWORD LUMORACTL_DMA_FREE_BUFFER = 0xCE322634;
// The function number sits in bits 2-13 and the method in bits 0-1: 0x981 << 2 is 0x2604, and
// method 2 makes it 0x2606.
static_assert(LUMORACTL_DMA_QUEUE_BUFFER == CTL_CODE(0xCE32, 0x981, METHOD_OUT_DIRECT, FILE_ANY_ACCESS));
static_assert(LUMORACTL_GET_TRIGGER_STATUS == CTL_CODE(0xCE32, 0x863, METHOD_BUFFERED, FILE_ANY_ACCESS));

#pragma pack(push, 1)
// Starts the input of every request sent through CLumoraGrabber::IOCtl.
struct RequestHeader {
  uint8_t zero;
  uint32_t cardHandle;
};

// The driver's description of one DMA buffer.
struct FrameDescriptor {
  uint32_t descriptor0;
  uint32_t descriptor1;
  uint32_t dmaStatus;
  // Never naturally aligned throughout a table: the second entry starts at byte 37, which puts its
  // address field at 49. Access it through the struct, not through a plain uint64_t pointer.
  uint64_t bufferAddress;
  uint8_t reserved[13];
  uint32_t bufferId;
};
#pragma pack(pop)
static_assert(sizeof(RequestHeader) == 5 && offsetof(RequestHeader, cardHandle) == 1);
// 12 + 8 + 13 + 4 = 37 bytes; natural alignment would pad the entry to 48 and shift every later
// one.
static_assert(sizeof(FrameDescriptor) == 37 && offsetof(FrameDescriptor, bufferAddress) == 12 &&
              offsetof(FrameDescriptor, bufferId) == 33);

}  // namespace lumora
