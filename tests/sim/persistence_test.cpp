// Saved state across processes, damaged state files, configuration errors.
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "sim_test_util.h"

extern char** environ;

using namespace sim::lumora;
using namespace simtest;

namespace {

#ifdef KORDAL_SIM_TOOL
// Runs the tool with an environment of just these three variables, so nothing set for the test
// process reaches it. Returns its exit status, or -1 if it could not be started or was ended by a
// signal.
int runTool(const std::vector<std::string>& args, const std::string& config, const std::string& stateDir) {
  std::vector<std::string> env = {"KORDAL_SIM_CONFIG=" + config, "KORDAL_SIM_STATE_DIR=" + stateDir,
                                  "HOME=/tmp"};
  // These arrays only borrow the text held by args and env, and posix_spawn needs each to end with
  // a null pointer.
  std::vector<char*> argv{const_cast<char*>(KORDAL_SIM_TOOL)}, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, KORDAL_SIM_TOOL, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  // Waiting here means the tool has finished with the state folder before the test goes on.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Persistence : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setQuiet(true);
    dir = tempDir();
    configPath = dir + "/boards.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anyone reads it.
    std::ofstream(configPath) << R"({"boards": [{"family": "lumora", "slot": 3}]})";
    // The same folder is handed to runTool, which is how the two processes share state.
    sim::setStateDir(dir + "/state");
    sim::setPersistence(true);
  }
  // These settings belong to the whole process, so they are put back for the tests that run later.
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
    // 32 words of 8 bytes fill one 256-byte page.
    card.programPage(0x7F0000, std::vector<uint64_t>(32, 0x0102030405060708ull));
    CloseHandle(h);  // the last handle saves
  }
  std::string dumpPath = dir + "/dump.bin";
  ASSERT_EQ(runTool({"dump", dumpPath}, configPath, dir + "/state"), 0);
  std::ifstream dump(dumpPath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(dump)), {});
  // The dump holds 4 MiB starting at flash address 0x400000, so the page at 0x7F0000 is found at
  // offset 0x3F0000.
  ASSERT_EQ(bytes.size(), 0x400000u);
  // Words are stored low byte first: 0x0102030405060708 begins with 0x08 and ends with 0x01 at
  // offset 7. Offset 256 is the first byte after the page and still reads as erased.
  EXPECT_EQ(bytes[0x3F0000], 0x08);
  EXPECT_EQ(bytes[0x3F0007], 0x01);
  EXPECT_EQ(bytes[0x3F0000 + 256], 0xFF);
  // The tool's reset rebuilds the initial firmware; this process then reloads it.
  ASSERT_EQ(runTool({"reset", "0"}, configPath, dir + "/state"), 0);
  ASSERT_EQ(sim::configure(R"({"boards": [{"family": "lumora", "slot": 3}]})"), "");
  // This byte was 0x08 before the reset, so 0xFF shows that the programmed page is gone from the
  // reloaded state.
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
  // The file name has to match the family and slot configured below, or the damaged file would not
  // be picked up.
  std::ofstream(dir + "/lumora-slot4.state") << "KSIMSTA1 but cut short";
  // Empties the message list, so the count below covers only what configure reports.
  sim::takeMessages();
  ASSERT_EQ(sim::configure(R"({"boards": [{"family": "lumora", "slot": 4}]})"), "");
  auto messages = sim::takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("damaged state file"), std::string::npos) << messages[0];
  EXPECT_EQ(sim::board(0).firmware().revision, 0x00010007u);
  sim::configure(R"({"boards": []})");
  sim::setPersistence(false);
}

// A configuration to refuse, and the text its error must contain: the path of the offending entry,
// a key name or a general phrase.
struct BadConfig {
  const char* json;
  const char* key;
};

// A bad configuration that crashes, keeps boards, or gives a message without the key.
TEST(Configuration, InvalidTextNamesTheKeyAndLeavesNoBoards) {
  sim::setQuiet(true);
  // In the case with two lumora boards neither gives a slot, so they clash and the second one is
  // blamed.
  const BadConfig cases[] = {
      {R"({"boards": [{"family": "lumora", "slot": "one"}]})", "boards[0].slot"},
      {R"({"boards": [{"family": "sega"}]})", "boards[0].family"},
      {R"({"boards": [{"family": "lumora", "firmware": {"revision": "1.2"}}]})",
       "boards[0].firmware.revision"},
      {R"({"boards": [{"family": "lumora", "colour": 1}]})", "boards[0].colour"},
      {R"({"boards": [{"family": "lumora"}, {"family": "lumora"}]})", "boards[1].slot"},
      {R"({"boards": [{"family": "lumora", "faults": {"registerError": {"after": 3}}}]})", "registerError"},
      {R"({"boards": [)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    // Starts every case with one valid board, so a count of zero afterwards proves that the failed
    // call removed it.
    ASSERT_EQ(sim::configure(R"({"boards": [{"family": "pellix"}]})"), "");
    std::string error = sim::configure(c.json);
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_EQ(sim::boardCount(), 0u) << c.json;
  }
}

}  // namespace
