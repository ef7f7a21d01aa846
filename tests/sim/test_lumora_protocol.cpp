// SPDX-License-Identifier: LGPL-2.1-or-later
// PCI-Express driver protocol: reply layouts, sizes, header and access rules.
#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

struct HeaderCase {
  const char* name;
  DWORD code;
  DWORD inSize;
  DWORD outSize;
};

// Every request that goes through the header, with its input and output sizes.
const HeaderCase kHeaderCases[] = {
    {"WriteMemory", LUMORACTL_WRITE_MEMORY, 21, 4},
    {"ReadMemory", LUMORACTL_READ_MEMORY, 13, 12},
    {"GetHandle", LUMORACTL_GET_HANDLE, 5, 8},
    {"GetVersions", LUMORACTL_GET_VERSIONS, 5, 28},
    {"GetAccessMask", LUMORACTL_GET_ACCESS_MASK, 5, 8},
    {"SetAccessMask", LUMORACTL_SET_ACCESS_MASK, 9, 4},
    {"GetStatistics", LUMORACTL_GET_STATISTICS, 5, 80},
    {"ReadI2c", LUMORACTL_READ_I2C, 6, 6},
    {"WriteI2c", LUMORACTL_WRITE_I2C, 8, 4},
    {"ColorConvSet", LUMORACTL_COLOR_CONV_SET, 58, 4},
    {"ColorConvGet", LUMORACTL_COLOR_CONV_GET, 5, 57},
    {"SetRgbLut", LUMORACTL_SET_RGB_LUT, 1029, 4},
    {"GetRgbLut", LUMORACTL_GET_RGB_LUT, 5, 1028},
    {"SetEnableLut", LUMORACTL_SET_ENABLE_LUT, 6, 4},
    {"GetEnableLut", LUMORACTL_GET_ENABLE_LUT, 5, 5},
    {"SetTrigger", LUMORACTL_SET_TRIGGER_STATE, 8, 4},
    {"GetTrigger", LUMORACTL_GET_TRIGGER_STATUS, 5, 10},
    {"PrepareGrabbing", LUMORACTL_DMA_PREPARE_GRABBING, 15, 8},
    {"StopGrabbing", LUMORACTL_DMA_STOP_GRABBING, 5, 4},
    {"ResetCapture", LUMORACTL_DMA_RESET_CAPTURE, 5, 4},
    {"GetSnapTimeout", LUMORACTL_DMA_GET_SNAP_TIMEOUT, 5, 8},
    {"FreeBuffer", LUMORACTL_DMA_FREE_BUFFER, 9, 4},
};

class LumoraProtocol : public SimTest {};

// A wrong reply size or a result word left non-zero on a valid request.
TEST_F(LumoraProtocol, EachRequestAnswersWithItsLayoutSize) {
  LumoraCard card(open(0));
  for (const auto& c : kHeaderCases) {
    auto in = card.header(c.inSize);
    if (c.code == LUMORACTL_DMA_PREPARE_GRABBING) {
      uint32_t geometry[2] = {768, 576};
      std::memcpy(in.data() + 7, geometry, 8);
    }
    if (c.code == LUMORACTL_SET_ACCESS_MASK) std::memcpy(in.data() + 5, &kAccessMaskRegisters, 4);
    Guarded out(c.outSize);
    Reply r = ioctl(card.h, c.code, in.data(), c.inSize, out.data(), c.outSize);
    uint32_t result;
    std::memcpy(&result, out.data(), 4);
    EXPECT_EQ(r.error, 0u) << c.name;
    EXPECT_EQ(r.bytes, c.outSize) << c.name;
    EXPECT_TRUE(out.guardsIntact()) << c.name;
    // FREE_BUFFER of a buffer never locked is the one refusal in the table.
    if (c.code != LUMORACTL_DMA_FREE_BUFFER) {
      EXPECT_EQ(result, kResultOk) << c.name;
    }
  }
}

// Reading or writing past a short buffer, or answering instead of failing.
TEST_F(LumoraProtocol, ShortBuffersFailCleanlyAndTouchNothing) {
  LumoraCard card(open(0));
  for (const auto& c : kHeaderCases) {
    auto in = card.header(c.inSize);
    Guarded out(c.outSize);
    Reply shortIn = ioctl(card.h, c.code, in.data(), c.inSize - 1, out.data(), c.outSize);
    EXPECT_EQ(shortIn.error, DWORD(ERROR_INVALID_PARAMETER)) << c.name;
    EXPECT_TRUE(out.untouched()) << c.name;
    Guarded small(c.outSize - 1);
    Reply shortOut = ioctl(card.h, c.code, in.data(), c.inSize, small.data(), c.outSize - 1);
    EXPECT_EQ(shortOut.error, DWORD(ERROR_INSUFFICIENT_BUFFER)) << c.name;
    EXPECT_TRUE(small.untouched()) << c.name;
  }
}

// An unknown code answered, or its output scribbled on.
TEST_F(LumoraProtocol, UnknownCodeIsRefusedWithBuffersUntouched) {
  LumoraCard card(open(0));
  for (DWORD code : {0xCE322FFCu, 0xCE322058u, 0x00220000u, 0u}) {
    auto in = card.header(64);
    Guarded out(64);
    Reply r = ioctl(card.h, code, in.data(), 64, out.data(), 64);
    EXPECT_EQ(r.error, DWORD(ERROR_INVALID_FUNCTION)) << std::hex << code;
    EXPECT_TRUE(out.untouched());
  }
}

