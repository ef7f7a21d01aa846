// SPDX-License-Identifier: LGPL-2.1-or-later
// Board enumeration through the handle functions: order, skipped interfaces, records.
#include <string>

#include "platform/text.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::configureBoards;
using kordal::test::SdkTest;

// Walks simulated boards with KORDAL_EnumInit, KORDAL_EnumNext and KORDAL_EnumClose and checks
// what the records carry and which boards are left out. enumerateAll collects a whole walk and
// takes the first non-zero result as its end, so its callers cannot tell a failure from the normal
// end. The copies outlive the handle and have their slotDescription cleared; tests that look at
// the text step through a handle themselves.
std::vector<EnumRecord> enumerateAll() {
  std::vector<EnumRecord> out;
  hDevEnum e = KORDAL_EnumInit();
  if (!e) return out;
  EnumRecord r{};
  r.cbSize = sizeof r;
  while (KORDAL_EnumNext(e, &r) == 0) {
    out.push_back(r);
    if (r.slotDescription) out.back().slotDescription = nullptr;
    // cbSize is both input and output: EnumNext replaces it with the stored size, so the caller's
    // size is declared anew before the next call.
    r.cbSize = sizeof r;
  }
  KORDAL_EnumClose(e);
  return out;
}

TEST_F(SdkTest, NoBoardGivesNullHandleLastError1AndOneWarning) {
  EXPECT_EQ(KORDAL_EnumInit(), nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 1u);
  // The count catches a repeated warning, which contains alone would let pass.
  EXPECT_EQ(log.count(SEV_WARNING, 1), 1u);
  EXPECT_TRUE(log.contains(SEV_WARNING, 1, "No devices present!"));
}

// The PCI-Express class is enumerated first whatever the configuration order.
TEST_F(SdkTest, BoardsAreListedPciExpressFirstWithSlotAndDescription) {
  configureBoards(R"({"family":"pellix","slot":4,"description":"card bus 4"},
                     {"family":"lumora","slot":2,"description":"pcie 2"})");
  hDevEnum e = KORDAL_EnumInit();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KORDAL_GetLastError(), 0u);
  EnumRecord r{};
  r.cbSize = sizeof r;
  ASSERT_EQ(KORDAL_EnumNext(e, &r), 0u);
  EXPECT_EQ(r.cbSize, sizeof(EnumRecord));
  EXPECT_EQ(r.slotNumber, 2u);
  ASSERT_NE(r.slotDescription, nullptr);
  EXPECT_STREQ(r.slotDescription, "pcie 2");
  // board(1) is the lumora entry, second in the configuration, yet it comes out as the first
  // record.
  EXPECT_EQ(plat::toUtf8(reinterpret_cast<const char16_t*>(r.pDeviceData->DevicePath)),
            plat::toUtf8(sim::board(1).devicePath()));
  EXPECT_EQ(KORDAL_GetDeviceTypeEx(r.pDeviceData), 1);
  // cbSize needs no reset here, because the previous call left sizeof(EnumRecord) in it, which is
  // an accepted size.
  ASSERT_EQ(KORDAL_EnumNext(e, &r), 0u);
  EXPECT_EQ(r.slotNumber, 4u);
  ASSERT_NE(r.slotDescription, nullptr);
  EXPECT_STREQ(r.slotDescription, "card bus 4");
  EXPECT_EQ(KORDAL_GetDeviceTypeEx(r.pDeviceData), 0);
  // The end is sticky.
  EXPECT_EQ(KORDAL_EnumNext(e, &r), 1u);
  EXPECT_EQ(KORDAL_GetLastError(), 1u);
  EXPECT_EQ(KORDAL_EnumNext(e, &r), 1u);
  EXPECT_EQ(KORDAL_EnumClose(e), 0u);
}

