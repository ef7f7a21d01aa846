// SPDX-License-Identifier: LGPL-2.1-or-later
// Two processes appending to one log file at once.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "log_test_util.h"
#include "platform/text.h"

namespace {

// Catches lines of two writers that interleave, get lost, or a second mark in the file.
TEST(LogTwoProcesses, AppendWholeLinesToOneFile) {
  // Starts two helper processes that append to the same KORDAL.txt, waits for both, then sorts
  // every line of the file into record or banner. A line matching neither pattern was torn or
  // mixed. Counts and a set of writer-and-number keys then show that nothing was lost or doubled.
  klog::test::TempDir dir;
  constexpr int kLines = 3000;
  std::string folder = dir.path().string() + "/";
  // The final false returns without waiting, so both writers run together; waiting happens only
  // after both have started.
  int a = klog::test::runProcess(LOG_HELPER_PATH, {"write", folder, std::to_string(kLines), "A"}, {},
                                 dir.path(), false);
  int b = klog::test::runProcess(LOG_HELPER_PATH, {"write", folder, std::to_string(kLines), "B"}, {},
                                 dir.path(), false);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(klog::test::waitProcess(a), 0);
  ASSERT_EQ(klog::test::waitProcess(b), 0);

  std::string bytes = klog::test::readBytes(dir.path() / "KORDAL.txt");
  // FF FE is the UTF-16 little-endian byte order mark, allowed only at the start of the file.
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string rest;
  auto lines = klog::test::readLines(dir.path() / "KORDAL.txt", &rest);
  EXPECT_TRUE(rest.empty());
  // Each writer adds an opening and a closing banner to its records: 2 * (3000 + 2) = 6004 lines.
  EXPECT_EQ(lines.size(), size_t{2 * (kLines + 2)});
  const std::regex record(
      R"(^\{[0-9A-F]+\}; ML=\d+; PT=\d+:\d+; NL=-?\d+; TM=[^;]+; MN=Log helper,KORDAL; )"
      R"(F=\.\\log_helper\.cpp,writeLines,\d+; SV=WARNING; CD=(\d+); MSG=([AB]) line (\d+) )"
      R"(of a record long enough to matter$)");
  const std::regex banner(
      R"(^\{[0-9A-F]+\}; .*SV=MANDATORY; CD=0; MSG=   (>|<){17} (Open|Close) the log channels: )"
      R"(File_Output for: .*$)");
  std::set<std::string> seen;
  int banners = 0;
  for (const auto& line16 : lines) {
    std::string line = plat::toUtf8(line16);
    std::smatch m;
    if (std::regex_match(line, m, record)) {
      // The code repeats the line number, so a mismatch reveals a record pieced together from two.
      EXPECT_EQ(m[1], m[3]);
      EXPECT_TRUE(seen.insert(m[2].str() + m[3].str()).second) << line;
    } else if (std::regex_match(line, banner)) {
      ++banners;
    } else {
      ADD_FAILURE() << "broken line: " << line;
    }
    EXPECT_EQ(line16.find(u'\xFEFF'), std::u16string::npos);
  }
  EXPECT_EQ(seen.size(), size_t{2 * kLines});
  EXPECT_EQ(banners, 4);
}

}  // namespace
