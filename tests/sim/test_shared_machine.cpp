// One simulated machine for every process: a card reset, replaced or upgraded by another
// process is seen by the processes that have it open.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

#if defined(KORDAL_SIM_TOOL) && defined(UPVANTIS_CLI)
int runProgram(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& outPath) {
  std::vector<char*> argv{const_cast<char*>(program)}, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SharedMachine : public ::testing::Test {
 protected:
  static constexpr const char* kBoard = R"({"boards": [{"family": "lumora", "slot": 1,
    "firmware": {"image": "application", "revision": "0.1.0.7"},
    "timing": {"eraseUs": 0, "programUs": 0, "resetMs": 20}}]})";
  void SetUp() override {
    sim::setQuiet(true);
    dir = tempDir();
    configPath = dir + "/boards.json";
    std::ofstream(configPath) << kBoard;
    ::mkdir((dir + "/run").c_str(), 0700);
    sim::setStateDir(dir + "/state");
    sim::setPersistence(true);
    ASSERT_EQ(sim::configure(kBoard), "");
  }
  void TearDown() override {
    sim::configure(R"({"boards": []})");
    sim::setPersistence(false);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + dir,
            "XDG_RUNTIME_DIR=" + dir + "/run",
            "XDG_CONFIG_HOME=" + dir + "/config",
            "XDG_STATE_HOME=" + dir + "/xdgstate",
            "KORDAL_SIM_CONFIG=" + configPath,
            "KORDAL_SIM_STATE_DIR=" + dir + "/state",
            "TMPDIR=" + dir};
  }
  // Waits (bounded) until the card is back on the bus running `revision`.
  bool waitForRevision(uint32_t revision) {
    for (int i = 0; i < 500; ++i) {
      sim::FirmwareInfo f = sim::board(0).firmware();
      if (sim::board(0).present() && f.revision == revision && f.running == sim::RunningImage::Application)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  uint32_t runningRevision(HANDLE h) {
    LumoraCard card(h, false);
    auto in = card.header(5);
    VersionsOut out{};
    Reply r = ioctl(h, LUMORACTL_GET_VERSIONS, in.data(), 5, &out, sizeof out);
    return r.error ? 0 : out.revision;
  }
  std::string dir, configPath;
};

// Fault: the process that holds the card open keeps talking to a card that another process
// reset, and keeps reporting the firmware it ran before the upgrade.
TEST_F(SharedMachine, HolderSeesTheUpgradeRemoveTheCardAndBringTheNewFirmware) {
  HANDLE h = openDevice(sim::board(0).devicePath());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LumoraCard held(h);
  uint64_t id = 0;
  ASSERT_EQ(held.read(0, id), 0u);
  ASSERT_EQ(runningRevision(h), 0x00010007u);

  std::string out = dir + "/cli.out";
  ASSERT_EQ(runProgram(UPVANTIS_CLI, {"--yes"}, env(), out), 0) << slurp(out);
  ASSERT_TRUE(waitForRevision(0x00010008)) << "the card did not come back with the new firmware here";
  // The handle opened before the reset is stale, as after a removal.
  EXPECT_EQ(held.read(0, id), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
  HANDLE again = openDevice(sim::board(0).devicePath());
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(runningRevision(again), 0x00010008u);
  EXPECT_TRUE(sim::board(0).firmware().applicationValid);
  CloseHandle(again);
}

// Fault: a state file replaced whole by the tool's reset leaves this process on the old file.
TEST_F(SharedMachine, ToolResetReachesTheProcessThatHasTheCardOpen) {
  HANDLE h = openDevice(sim::board(0).devicePath());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LumoraCard held(h);
  held.eraseApplicationRegion();
  ASSERT_FALSE(sim::board(0).firmware().applicationValid);
  std::string out = dir + "/tool.out";
  ASSERT_EQ(runProgram(KORDAL_SIM_TOOL, {"reset", "0"}, env(), out), 0) << slurp(out);
  bool restored = false;
  for (int i = 0; i < 500 && !restored; ++i) {
    restored = sim::board(0).firmware().applicationValid && sim::board(0).present();
    if (!restored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(restored) << "this process still sees the erased region";
  uint64_t id = 0;
  EXPECT_EQ(held.read(0, id), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
}
#endif

}  // namespace
