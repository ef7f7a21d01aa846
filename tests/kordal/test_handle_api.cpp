// SPDX-License-Identifier: LGPL-2.1-or-later
// KORDAL_Init's walk, KORDAL_InitByHandle's failures, null handles and lastError rules.
#include "internal/Grabber.h"
#include "internal/HandleTable.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::configureBoards;
using kordal::test::SdkTest;

// Runs the handle functions on simulated boards and checks the returned handle or code together
// with lastError and the log. KORDAL_Init tries the listed boards in turn, closes one whose Init
// fails and returns a handle to one that opens, which KORDAL_Done closes again. lastError outlives
// a call, and a later success may leave it alone, so tests either reset it or set up an earlier
// failure on purpose.
TEST_F(SdkTest, InitWithoutBoardsLeavesLastError1AndNoDeviceLeftRecord) {
  EXPECT_EQ(KORDAL_Init(), nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 1u);
  EXPECT_TRUE(log.contains(SEV_WARNING, 1, "No devices present!"));
  // "No device left" belongs to a walk that had boards and ran out of them, so it must not appear
  // for an empty machine.
  EXPECT_FALSE(log.contains(SEV_WARNING, 0, "No device left"));
}

// The only board is held elsewhere: its Init fails, the walk ends with lastError 1.
TEST_F(SdkTest, InitWhoseOnlyBoardFailsReturnsNullWithLastError1) {
  configureBoards(R"({"family":"pellix","faults":{"claimed":true}})");
  EXPECT_EQ(KORDAL_Init(), nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 1u);
  const auto records = log.records();
  // records.size() stands for "not found"; the two ASSERT_LT checks then stop the test before the
  // order is compared.
  size_t failed = records.size(), left = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    // The single board's failure is logged with code 2, while lastError ends as 1 for the walk as
    // a whole.
    if (records[i].message == "Can't initialize framegrabber" && records[i].code == 2) failed = i;
    if (records[i].message == "No device left") left = i;
  }
  ASSERT_LT(failed, records.size());
  ASSERT_LT(left, records.size());
  EXPECT_LT(failed, left);
}

TEST_F(SdkTest, InitSkipsAFailingFirstBoardAndOpensTheSecond) {
  configureBoards(R"({"family":"pellix","slot":1,"faults":{"claimed":true}},{"family":"pellix","slot":2})");
  hKORDAL h = KORDAL_Init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 0u);
  EXPECT_EQ(boardOfHandle(h)->GetBoardFamily(), 0);
  // Simulator indexes follow the configuration from 0, so board(1) is the one in slot 2.
  EXPECT_EQ(sim::board(1).openHandles(), 1u);
  EXPECT_EQ(sim::board(0).openHandles(), 0u) << "the failed board's object must be closed";
  EXPECT_EQ(KORDAL_Done(h), 0u);
  EXPECT_EQ(sim::board(1).openHandles(), 0u);
}

TEST_F(SdkTest, InitOpensTheDefaultLumoraBoard) {
  configureBoards(R"({"family":"lumora"})");
  hKORDAL h = KORDAL_Init();
  ASSERT_NE(h, nullptr);
  auto* board = boardOfHandle(h);
  EXPECT_EQ(board->GetBoardFamily(), 1);
  // Three buffers show that the Lumora constructor ran through; an object that stopped early keeps
  // 2.
  EXPECT_EQ(board->bufferCount, 3);
  uint32_t id = 0;
  EXPECT_EQ(KORDAL_GetFirmwareImageID(h, &id), 0u);
  EXPECT_EQ(id, sim::board(0).firmware().imageId);
  EXPECT_EQ(KORDAL_Done(h), 0u);
}

// Every handle function names the null handle and sets lastError 5.
TEST_F(SdkTest, NullBoardHandlesAreRefused) {
  uint32_t id = 0;
  uint64_t value = 0;
  // The lambdas hide the differing signatures, so one loop can check all the functions.
  const std::vector<std::function<uint32_t()>> calls = {
      [] { return KORDAL_Done(nullptr); },
      [&] { return KORDAL_GetFirmwareImageID(nullptr, &id); },
      [&] { return noexp_KORDAL_ReadConf64(nullptr, 8, 0, &value); },
      [] { return noexp_KORDAL_WriteConf64(nullptr, 0xF0, 0, 1, 0); },
      [] { return KORDAL_EnableMemoryAccess(nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    // Without the reset, the 5 and the log record of the previous call would satisfy the checks
    // for this one.
    lastError = 0;
    log.clear();
    EXPECT_EQ(calls[i](), 5u) << "call " << i;
    EXPECT_EQ(KORDAL_GetLastError(), 5u) << "call " << i;
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, "hKORDAL is NULL")) << "call " << i;
  }
}

TEST_F(SdkTest, InitByHandleRejectsNullRecord) {
  EXPECT_EQ(KORDAL_InitByHandle(nullptr), nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pDeviceData is NULL"));
}

// A failure's code survives later successful calls that do not write lastError.
TEST_F(SdkTest, LastErrorIsKeptAcrossLaterSuccesses) {
  configureBoards(R"({"family":"lumora"})");
  hKORDAL h = KORDAL_Init();
  ASSERT_NE(h, nullptr);
  // The failure is provoked after KORDAL_Init, so only the calls below could disturb the 5.
  KORDAL_Done(nullptr);
  ASSERT_EQ(KORDAL_GetLastError(), 5u);
  uint32_t id = 0;
  EXPECT_EQ(KORDAL_GetFirmwareImageID(h, &id), 0u);
  EXPECT_EQ(KORDAL_EnableMemoryAccess(h), 0u);
  uint64_t value = 0;
  EXPECT_EQ(noexp_KORDAL_ReadConf64(h, 8, 0, &value), 0u);
  // Only the low 32 bits are compared; the test leaves the upper half open.
  EXPECT_EQ(value & 0xFFFFFFFFu, 0x00020003u);
  EXPECT_EQ(KORDAL_Done(h), 0u);
  EXPECT_EQ(KORDAL_GetLastError(), 5u);
}

// A record whose path has no terminator inside its cbSize is refused without reading on.
TEST_F(SdkTest, UnterminatedDeviceRecordFailsToOpen) {
  configureBoards(R"({"family":"lumora"})");
  kordal::test::DeviceRecord record(sim::board(0).devicePath());
  // The size of 10 ends inside the path, but the buffer still holds all of it with its terminator.
  // Code that ignored cbSize would therefore find a valid path and open the board.
  const uint32_t shortSize = 4 + 6;  // three characters, no terminator
  std::memcpy(record.bytes.data(), &shortSize, 4);
  EXPECT_EQ(KORDAL_InitByHandle(record.get()), nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 2u);
  EXPECT_EQ(sim::board(0).openHandles(), 0u);
}

}  // namespace
