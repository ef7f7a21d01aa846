// SPDX-License-Identifier: LGPL-2.1-or-later
// CLumoraGrabber against scripted replies and the simulated card.
#include <cstring>
#include <thread>

#include "internal/CscFixedParams.h"
#include "internal/LumoraGrabber.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::configureBoards;
using kordal::test::FakeDriver;
using kordal::test::SdkTest;
using kordal::test::words;
using namespace lumora;

// Tests CLumoraGrabber at two levels: FakeDriver answers single requests with chosen bytes, which
// pins offsets and error paths, and a simulated card serves the removal test. The replies open
// with a 32-bit result word, 0 for success, and the payload follows at offset 4. Card requests
// open with one byte and the 32-bit card handle, so their payload starts at offset 5. LumoraFake
// opens its board in SetUp and then clears the recorded requests and the log, so a test sees only
// its own traffic.
constexpr uint32_t kCardHandle = 0x00C0FFEE;

// A fake PCI-Express driver that hands out a card handle and accepts the open-card request.
class LumoraFake : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Both replies are scripted before Init, since FakeDriver fails a code it has no handler for.
    driver.reply(LUMORACTL_GET_HANDLE, words({0, kCardHandle}));
    driver.reply(LUMORACTL_OPEN_CARD, words({0}));
    ASSERT_EQ(board.Init(record.get()), 0u);
    driver.codes.clear();
    driver.inputs.clear();
    log.clear();
  }
  // The order of these members matters. record takes its path from driver and board takes the
  // address of noStatus, so both sources must exist first; destruction runs in reverse, so the
  // board goes before the driver it talks to.
  FakeDriver driver{kLumoraInterfaceGuid, u"\\\\?\\fake#lumora"};
  kordal::test::DeviceRecord record{driver.path()};
  const uint32_t noStatus = 0;
  CLumoraGrabber board{&noStatus};
};

TEST_F(LumoraFake, GetVersionsTakesEachWordFromItsOffset) {
  driver.reply(LUMORACTL_GET_VERSIONS,
               words({0, 10, 0x01020304, 0xFFFFBEEF, 0xAAAA1111, 0xBBBB2222, 0xCCCC3333}));
  uint32_t d1 = 0, d2 = 0, revision = 0, id = 0;
  ASSERT_EQ(board.GetVersions(&d1, &d2, &revision, &id), 0u);
  // The low halves of words 5 and 4 form d1, 0x2222 above 0x1111; d2 has 0xBEEF from word 3 above
  // 0x3333 from word 6. The filled upper halves of those words show that they are dropped.
  EXPECT_EQ(d1, 0x22221111u);
  EXPECT_EQ(d2, 0xBEEF3333u);
  EXPECT_EQ(revision, 0x01020304u);
  EXPECT_EQ(id, 10u);
  ASSERT_EQ(driver.inputs.size(), 1u);
  ASSERT_EQ(driver.inputs[0].size(), 5u);
  EXPECT_EQ(driver.inputs[0][0], 0);
  uint32_t handle;
  std::memcpy(&handle, &driver.inputs[0][1], 4);
  EXPECT_EQ(handle, kCardHandle) << "the card handle must follow the zero byte";
}

