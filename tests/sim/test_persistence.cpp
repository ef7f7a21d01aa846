// SPDX-License-Identifier: LGPL-2.1-or-later
// Saved state across processes, damaged state files, configuration errors.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

#ifdef KORDAL_SIM_TOOL
class Persistence : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setQuiet(true);
    dir = tempDir();
    configPath = dir + "/boards.json";
    std::ofstream(configPath) << R"({"boards": [{"family": "lumora", "slot": 3}]})";
    sim::setStateDir(dir + "/state");
    sim::setPersistence(true);
  }
  void TearDown() override {
    sim::configure(R"({"boards": []})");
    sim::setPersistence(false);
  }
  std::string dir, configPath;
};

// Flash written in one process not seen by the next, or seen torn.
TEST_F(Persistence, FlashProgrammedHereIsWhatTheNextProcessReads) {
  std::ifstream cfg(configPath);
  ASSERT_EQ(sim::configure(std::string(std::istreambuf_iterator<char>(cfg), {})), "");
  {
    HANDLE h = openDevice(sim::board(0).devicePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LumoraCard card(h);
    card.command(kCmdErase, 0x7F0000);
    card.programPage(0x7F0000, std::vector<uint64_t>(32, 0x0102030405060708ull));
    CloseHandle(h);  // the last handle saves
  }
  std::string dumpPath = dir + "/dump.bin";
  ASSERT_EQ(runTool({"dump", dumpPath}, configPath, dir + "/state"), 0);
  std::ifstream dump(dumpPath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(dump)), {});
  ASSERT_EQ(bytes.size(), 0x400000u);
  EXPECT_EQ(bytes[0x3F0000], 0x08);
  EXPECT_EQ(bytes[0x3F0007], 0x01);
  EXPECT_EQ(bytes[0x3F0000 + 256], 0xFF);
  // The tool's reset rebuilds the initial firmware; this process then reloads it.
  ASSERT_EQ(runTool({"reset", "0"}, configPath, dir + "/state"), 0);
  ASSERT_EQ(sim::configure(R"({"boards": [{"family": "lumora", "slot": 3}]})"), "");
  EXPECT_EQ(sim::board(0).readFlash(0x7F0000, 1)[0], 0xFF);
  EXPECT_TRUE(sim::board(0).firmware().applicationValid);
}
#endif

// A damaged file used as if it were good, or not reported.
TEST(PersistenceFile, DamagedStateFileIsReportedAndTheInitialFirmwareUsed) {
  sim::setQuiet(true);
  std::string dir = tempDir();
  sim::setStateDir(dir);
  sim::setPersistence(true);
  std::ofstream(dir + "/lumora-slot4.state") << "KSIMSTA1 but cut short";
  sim::takeMessages();
  ASSERT_EQ(sim::configure(R"({"boards": [{"family": "lumora", "slot": 4}]})"), "");
  auto messages = sim::takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("damaged state file"), std::string::npos) << messages[0];
  EXPECT_EQ(sim::board(0).firmware().revision, 0x00010007u);
  sim::configure(R"({"boards": []})");
  sim::setPersistence(false);
}

struct BadConfig {
  const char* json;
  const char* key;
};

// A bad configuration that crashes, keeps boards, or gives a message without the key.
TEST(Configuration, InvalidTextNamesTheKeyAndLeavesNoBoards) {
  sim::setQuiet(true);
  sim::setPersistence(false);
  const BadConfig cases[] = {
      {R"({"boards": [{"family": "lumora", "slot": "one"}]})", "boards[0].slot"},
      {R"({"boards": [{"family": "sega"}]})", "boards[0].family"},
      {R"({"boards": [{"family": "lumora", "firmware": {"revision": "1.2"}}]})",
       "boards[0].firmware.revision"},
      {R"({"boards": [{"family": "lumora", "colour": 1}]})", "boards[0].colour"},
      {R"({"boards": [{"family": "lumora"}, {"family": "lumora"}]})", "boards[1].slot"},
      {R"({"boards": [{"family": "lumora", "faults": {"registerError": {"after": 3}}}]})", "registerError"},
      {R"({"boards": [{"family": "lumora", "faults": {"statusAtCommand": {"command": 3}}}]})",
       "boards[0].faults.statusAtCommand.status: missing"},
      {R"({"boards": [{"family": "lumora", "faults": {"random": {"seed": 3}}}]})",
       "boards[0].faults.random.perMillion: missing"},
      {R"({"boards": [)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sim::configure(R"({"boards": [{"family": "pellix"}]})"), "");
    std::string error = sim::configure(c.json);
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_EQ(sim::boardCount(), 0u) << c.json;
  }
}

std::string boardsJson(int count) {
  std::string list;
  for (int i = 0; i < count; ++i)
    list += (i ? ", " : "") + std::string(R"({"family": "pellix", "slot": )") + std::to_string(i) + "}";
  return R"({"boards": [)" + list + "]}";
}

TEST(Configuration, SixteenBoardsAtMost) {
  sim::setQuiet(true);
  sim::setPersistence(false);
  EXPECT_EQ(sim::configure(boardsJson(16)), "");
  EXPECT_EQ(sim::boardCount(), 16u);
  std::string error = sim::configure(boardsJson(17));
  EXPECT_NE(error.find("boards: at most 16 boards, got 17"), std::string::npos) << error;
  EXPECT_EQ(sim::boardCount(), 0u);
  EXPECT_EQ(sim::problems(), std::vector<std::string>{error});
}

// A configuration path that hangs the reader (a FIFO), never ends (/dev/zero) or fills the
// memory, read all the same.
TEST(Configuration, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  sim::setQuiet(true);
  sim::setPersistence(false);
  std::string dir = tempDir();
  mkfifo((dir + "/fifo").c_str(), 0644);
  std::string padded = R"({"boards": [{"family": "pellix"}])" + std::string(1 << 20, ' ') + "}";
  std::ofstream(dir + "/big.json") << padded;
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {dir + "/fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir, "not a regular file"},
      {dir + "/big.json", "larger than 1 MiB"},
      {dir + "/absent.json", "cannot read the configuration file: No such file or directory"},
  };
  for (const auto& c : cases) {
    setenv("KORDAL_SIM_CONFIG", c.path.c_str(), 1);
    std::string error = sim::configureDefault();
    EXPECT_EQ(error, c.path + ": " + c.why);
    EXPECT_EQ(sim::boardCount(), 0u) << c.path;
    EXPECT_EQ(sim::problems(), std::vector<std::string>{error});
#ifdef KORDAL_SIM_TOOL
    std::string out;
    EXPECT_EQ(runTool({"list"}, c.path, dir + "/state", &out), 1) << out;
    EXPECT_NE(out.find(error + "; no boards"), std::string::npos) << out;
#endif
  }
  unsetenv("KORDAL_SIM_CONFIG");
}

}  // namespace
