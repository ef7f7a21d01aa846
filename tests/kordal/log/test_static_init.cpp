// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration read at load time, run in a second process per registry setup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "log_test_util.h"
#include "platform/text.h"

namespace {

class StaticInit : public ::testing::Test {
 protected:
  StaticInit() {
    std::filesystem::create_directory(setup());
    std::filesystem::create_directory(run());
  }
  std::filesystem::path setup() const { return dir.path() / "setup"; }
  std::filesystem::path run() const { return dir.path() / "run"; }
  std::vector<std::string> env() const {
    return {"KORDAL_USER_REG=" + (dir.path() / "user.reg").string(),
            "KORDAL_DEBUG_OUTPUT=" + (dir.path() / "debug.txt").string()};
  }
  void set(const std::string& name, const std::string& type, const std::string& value) {
    int status = -1;
    klog::test::runProcess(LOG_HELPER_PATH, {"setreg", name, type, value}, env(), setup(), true, &status);
    ASSERT_EQ(status, 0) << name;
    std::filesystem::remove(dir.path() / "debug.txt");
  }
  // Runs the program with the configuration; returns which severities it saw enabled.
  std::string start(const std::string& program = LOG_HELPER_PATH) {
    int status = -1;
    klog::test::runProcess(program, {"static"}, env(), run(), true, &status, dir.path() / "out.txt");
    EXPECT_EQ(status, 0);
    std::string out = klog::test::readBytes(dir.path() / "out.txt");
    return out.substr(0, out.find('\n'));
  }
  std::string debugText() const { return klog::test::readBytes(dir.path() / "debug.txt"); }
  std::vector<std::string> logLines(const std::filesystem::path& file) const {
    std::vector<std::string> out;
    for (const auto& line : klog::test::readLines(file)) out.push_back(plat::toUtf8(line));
    return out;
  }
  klog::test::TempDir dir;
};

// Catches a log that switches itself on without configuration, or says too much about it.
TEST_F(StaticInit, NoKeyLeavesTheLogOff) {
  EXPECT_EQ(start(), "0000000");
  std::string debug = debugText();
  EXPECT_TRUE(debug.starts_with("Open registry key\n")) << debug;
  EXPECT_TRUE(debug.find("RegOpenKeyEx(\"\\Software\\Sorvik\\KORDAL\\SDK\\Log\") failed (") !=
                  std::string::npos ||
              debug.find("RegOpenCurrentUser failed (") != std::string::npos)
      << debug;
  EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 2);
  EXPECT_TRUE(std::filesystem::is_empty(run()));
}

void expectFullFileLog(const std::vector<std::string>& lines) {
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("; MN=LogEngine,( ); F=.\\LogEngine.cpp,LogEngine::Initialize,"), std::string::npos)
      << lines[0];
  EXPECT_NE(
      lines[0].find("SV=MANDATORY; CD=0; MSG=   >>>>>>>>>>>>>>>>> Open the log channels: File_Output for: "),
      std::string::npos);
  EXPECT_NE(lines[1].find("; MN=Log helper,KORDAL; F=.\\log_helper.cpp,reportStatic,"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("SV=ERROR; CD=9; MSG=helper error"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Close the log channels: File_Output for: "), std::string::npos) << lines[2];
}

// Catches a default file threshold other than ERROR or a file outside the current folder.
TEST_F(StaticInit, FileDetailFiveAloneLogsErrorsToTheCurrentFolder) {
  set("FileOutDetail", "dword", "5");
  EXPECT_EQ(start(), "0000111");
  expectFullFileLog(logLines(run() / "KORDAL.txt"));
}

// Catches a folder value of the wrong type that is used anyway.
TEST_F(StaticInit, LogDirOfWrongTypeIsIgnored) {
  set("FileOutDetail", "dword", "5");
  set("LogDir", "dword", "7");
  EXPECT_EQ(start(), "0000111");
  EXPECT_TRUE(std::filesystem::exists(run() / "KORDAL.txt"));
}

// Catches an over-long folder silently replaced by the current one, and a store file that is
// no regular file hanging the program before main.
TEST_F(StaticInit, OverlongLogDirIsReportedAndWritesNoFile) {
  set("FileOutDetail", "dword", "5");
  set("LogDir", "sz", "/" + std::string(300, 'd') + "/");
  EXPECT_EQ(start(), "0000000");
  EXPECT_NE(debugText().find("LogDir is longer than the path limit"), std::string::npos) << debugText();
  EXPECT_TRUE(std::filesystem::is_empty(run()));
}

TEST_F(StaticInit, FifoAsStoreStartsWithTheDefaults) {
  ASSERT_EQ(mkfifo((dir.path() / "user.reg").c_str(), 0600), 0);
  EXPECT_EQ(start(), "0000000");
  EXPECT_NE(debugText().find("not a regular file"), std::string::npos) << debugText();
}

// Catches a configured folder that is not used, or thresholds not applied per channel.
TEST_F(StaticInit, LogDirAndDebuggerThreshold) {
  std::filesystem::create_directory(dir.path() / "logs");
  set("FileOutDetail", "dword", "5");
  set("LogDir", "sz", (dir.path() / "logs").string() + "/");
  set("IdeOutDetail", "dword", "3");
  set("IdeSeverityThrsh", "dword", "1");
  EXPECT_EQ(start(), "0111111");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logs" / "KORDAL.txt"));
  std::string debug = debugText();
  EXPECT_NE(debug.find("F=.\\log_helper.cpp,reportStatic,"), std::string::npos) << debug;
  EXPECT_NE(debug.find("SV=NOTICE; CD=2; MSG=helper notice\n"), std::string::npos) << debug;
}

#ifdef LOG_KORDAL_PROBE_PATH
// Catches a configuration object that the linker dropped from libkordal.so.
TEST_F(StaticInit, RunsInsideTheSdkLibrary) {
  if (!std::filesystem::exists(LOG_KORDAL_PROBE_PATH)) GTEST_SKIP() << "log_kordal_probe is not built";
  set("FileOutDetail", "dword", "5");
  EXPECT_EQ(start(LOG_KORDAL_PROBE_PATH), "5");
  const auto lines = logLines(run() / "KORDAL.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("SV=ERROR; CD=5; MSG=hKORDAL is NULL"), std::string::npos) << lines[1];
}
#endif

}  // namespace