TEST_F(LumoraFake, GetVersionsWithoutOutputsSendsNothing) {
  EXPECT_EQ(board.GetVersions(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(driver.codes.empty());
}

// A driver result lands in bits 16-23 as its low byte and makes the error code 255.
TEST_F(LumoraFake, DriverResultIsReportedByItsLowByte) {
  driver.reply(LUMORACTL_READ_MEMORY, words({0x1234, 1, 2}));
  // 13 input bytes are the 5-byte prefix and two words; 12 output bytes are the result word and a
  // 64-bit value in two words.
  uint8_t in[13];
  uint8_t out[12];
  uint32_t stored = 0;
  const RequestStatus status = board.IOCtl("LUMORACTL_READ_MEMORY", LUMORACTL_READ_MEMORY, in, sizeof in, out,
                                           sizeof out, nullptr, false, &stored);
  // The result 0x1234 keeps only its low byte 0x34, which is the 52 in the message. Placed in bits
  // 16-23 under the error code 255 it gives 0xFF340000.
  EXPECT_EQ(status, 0xFF340000u);
  EXPECT_EQ(stored, status);
  EXPECT_TRUE(log.contains(SEV_ERROR, 255,
                           "DeviceIOCtl(LUMORACTL_READ_MEMORY) returned with result=52(0x00000034)."));
  uint64_t value = 0x5555;
  EXPECT_EQ(board.ReadMemory(8, 0, &value), 255u);
  EXPECT_EQ(value, 0x5555u) << "a failed read stores nothing";
}

TEST_F(LumoraFake, SystemErrorIsLoggedWithTheRequestName) {
  // ERROR_GEN_FAILURE is 31, or 0x1F, and appears only in the log; the caller just gets 255.
  driver.reply(LUMORACTL_WRITE_MEMORY, {}, ERROR_GEN_FAILURE);
  EXPECT_EQ(board.WriteMemory(0xF0, 0, 1, 2), 255u);
  EXPECT_TRUE(
      log.contains(SEV_ERROR, 255, "DeviceIOCtl(LUMORACTL_WRITE_MEMORY) failed. ErrorCode=31(0x0000001F)."));
}

// Register values travel as two words, low first, both ways.
TEST_F(LumoraFake, RegisterWindowCarriesLowHalfFirst) {
  driver.reply(LUMORACTL_READ_MEMORY, words({0, 0x89ABCDEF, 0x01234567}));
  driver.reply(LUMORACTL_WRITE_MEMORY, words({0}));
  uint64_t value = 0;
  ASSERT_EQ(board.ReadMemory(8, 0, &value), 0u);
  EXPECT_EQ(value, 0x0123456789ABCDEFull);
  ASSERT_EQ(board.WriteMemory(0xF0, 0, 0x11, 0x22), 0u);
  const auto& in = driver.inputs.back();
  // The 5-byte prefix and four words, two for the address arguments and two for the value, make 5
  // + 16 = 21 bytes.
  ASSERT_EQ(in.size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(in.begin() + 5, in.end()), words({0xF0, 0, 0x11, 0x22}));
}

TEST_F(LumoraFake, AccessMaskRoundTripKeepsOtherBits) {
  uint32_t mask = 0x100;
  // Both handlers share mask by reference and so act as one stored register. Enabling reads it,
  // sets bit 31 and writes it back, 0x100 becoming 0x80000100; writing a bare constant would lose
  // 0x100.
  driver.on(LUMORACTL_GET_ACCESS_MASK, [&](plat::IoRequest& r) {
    auto out = words({0, mask});
    std::memcpy(r.output, out.data(), 8);
    return plat::IoResult::ok(8);
  });
  driver.on(LUMORACTL_SET_ACCESS_MASK, [&](plat::IoRequest& r) {
    std::memcpy(&mask, static_cast<const uint8_t*>(r.input) + 5, 4);
    std::memset(r.output, 0, 4);
    return plat::IoResult::ok(4);
  });
  ASSERT_EQ(board.EnableMemoryAccess(), 0u);
  EXPECT_EQ(mask, 0x80000100u);
  ASSERT_EQ(board.DisableMemoryAccess(), 0u);
  EXPECT_EQ(mask, 0x100u);
}

TEST_F(LumoraFake, AccessMaskFailuresGive255ForReadAnd2ForWrite) {
  // No mask request is scripted yet, so the read fails and gives 255. Once the read succeeds, the
  // write's result 5 gives 2: the return value names the failed step, not the driver's code.
  EXPECT_EQ(board.EnableMemoryAccess(), 255u);
  driver.reply(LUMORACTL_GET_ACCESS_MASK, words({0, 0}));
  driver.reply(LUMORACTL_SET_ACCESS_MASK, words({5}));
  EXPECT_EQ(board.EnableMemoryAccess(), 2u);
}

// The driver receives the fixed-point form and hands back floats from it.
TEST_F(LumoraFake, ColourConverterRoundTrip) {
  // The packed fixed-point form takes 53 bytes: 5 to 57 in the request, and 4 to 56 in the reply,
  // which has a result word but no card handle.
  std::vector<uint8_t> stored(53, 0);
  driver.on(LUMORACTL_COLOR_CONV_SET, [&](plat::IoRequest& r) {
    const auto* in = static_cast<const uint8_t*>(r.input);
    stored.assign(in + 5, in + 58);
    std::memset(r.output, 0, 4);
    return plat::IoResult::ok(4);
  });
  driver.on(LUMORACTL_COLOR_CONV_GET, [&](plat::IoRequest& r) {
    std::memset(r.output, 0, 4);
    std::memcpy(static_cast<uint8_t*>(r.output) + 4, stored.data(), 53);
    return plat::IoResult::ok(57);
  });
  ColorSpaceConverterParams defaults;
  KORDAL_GetDefaultColorSpaceConverterParams(&defaults);
  ASSERT_EQ(board.SetColorSpaceConverterParams(&defaults), 0u);
  // Offsets 38 and 46 are not multiples of 4, so the fields are copied out instead of being read
  // through an int32_t pointer.
  int32_t lumaGain, redGain, blueGain;
  std::memcpy(&lumaGain, &stored[12], 4);
  std::memcpy(&redGain, &stored[38], 4);
  std::memcpy(&blueGain, &stored[46], 4);
  EXPECT_EQ(lumaGain, 297);
  EXPECT_EQ(redGain, 256);
  EXPECT_EQ(blueGain, 256);
  ColorSpaceConverterParams back{};
  ASSERT_EQ(board.GetColorSpaceConverterParams(&back), 0u);
  // Gains are scaled by 256, so 1.0 travels as 256 and 297 comes back as 1.16015625. A float holds
  // these values exactly, which is why plain equality works here.
  EXPECT_EQ(back.redGain, 1.0f);
  EXPECT_EQ(back.blueGain, 1.0f);
  EXPECT_EQ(back.lumaGain, 297.0f / 256.0f);
  EXPECT_EQ(back.crOffset, 128);
  EXPECT_EQ(board.SetColorSpaceConverterParams(nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pCSC is NULL"));
}

TEST_F(LumoraFake, LutFollowsThePixelFormat) {
  uint32_t table[256];
  // The 0xA5 in the top byte sets each entry apart from the default ramp, so an untouched default
  // table cannot pass the comparison.
  for (uint32_t i = 0; i < 256; ++i) table[i] = 0xA5000000u | i;
  driver.reply(LUMORACTL_SET_RGB_LUT, words({0}));
  // The format is set first because it decides where GetLUT reads: with this one the table comes
  // from the object, and the request count stays at 1.
  board.SetPixelFormat(2, 0);
  ASSERT_EQ(board.SetLUT(table), 0u);
  EXPECT_EQ(driver.codes, std::vector<DWORD>{LUMORACTL_SET_RGB_LUT}) << "SetLUT is sent in every format";
  uint32_t back[256] = {};
  ASSERT_EQ(board.GetLUT(back), 0u);
  EXPECT_EQ(std::memcmp(back, table, sizeof table), 0);
  EXPECT_EQ(driver.codes.size(), 1u) << "RGB32 frames read the SDK's own table";
  EXPECT_EQ(board.GetLUT(nullptr), 5u);
}

TEST_F(LumoraFake, EnableLutRaisesOnFailureAndReturnsTheFlagByte) {
  // The request is still unscripted and fails. The return value carries the flag, not an error
  // code, so the failure shows up as an exception.
  EXPECT_THROW(board.SetEnableLUT(1), tagKORDAL_Error);
  driver.reply(LUMORACTL_SET_ENABLE_LUT, words({0}));
  // The caller gets its 2 back unchanged, while lutEnabled and the request's payload byte hold it
  // reduced to 1.
  EXPECT_EQ(board.SetEnableLUT(2), 2);
  EXPECT_EQ(board.lutEnabled, 1);
  EXPECT_EQ(driver.inputs.back()[5], 1);
}

TEST_F(LumoraFake, GrabStatAndTriggerTakeTheirOffsets) {
  std::vector<uint32_t> stats(20, 0);
  // Word i holds 100 + i, so a counter reveals its source: 114, 116, 112, 107 and 108 come from
  // words 14, 16, 12, 7 and 8. Word 0 stays 0 as the success result.
  for (uint32_t i = 1; i < 20; ++i) stats[i] = 100 + i;
  std::vector<uint8_t> bytes;
  for (uint32_t v : stats)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
  driver.reply(LUMORACTL_GET_STATISTICS, bytes);
  uint32_t counters[5] = {};
  ASSERT_EQ(board.GetGrabStat(counters), 0u);
  EXPECT_EQ(std::vector<uint32_t>(counters, counters + 5), (std::vector<uint32_t>{114, 116, 112, 107, 108}));
  EXPECT_EQ(board.GetGrabStat(nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pGrabStat is NULL"));
  auto trig = words({0, 0x77});
  // The two edge flags are single bytes behind the status word and are widened to 32 bits for the
  // caller. Starting both outputs at 9 shows that a flag of 0 is written too.
  trig.push_back(1);
  trig.push_back(0);
  driver.reply(LUMORACTL_GET_TRIGGER_STATUS, trig);
  uint32_t cur = 0, rising = 9, falling = 9;
  ASSERT_EQ(board.GetTrigger(&cur, &rising, &falling), 0u);
  EXPECT_EQ(cur, 0x77u);
  EXPECT_EQ(rising, 1u);
  EXPECT_EQ(falling, 0u);
}

// The close waits for a request in flight before it closes the device.
TEST_F(LumoraFake, CloseCardWaitsForARequestInFlight) {
  std::atomic<bool> seen{false};
  std::shared_ptr<plat::PendingIo> pending;
  driver.on(LUMORACTL_READ_MEMORY, [&](plat::IoRequest& r) {
    // pend() lets the request outlive this handler, and the test completes it later through
    // pending. seen is set only afterwards, so the main thread does not touch pending before it is
    // assigned.
    pending = r.pend();
    seen = true;
    return plat::IoResult::pending();
  });
  driver.reply(LUMORACTL_DMA_STOP_GRABBING, words({0}));
  uint32_t readResult = 99;
  uint64_t value = 0;
  std::thread reader([&] { readResult = board.ReadMemory(8, 0, &value); });
  ASSERT_TRUE(kordal::test::waitFor([&] { return seen.load(); }, std::chrono::seconds(5)));
  std::thread closer([&] { board.CloseCard(); });
  // Gives the closer time to reach the device; a close count still at 0 afterwards shows that the
  // unfinished read holds it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(driver.closes.load(), 0) << "closed while a request was in flight";
  auto reply = words({0, 0x1234, 0});
  // The output must be filled before complete(), because the reader may go on and parse it from
  // that moment.
  std::memcpy(pending->output(), reply.data(), reply.size());
  pending->complete(0, static_cast<DWORD>(reply.size()));
  reader.join();
  closer.join();
  EXPECT_EQ(readResult, 0u);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(driver.closes.load(), 1);
}

// A driver result in the caller's status leaves a bare object: no family, no events.
TEST_F(SdkTest, LumoraConstructorStopsOnAReportedDriverResult) {
  // Bits 16-23 hold 0x12, the same value that the log record below carries as its code.
  const uint32_t status = 0x00120000;
  CLumoraGrabber board(&status);
  EXPECT_EQ(board.GetBoardFamily(), 255);
  EXPECT_EQ(board.bufferCount, 2);
  EXPECT_EQ(board.removedWait, nullptr);
  EXPECT_TRUE(log.contains(SEV_ERROR, 0x12, "Default constructor failed"));
}

// The slot text need not be terminated by the driver: the length stops at the reply's end.
TEST_F(SdkTest, LumoraSlotInfoSizesAndConvertsTheDescription) {
  FakeDriver driver(kLumoraInterfaceGuid, u"\\\\?\\fake#slot");
  std::vector<uint8_t> reply = words({0, 6});
  reply.resize(520, 'x');  // 'x','x' pairs: U+7878, never a zero
  driver.reply(LUMORACTL_GET_SLOT_INFO, reply);
  kordal::test::DeviceRecord record(driver.path());
  HANDLE h = CGrabber::OpenDevice(record.get());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t size = 0;
  // The first call passes no buffer and is refused with 5, but it still reports the size needed;
  // the second call uses a buffer of that size.
  EXPECT_EQ(CLumoraGrabber::GetSlotInfo(h, nullptr, nullptr, &size), 5u);
  // After the two words, 520 - 8 = 512 bytes of text remain, or 256 UTF-16 units. At one byte or
  // more each, plus a terminator, they need at least 257.
  EXPECT_GE(size, 257u);
  std::vector<char> text(size, '?');
  uint32_t slot = 0;
  EXPECT_EQ(CLumoraGrabber::GetSlotInfo(h, &slot, text.data(), &size), 0u);
  EXPECT_EQ(slot, 6u);
  EXPECT_EQ(std::memchr(text.data(), 0, text.size()) != nullptr, true);
  CloseHandle(h);
}

// Removal closes the card; 500 ms after arrival it is open and prepared again.
TEST_F(SdkTest, RemovedBoardIsReopenedAfterArrival) {
  configureBoards(R"({"family":"lumora"})");
  hKORDAL h = KORDAL_Init();
  ASSERT_NE(h, nullptr);
  sim::Board card = sim::board(0);
  ASSERT_EQ(card.decoderRegister(0x87), 0) << "no configuration applied yet";
  card.remove();
  // Closing and reopening happen in the background, so both are polled with a limit of 5 s rather
  // than checked at once.
  ASSERT_TRUE(kordal::test::waitFor([&] { return card.openHandles() == 0; }, std::chrono::seconds(5)));
  uint32_t id = 0;
  // The handle stays usable while the card is gone: calls through it fail, and the same h works
  // again after the card returns.
  EXPECT_NE(KORDAL_GetFirmwareImageID(h, &id), 0u);
  card.insert();
  // An open handle alone is not enough, since the preparation may still be running; register 0x87
  // going from 0 to 0x31 shows that the configuration has been applied.
  ASSERT_TRUE(
      kordal::test::waitFor([&] { return card.openHandles() == 1 && card.decoderRegister(0x87) == 0x31; },
                            std::chrono::seconds(5)));
  EXPECT_EQ(KORDAL_GetFirmwareImageID(h, &id), 0u);
  EXPECT_EQ(KORDAL_Done(h), 0u);
  EXPECT_EQ(card.openHandles(), 0u);
}

}  // namespace
