// SPDX-License-Identifier: LGPL-2.1-or-later
// Setup API enumeration over the device namespace, with the two-call detail protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mock_driver.h"
#include "platform/driver.h"
#include "platform/win32.h"

namespace {

// Three device paths are registered under two made-up class GUIDs, with one mock driver behind
// them all, and are then read back through the SetupDi calls. A test takes a set for one class,
// picks a member by index into a record whose cbSize is filled in first, and hands that record to
// the detail call to get the path. The two GUIDs differ only in their first field, so a match has
// to compare that field to keep the classes apart. Refused calls are checked by return value and,
// nearly everywhere, by GetLastError read straight afterwards, before another call can change it.
constexpr GUID kClassA = {0xa0a0a0a0, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID kClassB = {0xb0b0b0b0, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

class SetupApi : public testing::Test {
 protected:
  void SetUp() override {
    plat::registerDeviceInterface(kClassA, u"\\\\?\\setup#a#0", true, &driver_);
    // Registered between the two class A members, so index 1 of a class A set is right only if
    // this entry is passed over.
    plat::registerDeviceInterface(kClassB, u"\\\\?\\setup#b#0", true, &driver_);
    plat::registerDeviceInterface(kClassA, u"\\\\?\\setup#a#1#longer-name", false, &driver_);
  }
  // Runs while driver_ still exists, as the registrations were made with its address. It also has
  // to cover the path that SetIsASnapshot adds later.
  void TearDown() override { plat::unregisterDriver(&driver_); }

  // The device path of member n by the size-then-fill protocol the SDK's enumeration uses.
  static std::u16string pathOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
    DWORD required = 0;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // The size query is meant to fail: the insufficient-buffer error is its normal answer, and
    // required then holds the byte count for the second call.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, &info));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> block(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    // This is the size of the record's fixed part, a 4-byte cbSize plus one 2-byte character, and
    // not the size of the block.
    detail->cbSize = 6;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    // Takes off the 4-byte header and the terminator: 32 bytes for the 13 characters of setup#a#0
    // with its prefix give (32 - 4) / 2 - 1 = 13.
    std::u16string path((required - 4) / 2 - 1, u'\0');
    std::memcpy(path.data(), block.data() + 4, path.size() * 2);
    uint16_t terminator;
    std::memcpy(&terminator, block.data() + required - 2, 2);
    EXPECT_EQ(terminator, 0);
    return path;
  }

  plat::test::MockDriver driver_;
};

// Catches members of other classes leaking in, inactive members dropped, wrong flags, and a
// missing end marker.
TEST_F(SetupApi, EnumeratesTheClassWithActiveFlagsThenNoMoreItems) {
  HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
  EXPECT_TRUE(data.InterfaceClassGuid == kClassA);
  EXPECT_EQ(data.Flags & SPINT_ACTIVE, SPINT_ACTIVE);
  EXPECT_EQ(pathOf(set, data), u"\\\\?\\setup#a#0");
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 1, &data));
  // The inactive member is listed even though the set was asked for with DIGCF_PRESENT; only its
  // flag tells it apart.
  EXPECT_EQ(data.Flags & SPINT_ACTIVE, 0u);
  EXPECT_EQ(pathOf(set, data), u"\\\\?\\setup#a#1#longer-name");
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 2, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SetupApi, SetIsASnapshot) {
  HDEVINFO set = SetupDiGetClassDevsW(&kClassB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // Both changes come after the set was taken, so the set must still list the removed path, with
  // its detail readable, and must end before the late one.
  plat::registerDeviceInterface(kClassB, u"\\\\?\\setup#b#late", true, &driver_);
  plat::unregisterDeviceInterface(u"\\\\?\\setup#b#0");
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassB, 0, &data));
  EXPECT_EQ(pathOf(set, data), u"\\\\?\\setup#b#0");
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassB, 1, &data));
  SetupDiDestroyDeviceInfoList(set);
}

// The detail call's size protocol and its record checks, one case each.
TEST_F(SetupApi, DetailChecksSizesAndRecords) {
  HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
  // 4 + 2 * (13 + 1) = 32 bytes, so the one-byte-short case passes 31.
  const DWORD needed = 4 + 2 * (std::u16string(u"\\\\?\\setup#a#0").size() + 1);
  std::vector<uint8_t> block(needed + 8, 0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
  struct Case {
    const char* name;
    bool withBuffer;
    DWORD cbSize;
    DWORD size;
    DWORD error;
  } cases[] = {
      {"size query", false, 0, 0, ERROR_INSUFFICIENT_BUFFER},
      {"no buffer but a size", false, 0, 10, ERROR_INVALID_USER_BUFFER},
      {"cbSize of the 64-bit record", true, 8, needed, ERROR_INVALID_USER_BUFFER},
      {"one byte short", true, 6, needed - 1, ERROR_INSUFFICIENT_BUFFER},
      {"exact", true, 6, needed, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    detail->cbSize = c.cbSize;
    DWORD required = 0;
    // Cleared for each case so that the exact case, which expects ERROR_SUCCESS, does not see the
    // error of the case before it.
    SetLastError(ERROR_SUCCESS);
    BOOL ok = SetupDiGetDeviceInterfaceDetailW(set, &data, c.withBuffer ? detail : nullptr, c.size, &required,
                                               nullptr);
    EXPECT_EQ(ok != FALSE, c.error == ERROR_SUCCESS) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    // The required size is promised only when the record itself is accepted, so the two
    // invalid-buffer cases leave it unchecked.
    if (c.error != ERROR_INVALID_USER_BUFFER) {
      EXPECT_EQ(required, needed) << c.name;
    }
  }
  // A copy of a valid member with only cbSize changed, so the size alone causes the refusal. The
  // two calls report it with different errors.
  SP_DEVICE_INTERFACE_DATA wrong = data;
  wrong.cbSize = 32;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &wrong));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &wrong, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, RefusesSetsWithoutAnInterfaceClass) {
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  // An open handle of another kind: the enumeration must check what the handle refers to, not just
  // that it is open.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(event, nullptr, &kClassA, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

}  // namespace
