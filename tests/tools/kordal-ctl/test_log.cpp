// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl log: the file log switched on and off in the user's registry file, which keeps
// its other keys and its encoding, and the log engine of the next program writing the file.
#include "ctl_fixture.h"

namespace {

std::string utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += c, bytes += '\0';
  return bytes;
}

// The ASCII text of a UTF-16LE file (other characters as '?'), without its byte-order mark.
std::string ascii(const std::string& bytes) {
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
  return text;
}

const std::string kUserFile =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"Keep\"=\"me\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\r\n\"IdeOutDetail\"=dword:00000002\r\n";

TEST_F(CtlTest, LogOnAndOffKeepTheFileAndTheEngineWritesTheLog) {
  writeFile(dir_ / "user.reg", utf16(kUserFile));
  const CtlResult on = ctl("log on --dir logs --detail 5 --threshold trace");
  ASSERT_EQ(on.status, 0) << on.err;
  const std::string logFile = path("logs") + "/KORDAL.txt";
  EXPECT_NE(on.out.find("file log:      on, layout 5, TRACE and above, to " + logFile), std::string::npos)
      << on.out;

  const std::string switchedOn = readFile(dir_ / "user.reg");
  ASSERT_EQ(switchedOn.substr(0, 2), "\xFF\xFE") << "still UTF-16LE with its mark";
  const std::string text = ascii(switchedOn);
  const std::string lines[] = {"[HKEY_CURRENT_USER\\Software\\Other]\r\n\"Keep\"=\"me\"\r\n",
                               "\"IdeOutDetail\"=dword:00000002\r\n", "\"FileOutDetail\"=dword:00000005\r\n",
                               "\"FileSeverityThrsh\"=dword:00000001\r\n",
                               "\"LogDir\"=\"" + path("logs") + "/\"\r\n"};
  for (const std::string& line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;

  // The next program logs into the folder: UTF-16 lines, TRACE records included.
  ASSERT_EQ(ctl("list").status, 0);
  const std::string log = readFile(logFile);
  ASSERT_EQ(log.substr(0, 2), "\xFF\xFE") << "no log file at " << logFile;
  EXPECT_NE(ascii(log).find("KORDAL_EnumInit"), std::string::npos) << ascii(log);
  EXPECT_NE(ascii(log).find("SV=TRACE"), std::string::npos);

  const CtlResult off = ctl("log off");
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("file log:      off"), std::string::npos) << off.out;
  const std::string switchedOff = readFile(dir_ / "user.reg");
  EXPECT_EQ(switchedOff.substr(0, 2), "\xFF\xFE");
  std::string expectedOff = ascii(switchedOn);
  expectedOff.replace(expectedOff.find("FileOutDetail\"=dword:00000005"), 29,
                      "FileOutDetail\"=dword:00000000");
  EXPECT_EQ(ascii(switchedOff), expectedOff) << "only the layout changes";

  std::filesystem::remove(logFile);
  ASSERT_EQ(ctl("list").status, 0);
  EXPECT_FALSE(std::filesystem::exists(logFile)) << "the log is off again";
}

// Without a registry file the log is off; showing it or switching it off writes nothing.
TEST_F(CtlTest, LogShowAndOffWithoutAFileWriteNothing) {
  for (const char* args : {"log", "log off"}) {
    SCOPED_TRACE(args);
    const CtlResult r = ctl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(not there: the log is off)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file log:      off"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "user.reg"));
  }
}

// A file the registry layer cannot read whole is left alone: a rewrite would lose lines.
TEST_F(CtlTest, LogOnRefusesADamagedFileAndBadArguments) {
  const std::string damaged = kUserFile + "\"FileOutDetail\"=dword:five\r\n";
  writeFile(dir_ / "user.reg", damaged);
  const CtlResult r = ctl("log on");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nothing was changed."), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir_ / "user.reg"), damaged);

  writeFile(dir_ / "user.reg", kUserFile);
  writeFile(dir_ / "afile", "");
  for (const char* args : {"log on --threshold loud", "log on --detail 6", "log on --dir afile"}) {
    SCOPED_TRACE(args);
    EXPECT_NE(ctl(args).status, 0);
    EXPECT_EQ(readFile(dir_ / "user.reg"), kUserFile);
  }
}

// The example in the documentation is a file the log reads as documented.
TEST_F(CtlTest, TheDocumentedExampleSwitchesTheFullFileLogOn) {
  std::filesystem::copy_file(LOG_EXAMPLE_REG, dir_ / "user.reg");
  const CtlResult r = ctl("log");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("file log:      on, layout 5, DEBUG and above"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"/var/tmp/kordal/\""), std::string::npos) << r.out;
}

}  // namespace
