// SPDX-License-Identifier: LGPL-2.1-or-later
// Debugger output: only where KORDAL_DEBUG_OUTPUT says (read once), whole texts per call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

namespace {

class DebugOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kordal::test::makeTempDir("kordal-dbg").string();
    file_ = dir_ + "/debug.txt";
  }
  void TearDown() override {
    unsetenv("KORDAL_DEBUG_OUTPUT");
    plat::rereadDebugOutputTarget();
    std::filesystem::remove_all(dir_);
  }
  std::string written() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_, file_;
};

TEST_F(DebugOutputTest, WritesNothingWithoutTheVariable) {
  unsetenv("KORDAL_DEBUG_OUTPUT");
  plat::rereadDebugOutputTarget();
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"silent\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(DebugOutputTest, AppendsUtf8ToTheNamedFile) {
  std::ofstream(file_) << "before\n";
  setenv("KORDAL_DEBUG_OUTPUT", file_.c_str(), 1);
  plat::rereadDebugOutputTarget();
  // A marker value: had either call left an error of its own, 1234 would be gone.
  SetLastError(1234);
  OutputDebugStringW(u"caf\u00E9 ");
  OutputDebugStringW(u"line\n");
  EXPECT_EQ(GetLastError(), 1234u) << "debugger output must not disturb the last error";
  EXPECT_EQ(written(), "before\ncaf\xC3\xA9 line\n");
}

// Catches the variable being read at every call: a change takes effect only when asked.
TEST_F(DebugOutputTest, VariableIsReadOnce) {
  setenv("KORDAL_DEBUG_OUTPUT", file_.c_str(), 1);
  plat::rereadDebugOutputTarget();
  OutputDebugStringW(u"one\n");
  // No reread follows, so the second text must still land in the first file.
  setenv("KORDAL_DEBUG_OUTPUT", (dir_ + "/other.txt").c_str(), 1);
  OutputDebugStringW(u"two\n");
  EXPECT_EQ(written(), "one\ntwo\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/other.txt"));
}

TEST_F(DebugOutputTest, WritesToStandardError) {
  setenv("KORDAL_DEBUG_OUTPUT", "stderr", 1);
  plat::rereadDebugOutputTarget();
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"to stderr\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

// Lines from several threads must arrive whole, never mixed inside a line.
TEST_F(DebugOutputTest, LinesFromThreadsDoNotInterleave) {
  setenv("KORDAL_DEBUG_OUTPUT", file_.c_str(), 1);
  plat::rereadDebugOutputTarget();
  const std::u16string lines[] = {std::u16string(300, u'a') + u"\n", std::u16string(300, u'b') + u"\n"};
  std::vector<std::thread> threads;
  for (const auto& line : lines)
    threads.emplace_back([&line] {
      for (int i = 0; i < 200; ++i) OutputDebugStringW(line.c_str());
    });
  for (auto& t : threads) t.join();
  std::string text = written();
  size_t count = 0;
  // Each line is 300 letters and a newline, 301 bytes, and two threads times 200 calls make 400
  // lines. A torn line spoils its slice; a lost one lowers the count.
  for (size_t start = 0; start < text.size(); start += 301, ++count) {
    std::string line = text.substr(start, 301);
    ASSERT_TRUE(line == std::string(300, 'a') + "\n" || line == std::string(300, 'b') + "\n")
        << "line " << count;
  }
  EXPECT_EQ(count, 400u);
}

}  // namespace
