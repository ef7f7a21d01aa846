// SPDX-License-Identifier: LGPL-2.1-or-later
// Configured faults of the identification path, and the reproducibility of seeded faults.
#include <tuple>

#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

class IdentityFaults : public SimTest {
  std::string config() override {
    return R"({"boards": [
      {"family": "lumora", "slot": 3, "faults": {"rejectDevintGuid": true, "emptyDescription": true}},
      {"family": "lumora", "slot": 4, "active": false}]})";
  }

 protected:
  // The interface flags of board `index` as the SDK's enumeration sees them; -1 when absent.
  static int interfaceFlags(size_t index) {
    const std::u16string path = sim::board(index).devicePath();
    GUID guid;
    std::memcpy(&guid, kInterfaceGuidBytes, sizeof guid);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    int flags = -1;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; flags < 0 && SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data); ++i) {
      DWORD required = 0;
      SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
      std::vector<uint8_t> block(required, 0);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
      detail->cbSize = 6;
      if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) continue;
      if (std::u16string(reinterpret_cast<const char16_t*>(block.data() + 4)) == path)
        flags = int(data.Flags);
    }
    SetupDiDestroyDeviceInfoList(set);
    return flags;
  }
};

// A rejecting driver still answering with the GUID, or one that fails everything else too.
TEST_F(IdentityFaults, RejectedGuidRequestFailsWithInvalidFunctionAndTouchesNothing) {
  HANDLE h = open(0);
  Guarded out(sizeof(DevintGuidOut));
  uint8_t in[5] = {};
  Reply r = ioctl(h, LUMORACTL_GET_DEVINT_GUID, in, 5, out.data(), DWORD(out.size));
  EXPECT_EQ(r.error, DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(out.untouched());
  LumoraCard card(h);
  uint64_t id = 0;
  EXPECT_EQ(card.read(CARD_ID_REG, id), 0u) << "only the GUID request is refused";
  sim::board(0).clearFaults();
  r = ioctl(h, LUMORACTL_GET_DEVINT_GUID, in, 5, out.data(), DWORD(out.size));
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(std::memcmp(out.data() + 4, kInterfaceGuidBytes, 16), 0);
}

// An empty description reported with stale text, or losing the slot number with it.
TEST_F(IdentityFaults, EmptyDescriptionKeepsTheSlotNumber) {
  HANDLE h = open(0);
  SlotInfoOut out;
  std::memset(&out, 0x55, sizeof out);
  uint8_t in[5] = {};
  ASSERT_EQ(ioctl(h, LUMORACTL_GET_SLOT_INFO, in, 5, &out, sizeof out).error, 0u);
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(out.slotNumber, 3u);
  EXPECT_EQ(out.description[0], u'\0');
}

// An inactive interface listed as active, or missing from the list altogether; activation
// not reaching the enumeration.
TEST_F(IdentityFaults, InactiveInterfaceIsListedWithoutTheActiveFlag) {
  EXPECT_EQ(interfaceFlags(0) & int(SPINT_ACTIVE), int(SPINT_ACTIVE));
  const int inactive = interfaceFlags(1);
  ASSERT_GE(inactive, 0) << "inactive interface not listed";
  EXPECT_EQ(inactive & int(SPINT_ACTIVE), 0);
  sim::board(1).setActive(true);
  EXPECT_EQ(interfaceFlags(1) & int(SPINT_ACTIVE), int(SPINT_ACTIVE));
}

class SeededFaults : public SimTest {
 protected:
  using Outcome = std::tuple<uint32_t, uint64_t>;  // Win32 error or result, value read
  // Register reads and flash reads under random faults from `seed`.
  std::vector<Outcome> run(uint64_t seed) {
    sim::board(0).restoreInitialFirmware();
    LumoraCard card(open(0));
    sim::board(0).setRandomFaults(seed, 150'000);
    std::vector<Outcome> outcomes;
    for (uint32_t i = 0; i < 400; ++i) {
      uint64_t v = 0;
      uint32_t r = i % 2 ? card.read(CARD_ID_REG, v) : card.command(kCmdRead, 0x400000 + 8 * (i % 64));
      if (i % 2 == 0 && r == 0) card.read(FLASH_DATA_REG, v);
      outcomes.emplace_back(r, v);
    }
    sim::board(0).clearFaults();
    return outcomes;
  }
};

// Faults that depend on anything but the seed (time, address of objects, earlier tests), or
// a seed that injects nothing.
TEST_F(SeededFaults, SameSeedGivesTheSameFaultSequence) {
  const auto first = run(42);
  const auto again = run(42);
  const auto other = run(43);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  size_t failed = 0;
  for (const auto& [r, v] : first) failed += r != 0;
  EXPECT_GT(failed, 10u) << "too few faults for 15 % per request";
  EXPECT_LT(failed, 200u);
}

}  // namespace
