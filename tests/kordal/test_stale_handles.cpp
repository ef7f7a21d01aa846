// SPDX-License-Identifier: LGPL-2.1-or-later
// Closed, repeated and garbage board and enumeration handles: 5 with a record, no crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KORDAL.h"
#include "KORDAL_Capture.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim/control.h"

namespace {

using klog::testing::LogCapture;

// Pairs a board function with otherwise usable arguments, leaving only the handle open. The name
// serves the failure messages.
struct BoardCall {
  const char* function;
  std::function<uint32_t(hKORDAL)> call;
};

// Lists the board calls that must check their handle first; a new one belongs here too. The
// arguments are filled in so that a 5 points to the handle and not to a null pointer. Done stands
// at the head of the list, which works only because the handles passed in are refused: on a live
// handle it would close the board for the calls after it.
std::vector<BoardCall> everyBoardFunction() {
  // The lambdas capture nothing and outlive this function inside the returned vector. Static
  // storage keeps the objects they refer to valid; plain locals would dangle.
  static CameraConfig config{};
  static ColorSpaceConverterParams csc{};
  static uint32_t words[256];
  static uint64_t value;
  static void* buffer;
  static int32_t size, stride, v;
  static uint8_t flag;
  // Set again on every call of this function, because the object is shared and is also handed to
  // calls that may fill it.
  config.cbSize = sizeof config;
  return {
      {"Done", [](hKORDAL h) { return KORDAL_Done(h); }},
      {"GetFirmwareImageID", [](hKORDAL h) { return KORDAL_GetFirmwareImageID(h, words); }},
      {"GetInputInfo",
       [](hKORDAL h) {
         KORDAL_InputInfo info{sizeof info, 0, 0};
         return KORDAL_GetInputInfo(h, &info);
       }},
      {"ReadConf64", [](hKORDAL h) { return noexp_KORDAL_ReadConf64(h, 8, 0, &value); }},
      {"WriteConf64", [](hKORDAL h) { return noexp_KORDAL_WriteConf64(h, 0xF0, 0, 0, 0); }},
      {"GetVersions", [](hKORDAL h) { return KORDAL_GetVersions(h, words, words, words, words); }},
      {"EnableMemoryAccess", [](hKORDAL h) { return KORDAL_EnableMemoryAccess(h); }},
      {"DisableMemoryAccess", [](hKORDAL h) { return KORDAL_DisableMemoryAccess(h); }},
      {"PrepareSnap", [](hKORDAL h) { return KORDAL_PrepareSnap(h, &config); }},
      {"PrepareGrab", [](hKORDAL h) { return KORDAL_PrepareGrab(h, &config); }},
      {"Snap", [](hKORDAL h) { return KORDAL_Snap(h); }},
      {"LockBuffer", [](hKORDAL h) { return KORDAL_LockBuffer(h, &buffer, &size); }},
      {"UnlockBuffer", [](hKORDAL h) { return KORDAL_UnlockBuffer(h, words); }},
      {"StartGrab", [](hKORDAL h) { return KORDAL_StartGrab(h, nullptr, nullptr); }},
      {"StopGrab", [](hKORDAL h) { return KORDAL_StopGrab(h); }},
      {"GetGrabStat", [](hKORDAL h) { return KORDAL_GetGrabStat(h, words); }},
      {"GetCurrentConfig", [](hKORDAL h) { return KORDAL_GetCurrentConfig(h, &config); }},
      {"Decode", [](hKORDAL h) { return KORDAL_Decode(h, words, words, &stride, 2); }},
      {"ConvertPixels2DIB", [](hKORDAL h) { return KORDAL_ConvertPixels2DIB(h, words, &buffer); }},
      {"AutoCrop", [](hKORDAL h) { return KORDAL_AutoCrop(h, &config, 0, 16); }},
      {"GetControl", [](hKORDAL h) { return KORDAL_GetControl(h, KORDAL_CONTROL_BRIGHTNESS, &v); }},
      {"SetControl", [](hKORDAL h) { return KORDAL_SetControl(h, KORDAL_CONTROL_BRIGHTNESS, 1, &v); }},
      {"SetInputChannel", [](hKORDAL h) { return KORDAL_SetInputChannel(h, 0, 0); }},
      {"GetVideoStatus", [](hKORDAL h) { return KORDAL_GetVideoStatus(h, &v, &v, &v); }},
      {"GetDMATimeout", [](hKORDAL h) { return KORDAL_GetDMATimeout(h, words); }},
      {"SetDMATimeout", [](hKORDAL h) { return KORDAL_SetDMATimeout(h, 100); }},
      {"GetColorSpaceConverter", [](hKORDAL h) { return KORDAL_GetColorSpaceConverter(h, &csc); }},
      {"SetColorSpaceConverter", [](hKORDAL h) { return KORDAL_SetColorSpaceConverter(h, &csc); }},
      {"GetLUT", [](hKORDAL h) { return KORDAL_GetLUT(h, words); }},
      {"SetLUT", [](hKORDAL h) { return KORDAL_SetLUT(h, words); }},
      {"GetEnableLUT", [](hKORDAL h) { return KORDAL_GetEnableLUT(h, &flag); }},
      {"SetEnableLUT", [](hKORDAL h) { return KORDAL_SetEnableLUT(h, 1); }},
  };
}

class StaleHandles : public ::testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body, so no test runs against boards that
  // were not configured.
  void SetUp() override {
    sim::setPersistence(false);
    sim::setQuiet(true);
    ASSERT_EQ(
        sim::configure(R"({"boards": [{"family": "lumora", "slot": 1}, {"family": "pellix", "slot": 2}]})"),
        "");
  }
};