// A driver that accepts any card handle, or a non-zero header byte.
TEST_F(LumoraProtocol, ForeignCardHandleGetsANonZeroResult) {
  LumoraCard card(open(0));
  LumoraCard other(open(0), false);
  EXPECT_NE(card.cardHandle, other.cardHandle);
  auto in = other.header(5);
  MaskOut out{};
  EXPECT_EQ(ioctl(card.h, LUMORACTL_GET_ACCESS_MASK, in.data(), 5, &out, 8).error, 0u);
  EXPECT_EQ(out.result, kResultBadHandle);
  in = card.header(5);
  in[0] = 1;
  EXPECT_EQ(ioctl(card.h, LUMORACTL_GET_ACCESS_MASK, in.data(), 5, &out, 8).error, 0u);
  EXPECT_EQ(out.result, kResultBadHeader);
}

// Register access allowed without bit 31 of the access mask.
TEST_F(LumoraProtocol, RegisterWindowNeedsAccessMaskBit31) {
  LumoraCard card(open(0), false);
  uint64_t v = 0;
  EXPECT_EQ(card.read(CARD_VERSION_REG, v), kResultAccessDenied);
  card.setMask(kAccessMaskCapture);
  EXPECT_EQ(card.read(CARD_VERSION_REG, v), kResultAccessDenied);
  card.setMask(kAccessMaskCapture | kAccessMaskRegisters);
  EXPECT_EQ(card.read(CARD_VERSION_REG, v), kResultOk);
  EXPECT_EQ(v >> 32 & 1, 0u) << "regular edition";
  EXPECT_EQ(card.read(0x1000, v), kResultBadAddress);
  EXPECT_EQ(card.read(0xF4, v), kResultBadAddress);
}

// Versions, slot and GUID at the wrong offsets.
TEST_F(LumoraProtocol, IdentityRepliesCarryTheCardsValues) {
  LumoraCard card(open(0));
  auto in = card.header(5);
  VersionsOut v{};
  ioctl(card.h, LUMORACTL_GET_VERSIONS, in.data(), 5, &v, sizeof v);
  EXPECT_EQ(v.imageId, 10u);
  EXPECT_EQ(v.revision, 0x00010007u);
  EXPECT_EQ(v.driverWord1Hi << 16 | v.driverWord1Lo, kDriverVersionWord1);
  SlotInfoOut slot{};
  uint8_t zeros[5] = {};
  ASSERT_EQ(ioctl(card.h, LUMORACTL_GET_SLOT_INFO, zeros, 5, &slot, sizeof slot).bytes, 520u);
  EXPECT_EQ(slot.slotNumber, 1u);
  EXPECT_EQ(std::u16string(slot.description), u"Lumora PCI-Express frame grabber (simulated), slot 1");
  DevintGuidOut g{};
  ASSERT_EQ(ioctl(card.h, LUMORACTL_GET_DEVINT_GUID, zeros, 5, &g, sizeof g).bytes, 20u);
  EXPECT_EQ(std::memcmp(g.guid, kInterfaceGuidBytes, 16), 0);
}

// Settings not kept byte for byte, or the decoder's status registers writable.
TEST_F(LumoraProtocol, SettingsRoundTripAndDecoderStatusIsReadOnly) {
  LumoraCard card(open(0));
  auto csc = card.header(58);
  for (int i = 0; i < 53; ++i) csc[5 + i] = uint8_t(i * 7 + 1);
  uint32_t res = 1;
  ioctl(card.h, LUMORACTL_COLOR_CONV_SET, csc.data(), 58, &res, 4);
  ColorConvGetOut got{};
  auto in = card.header(5);
  ioctl(card.h, LUMORACTL_COLOR_CONV_GET, in.data(), 5, &got, sizeof got);
  EXPECT_EQ(std::memcmp(got.csc, csc.data() + 5, 53), 0);

  auto w = card.header(8);
  w[5] = 0x1F, w[6] = 0x00;  // try to clear the status register
  ioctl(card.h, LUMORACTL_WRITE_I2C, w.data(), 8, &res, 4);
  w[5] = 0x0A, w[6] = 0x33;
  ioctl(card.h, LUMORACTL_WRITE_I2C, w.data(), 8, &res, 4);
  auto r = card.header(6);
  ReadI2cOut out{};
  r[5] = 0x0A;
  ioctl(card.h, LUMORACTL_READ_I2C, r.data(), 6, &out, sizeof out);
  EXPECT_EQ(out.value, 0x33);
  r[5] = 0x1F;
  ioctl(card.h, LUMORACTL_READ_I2C, r.data(), 6, &out, sizeof out);
  EXPECT_EQ(out.value & 0x60, 0) << "PAL: 50 Hz, signal present";
  sim::board(0).setVideoInput(sim::VideoInput::Ntsc);
  ioctl(card.h, LUMORACTL_READ_I2C, r.data(), 6, &out, sizeof out);
  EXPECT_EQ(out.value & 0x60, 0x20);
  sim::board(0).setVideoInput(sim::VideoInput::None);
  ioctl(card.h, LUMORACTL_READ_I2C, r.data(), 6, &out, sizeof out);
  EXPECT_EQ(out.value & 0x40, 0x40);
}

// The open-card request completing on its own instead of staying pending until CancelIo.
TEST_F(LumoraProtocol, OpenCardStaysPendingUntilCancelled) {
  LumoraCard card(open(0));
  auto in = card.header(5);
  uint32_t out = 0xAAAAAAAA;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(card.h, LUMORACTL_OPEN_CARD, in.data(), 5, &out, 4, &bytes, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 50), WAIT_TIMEOUT);
  // A second open on the same handle is refused while the first is pending.
  uint32_t second = 0;
  ioctl(card.h, LUMORACTL_OPEN_CARD, in.data(), 5, &second, 4);
  EXPECT_EQ(second, kResultBusy);
  CancelIo(card.h);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(card.h, &ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  CloseHandle(ov.hEvent);
}

}  // namespace
