// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared set-up of the registry tests: store files and debugger output in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/debug_output.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kordal::test::makeTempDir("kordal-reg").string();
    userFile_ = dir_ + "/user.reg";
    systemFile_ = dir_ + "/system.reg";
    debugFile_ = dir_ + "/debug.txt";
    setenv("KORDAL_USER_REG", userFile_.c_str(), 1);
    setenv("KORDAL_SYSTEM_REG", systemFile_.c_str(), 1);
    setenv("KORDAL_DEBUG_OUTPUT", debugFile_.c_str(), 1);
    plat::rereadDebugOutputTarget();
  }
  void TearDown() override {
    unsetenv("KORDAL_DEBUG_OUTPUT");
    plat::rereadDebugOutputTarget();
    std::filesystem::remove_all(dir_);
  }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Opens a key of the user store for reading and writing; fails the test when it cannot.
  HKEY openUser(const char16_t* path, DWORD access = KEY_READ | KEY_WRITE) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key);
    EXPECT_EQ(error, 0) << "opening the key";
    return key;
  }

  std::string dir_, userFile_, systemFile_, debugFile_;
};

inline constexpr char16_t kLogKey[] = u"Software\\Sorvik\\KORDAL\\SDK\\Log";