// Interfaces that do not open or are inactive are left out; the others stay listed.
TEST_F(SdkTest, UnopenableAndInactiveInterfacesAreSkipped) {
  // Slot 1 fails to open with error 32 and slot 2 is inactive, so only slot 3 remains. The
  // injected 32 reappears in the log as 32(0x20).
  configureBoards(R"({"family":"lumora","slot":1,"faults":{"openError":32}},
                     {"family":"lumora","slot":2,"active":false},
                     {"family":"pellix","slot":3})");
  const auto records = enumerateAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slotNumber, 3u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 2, "Can't open device"));
  EXPECT_TRUE(log.contains(SEV_ERROR, 2, "GetLastError=32(0x20)"));
  EXPECT_EQ(log.count(SEV_ERROR, 2), 1u) << "the inactive interface must not be opened";
}

class EmptyDescription : public SdkTest, public ::testing::WithParamInterface<const char*> {};

// An empty description leaves no text; the slot number still comes through.
TEST_P(EmptyDescription, GivesNoSlotTextButTheSlotNumber) {
  configureBoards(std::string(R"({"family":")") + GetParam() +
                  R"(","slot":7,"faults":{"emptyDescription":true}})");
  const auto records = enumerateAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slotNumber, 7u);
  // enumerateAll drops the text pointer, so a second walk is needed to look at it. A null pointer
  // and an empty string both pass, for either family.
  hDevEnum e = KORDAL_EnumInit();
  EnumRecord r{};
  r.cbSize = sizeof r;
  ASSERT_EQ(KORDAL_EnumNext(e, &r), 0u);
  EXPECT_TRUE(r.slotDescription == nullptr || r.slotDescription[0] == '\0');
  KORDAL_EnumClose(e);
}
INSTANTIATE_TEST_SUITE_P(BothFamilies, EmptyDescription, ::testing::Values("lumora", "pellix"));

// A record shorter than EnumRecord is refused silently; a longer one gets the stored size.
TEST_F(SdkTest, EnumNextChecksTheCallersRecordSize) {
  configureBoards(R"({"family":"lumora","slot":1})");
  hDevEnum e = KORDAL_EnumInit();
  ASSERT_NE(e, nullptr);
  log.clear();
  // guard lies behind the record but inside the size declared for the second call. Copying cbSize
  // bytes rather than the stored record's size would overwrite it.
  struct {
    EnumRecord record;
    uint32_t guard;
  } big{};
  // One byte too short is already refused, with 5 as both result and lastError.
  big.record.cbSize = sizeof(EnumRecord) - 1;
  EXPECT_EQ(KORDAL_EnumNext(e, &big.record), 5u);
  EXPECT_EQ(KORDAL_GetLastError(), 5u);
  EXPECT_EQ(log.count(SEV_ERROR, 5), 0u);
  big.record.cbSize = sizeof big;
  big.guard = 0xC0FFEEu;
  EXPECT_EQ(KORDAL_EnumNext(e, &big.record), 0u);
  EXPECT_EQ(big.record.cbSize, sizeof(EnumRecord));
  EXPECT_EQ(big.guard, 0xC0FFEEu) << "copied beyond the stored record";
  KORDAL_EnumClose(e);
}

TEST_F(SdkTest, EnumerationFunctionsRejectNullArguments) {
  EnumRecord r{};
  r.cbSize = sizeof r;
  EXPECT_EQ(KORDAL_EnumNext(nullptr, &r), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "hDevEnum is NULL"));
  // On an empty machine EnumInit returns null, so a board is needed to get past the handle check
  // to the one for pEnumData.
  configureBoards(R"({"family":"lumora"})");
  hDevEnum e = KORDAL_EnumInit();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KORDAL_EnumNext(e, nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pEnumData is NULL"));
  KORDAL_EnumClose(e);
  log.clear();
  // The rejected calls above can have left 5 here, which would hide an EnumClose that does not set
  // it.
  lastError = 0;
  EXPECT_EQ(KORDAL_EnumClose(nullptr), 5u);
  EXPECT_EQ(KORDAL_GetLastError(), 5u);
  EXPECT_TRUE(log.records().empty() || log.count(SEV_ERROR, 5) == 0);
}

}  // namespace
