// SPDX-License-Identifier: LGPL-2.1-or-later
// Resource lookup over registered tables; the module handle and the command line.
#include <gtest/gtest.h>

#include <string>

#include "platform/resource.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

const unsigned char kImage[] = {0x10, 0, 0, 0, 0x78, 0x9C};
const unsigned char kRevision[] = {'0', 0, '.', 0, '1', 0};
const unsigned char kEmpty[1] = {0};

const plat::ResourceEntry kTable[] = {
    {u"BIN", 0, nullptr, 135, kImage, sizeof kImage},
    {nullptr, 10, nullptr, 134, kRevision, sizeof kRevision},
    {nullptr, 10, u"Named", 0, kEmpty, 0},
};
const int kRegistered = plat::registerResources(kTable, 3);

struct Lookup {
  const char* what;
  LPCWSTR name;
  LPCWSTR type;
  const unsigned char* data;  // null: not found
  DWORD error;
};

// Catches a wrong match on integer against text names, case-sensitive text compares and
// the two not-found errors being swapped (the upgrade reports them).
TEST(Resources, FindByIdTextAndCase) {
  ASSERT_GT(kRegistered, 0);
  const Lookup cases[] = {
      {"BIN 135", MAKEINTRESOURCEW(135), u"BIN", kImage, 0},
      {"type case", MAKEINTRESOURCEW(135), u"bin", kImage, 0},
      {"#135", u"#135", u"BIN", kImage, 0},
      {"raw data 134", MAKEINTRESOURCEW(134), RT_RCDATA, kRevision, 0},
      {"text name", u"NAMED", RT_RCDATA, kEmpty, 0},
      {"missing name", MAKEINTRESOURCEW(1135), RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"missing type", MAKEINTRESOURCEW(135), u"BINX", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"integer type is not text", MAKEINTRESOURCEW(135), MAKEINTRESOURCEW(10), nullptr,
       ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const Lookup& c : cases) {
    SetLastError(0);
    HRSRC found = FindResourceW(nullptr, c.name, c.type);
    if (!c.data) {
      EXPECT_EQ(found, nullptr) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.what;
    HGLOBAL loaded = LoadResource(GetModuleHandleW(nullptr), found);
    ASSERT_NE(loaded, nullptr) << c.what;
    EXPECT_EQ(LockResource(loaded), c.data) << c.what;
  }
}

TEST(Resources, SizesAndBadHandles) {
  HRSRC revision = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(134), RT_RCDATA);
  EXPECT_EQ(SizeofResource(nullptr, revision), 6u);
  HRSRC empty = FindResourceW(nullptr, u"named", RT_RCDATA);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
  EXPECT_NE(LoadResource(nullptr, empty), nullptr) << "an empty resource still loads";
  int notAResource;
  EXPECT_EQ(LoadResource(nullptr, &notAResource), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, &notAResource), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int otherModule;
  EXPECT_EQ(FindResourceW(&otherModule, MAKEINTRESOURCEW(134), RT_RCDATA), nullptr);
}

// The process module is fixed and not null; no other module is ever loaded here.
TEST(Module, OwnModuleOnly) {
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), self);
  EXPECT_EQ(GetModuleHandleW(u"Sorvikdx.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// The log banner prints the command line: the program and its arguments, blank-separated.
TEST(Module, CommandLineHoldsProgramAndArguments) {
  std::string line = plat::toUtf8(GetCommandLineW());
  EXPECT_NE(line.find("platform_test_resource"), std::string::npos) << line;
  EXPECT_EQ(GetCommandLineW(), GetCommandLineW()) << "read once";
  if (testing::GTEST_FLAG(filter) != "*") {
    EXPECT_NE(line.find(" --gtest_filter="), std::string::npos) << line;
  }
}

}  // namespace