// Fault: a closed or garbage handle reached a freed or unrelated object (9 of 12 crashed).
TEST_F(StaleHandles, EveryBoardFunctionRefusesThem) {
  // The pointer value is kept after Done, so the test holds a handle that was once valid and now
  // belongs to no open board.
  hKORDAL closed = KORDAL_Init();
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(KORDAL_Done(closed), 0u);
  // Its address is not null and points to readable memory, so neither a null check nor a crash on
  // access would expose it. It has to be refused because it was never issued.
  int local = 0;
  // This handle is open, but of the other kind. A check that asks only whether a handle is alive
  // would let it through.
  hDevEnum enumeration = KORDAL_EnumInit();
  ASSERT_NE(enumeration, nullptr);
  struct Kind {
    const char* what;
    hKORDAL handle;
  };
  const Kind kinds[] = {
      {"closed", closed},
      {"garbage", &local},
      {"enumeration", static_cast<hKORDAL>(enumeration)},
  };
  // A board opened meanwhile may take the closed one's slot; the old handle stays stale.
  hKORDAL open = KORDAL_Init();
  ASSERT_NE(open, nullptr);
  for (const Kind& k : kinds)
    for (const BoardCall& c : everyBoardFunction()) {
      // A fresh capture and a cleared lastError for each call tie the record and the code to this
      // function, not to the one before it.
      LogCapture log;
      lastError = 0;
      EXPECT_EQ(c.call(k.handle), 5u) << c.function << " " << k.what;
      EXPECT_EQ(lastError, 5u) << c.function << " " << k.what;
      EXPECT_TRUE(log.contains(SEV_ERROR, 5, "hKORDAL is not an open board handle"))
          << c.function << " " << k.what;
    }
  uint32_t id = 0;
  // The refused calls included Done, SetLUT and others that change state. A working query shows
  // that none of them closed the board that was opened meanwhile.
  EXPECT_EQ(KORDAL_GetFirmwareImageID(open, &id), 0u) << "the live board is untouched";
  EXPECT_EQ(KORDAL_Done(open), 0u);
  // The same value turns stale the moment the first Done returns.
  EXPECT_EQ(KORDAL_Done(open), 5u) << "a second Done";
  // Still closes with 0, so passing it to the board functions, Done among them, did not use it up.
  EXPECT_EQ(KORDAL_EnumClose(enumeration), 0u);
}

// The mirror of the test above: here an open board handle is the one of the wrong kind.
TEST_F(StaleHandles, EnumerationFunctionsRefuseThem) {
  hDevEnum closed = KORDAL_EnumInit();
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(KORDAL_EnumClose(closed), 0u);
  hKORDAL board = KORDAL_Init();
  ASSERT_NE(board, nullptr);
  int local = 0;
  for (hDevEnum h : {closed, static_cast<hDevEnum>(&local), static_cast<hDevEnum>(board)}) {
    LogCapture log;
    // A correct cbSize rules out the record as the reason for the 5, and the zeroed fields let the
    // next check show that a refused EnumNext stores no device pointer.
    EnumRecord record{};
    record.cbSize = sizeof record;
    EXPECT_EQ(KORDAL_EnumNext(h, &record), 5u);
    EXPECT_EQ(record.pDeviceData, nullptr);
    EXPECT_EQ(KORDAL_EnumClose(h), 5u) << "includes a second EnumClose";
    EXPECT_EQ(lastError, 5u);
    // One record from EnumNext and one from EnumClose; more would mean that a refusal is reported
    // twice.
    EXPECT_EQ(log.count(SEV_ERROR, 5), 2u);
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, "hDevEnum is not an open enumeration handle"));
  }
  // The board outlives the EnumClose that was tried on its handle.
  EXPECT_EQ(KORDAL_Done(board), 0u);
}

}  // namespace
