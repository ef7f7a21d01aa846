// SPDX-License-Identifier: LGPL-2.1-or-later
// A programming run killed midway, as the processes after it see the card.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fwimage/app_image.h"
#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

#ifdef KORDAL_SIM_TOOL
constexpr const char* kBoard = R"({"boards": [{"family": "lumora", "slot": 5, "timing": {"resetMs": 0},
  "firmware": {"image": "application", "revision": "0.1.0.7"}}]})";
// One byte per part: 00 01 00 09 is listed as 0.1.0.9.
constexpr uint32_t kNewRevision = 0x00010009;

// Starts sim_flash_writer and kills it once it is programming; false when it never got there.
bool runWriterAndKillIt(const std::string& config, const std::string& stateDir) {
  int out[2];
  if (pipe(out) != 0) return false;
  // This list is the child's whole environment, nothing is inherited. envp points into these
  // strings, so they must stay unchanged until the spawn.
  std::vector<std::string> env = {"KORDAL_SIM_CONFIG=" + config, "KORDAL_SIM_STATE_DIR=" + stateDir,
                                  "HOME=/tmp"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Passed in decimal: 0x00010009 becomes "65545".
  std::string revision = std::to_string(kNewRevision);
  char* argv[] = {const_cast<char*>(SIM_FLASH_WRITER), revision.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  int spawned = posix_spawn(&pid, SIM_FLASH_WRITER, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a writer that dies early gives end of file at once instead
  // of a 30 second poll timeout.
  close(out[1]);
  if (spawned != 0) return false;
  std::string said;
  pollfd p{out[0], POLLIN, 0};
  char buffer[64];
  // Reads until a full line has come, since one read may return only part of it. The 30 seconds
  // apply to each wait, not to the whole loop.
  while (said.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, size_t(n));
  }
  // Sent after a timeout or end of file too, so that waitpid cannot block on a writer that is
  // still running.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  // The signal check rules out a writer that ended by itself before the kill, which would not be
  // an interrupted run.
  return said == "programming\n" && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Polls for at most 500 * 10 ms = 5 s.
bool waitPresent(const sim::Board& b) {
  for (int i = 0; i < 500 && !b.present(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return b.present();
}

// The state kept only at orderly points, so that a killed run leaves the old valid image.
TEST(KilledRun, KillNineWhileProgrammingLeavesNoValidImageAndARerunRecovers) {
  sim::setQuiet(true);
  std::string dir = tempDir(), config = dir + "/board.json", state = dir + "/state";
  std::ofstream(config) << kBoard;
  ASSERT_TRUE(runWriterAndKillIt(config, state));
  // Must equal the image the writer programs, because its first 64 pages are compared with the
  // flash below.
  auto image = fwimage::buildApplicationImage(kNewRevision, 0, fwimage::syntheticBody(9, 1000000));

  std::string listed;
  ASSERT_EQ(runTool({"list"}, config, state, &listed), 0) << listed;
  EXPECT_NE(listed.find("application region: no valid image"), std::string::npos) << listed;
  EXPECT_NE(listed.find("at the next reset: Factory image"), std::string::npos) << listed;

  // Set before configure, so that the board comes up with the flash the killed run left behind.
  sim::setStateDir(state);
  sim::setPersistence(true);
  ASSERT_EQ(sim::configure(kBoard), "");
  EXPECT_TRUE(sim::problems().empty());
  sim::Board card = sim::board(0);
  sim::FirmwareInfo f = card.firmware();
  EXPECT_FALSE(f.applicationValid);
  // What the killed run did is there: its first pages, the rest of the region erased.
  EXPECT_EQ(card.readFlash(kApplicationStart, 64 * kPageSize),
            std::vector<uint8_t>(image.begin(), image.begin() + 64 * kPageSize));
  EXPECT_EQ(card.readFlash(kApplicationStart + 0x200000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
  // The old firmware is still loaded; a restart finds only the factory image.
  EXPECT_EQ(f.running, sim::RunningImage::Application);
  card.resetCard();
  // The firmware info is a copy, so it is fetched again after each reset.
  f = card.firmware();
  EXPECT_EQ(f.running, sim::RunningImage::Factory);
  EXPECT_EQ(f.imageId, 15u);

  ASSERT_TRUE(waitPresent(card));
  HANDLE h = openDevice(card.devicePath());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    LumoraCard rerun(h);
    ASSERT_EQ(rerun.eraseApplicationRegion(), 0);
    for (uint32_t page = 0; page < kApplicationSize / kPageSize; ++page)
      ASSERT_EQ(rerun.programImagePage(image, page), 0) << page;
    // Reached only when every page was programmed, as a failed assertion leaves the test.
    rerun.write(FLASH_CMD_REG, kResetCommand);
  }
  CloseHandle(h);
  ASSERT_TRUE(waitPresent(card));
  f = card.firmware();
  EXPECT_TRUE(f.applicationValid);
  EXPECT_EQ(f.running, sim::RunningImage::Application);
  EXPECT_EQ(f.revision, kNewRevision);

  ASSERT_EQ(runTool({"list"}, config, state, &listed), 0) << listed;
  EXPECT_NE(listed.find("running: Application image, revision 0.1.0.9"), std::string::npos) << listed;
  EXPECT_NE(listed.find("application region: valid image, revision 0.1.0.9"), std::string::npos) << listed;
  // The earlier listing had this line because the running application and the next start differed;
  // now they agree.
  EXPECT_EQ(listed.find("at the next reset"), std::string::npos) << listed;
  // Board set and persistence are process-wide, so they are put back for the tests that follow.
  sim::configure(R"({"boards": []})");
  sim::setPersistence(false);
}
#endif

}  // namespace
