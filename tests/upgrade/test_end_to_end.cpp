// SPDX-License-Identifier: LGPL-2.1-or-later
// upvantis-cli as a technician or a script runs it, against the simulated card with its
// flash kept in a temporary state folder between processes.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/control.h"

namespace {

struct Result {
  int status;
  std::string out;
};

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("upvantis-e2e-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "state");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A regular card in slot 1 with application 0.1.0.7, no flash latency, and `faults`.
  // `eraseUs`: a slow erase, for a signal or a kill that must land in it.
  void configure(const std::string& faults, int eraseUs = 0, const char* revision = "0.1.0.7") {
    std::ofstream(dir_ / "board.json")
        << R"({"boards":[{"family":"lumora","slot":1,"firmware":{"image":"application","revision":")"
        << revision << R"("},"timing":{"busyPolls":0,"eraseUs":)" << eraseUs
        << R"(,"programUs":0,"otherUs":0,"resetMs":100},"faults":{)" << faults << "}}]}";
  }
  // Waits until standard error holds `marker`.
  bool errorsShow(const std::string& marker) {
    for (int i = 0; i < 2000 && errors().find(marker) == std::string::npos; ++i) usleep(5000);
    return errors().find(marker) != std::string::npos;
  }
  // The process state letter of `pid` in /proc ('T' stopped).
  static char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }

  Result cli(const std::string& args, const std::string& environment = "") {
    std::string command = environment + "KORDAL_SIM_CONFIG=" + (dir_ / "board.json").string() +
                          " KORDAL_SIM_STATE_DIR=" + (dir_ / "state").string() + " " + UPVANTIS_CLI + " " +
                          args + " 2>" + (dir_ / "stderr.txt").string() + " </dev/null";
    Result result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // upvantis-cli started in the background with its standard output on a pipe (and its
  // standard input on another, kept open, with `input`).
  struct Running {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    std::string text;
    // Reads until `marker` has appeared; false at the end of the output.
    bool waitFor(const std::string& marker) {
      char buffer[4096];
      while (text.find(marker) == std::string::npos) {
        ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, size_t(n));
      }
      return true;
    }
    int finish() {
      waitFor(std::string(1, '\0'));  // to the end of the output
      close(out);
      if (in >= 0) close(in);
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  };
  Running start(const std::string& args, bool input = false) {
    std::string command = "exec env " + env_ + "KORDAL_SIM_CONFIG=" + (dir_ / "board.json").string() +
                          " KORDAL_SIM_STATE_DIR=" + (dir_ / "state").string() + " " + UPVANTIS_CLI + " " +
                          args + " 2>" + (dir_ / "stderr.txt").string() + (input ? "" : " </dev/null");
    int fds[2], inputFds[2] = {-1, -1};
    Running running;
    if (pipe(fds) != 0 || (input && pipe(inputFds) != 0)) return running;
    running.pid = fork();
    if (running.pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (input) {
        dup2(inputFds[0], STDIN_FILENO);
        close(inputFds[0]);
        close(inputFds[1]);
      }
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    running.out = fds[0];
    if (input) {
      close(inputFds[0]);
      running.in = inputFds[1];
    }
    return running;
  }
  std::string errors() const {
    std::ifstream file(dir_ / "stderr.txt");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // The machine is switched off and on: the card starts whatever the flash holds.
  void powerCycle() {
    sim::setStateDir((dir_ / "state").string());
    std::ifstream file(dir_ / "board.json");
    std::string config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(sim::configure(config), "");
    sim::board(0).resetCard();
    ASSERT_EQ(sim::configure(R"({"boards":[]})"), "");
  }

  nlohmann::json check() {
    Result r = cli("--check --json --quiet");
    EXPECT_EQ(r.status, 0) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  std::filesystem::path dir_;
  std::string env_;  // more variables for start(), "NAME=value " each
};

// The main job: 0.1.0.7 is upgraded, and a new process finds 0.1.0.8 running.
TEST_F(EndToEnd, UpgradesTheDefaultCardAndTheNextStartSeesTheNewFirmware) {
  configure("");
  nlohmann::json before = check();
  EXPECT_EQ(before["current"]["revision"], "0.1.0.7");
  Result run = cli("--yes");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Erasing....\n  25%"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Resetting....done\n"), std::string::npos) << run.out;
  nlohmann::json after = check();
  EXPECT_EQ(after["current"]["revision"], "0.1.0.8");
  EXPECT_EQ(after["current"]["image"], "Application");
  EXPECT_EQ(cli("--verify-only --quiet").status, 0);
}

// Removal in the middle of programming (before the image's last data) fails the run; after
// a power cycle the card starts its factory image, and a second run recovers it.
TEST_F(EndToEnd, RemovalWhileProgrammingFailsAndASecondRunRecovers) {
  configure(R"("removeAfter":{"requests":200000,"reinsertMs":4294967295})");
  Result failed = cli("--yes --json --quiet");
  EXPECT_EQ(failed.status, 5) << failed.out;
  nlohmann::json summary = nlohmann::json::parse(failed.out, nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << failed.out;
  EXPECT_EQ(summary["stages"].back()["name"], "program");
  EXPECT_EQ(summary["stages"].back()["failure"], "data-write");

  configure("");
  powerCycle();
  nlohmann::json factory = check();
  EXPECT_EQ(factory["current"]["image"], "Factory");
  EXPECT_EQ(cli("--verify-only --quiet").status, 6);
  ASSERT_EQ(cli("--yes --quiet").status, 0);
  nlohmann::json recovered = check();
  EXPECT_EQ(recovered["current"]["revision"], "0.1.0.8");
  EXPECT_EQ(recovered["current"]["image"], "Application");
}

// Exit status for each way a run can end early; the card is left as it was.
TEST_F(EndToEnd, ExitStatusNamesTheFailure) {
  struct Case {
    const char* name;
    std::string faults;
    std::string args;
    int status;
  } cases[] = {
      {"illegal write", R"("statusAtCommand":{"command":200,"status":4})", "--yes --quiet", 5},
      {"stuck busy", R"("stuckBusy":true)", "--check --quiet", 0},
      {"flipped bit", R"("flipReadBit":{"address":4194304,"bit":3})", "--verify-only --quiet", 6},
      {"not confirmed", "", "--quiet", 9},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_ / "state");
    configure(c.faults);
    EXPECT_EQ(cli(c.args).status, c.status) << c.name;
  }
  std::ofstream(dir_ / "board.json") << R"({"boards":[]})";
  EXPECT_EQ(cli("--check --quiet").status, 2);
  std::ofstream(dir_ / "board.json") << R"({"boards":[{"family":"lumora","edition":"flat"}]})";
  EXPECT_EQ(cli("--check --quiet").status, 3);
}

// Every way out while the card is being erased is held: the run goes to its end, the terminal
// says why it goes on, the exit status is the run's, and the card runs the new firmware. The
// terminal's stop (Ctrl-Z) does not stop the process either.
TEST_F(EndToEnd, SignalsDuringTheEraseAreHeldUntilTheRunEnds) {
  const struct {
    int signo;
    const char* name;  // as the summary names a held termination signal ("" for the stop)
  } cases[] = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGTSTP, ""}};
  for (const auto& [signo, name] : cases) {
    SCOPED_TRACE(signo);
    std::filesystem::remove_all(dir_ / "state");
    configure("", 4000);  // 64 erases of 4 ms
    Running run = start("--yes --json");
    ASSERT_GT(run.pid, 0);
    // The transcript goes to standard error with --json.
    ASSERT_TRUE(errorsShow("Erasing....")) << errors();
    usleep(20000);
    kill(run.pid, signo);
    usleep(50000);
    char state = processState(run.pid);
    if (state == 'T') kill(run.pid, SIGCONT);
    EXPECT_NE(state, 'T') << "stopped in the middle of the erase";
    EXPECT_EQ(run.finish(), 0) << errors();
    EXPECT_NE(errors().find("Operation not complete, please wait.."), std::string::npos) << errors();
    nlohmann::json summary = nlohmann::json::parse(run.text, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << run.text;
    EXPECT_EQ(summary["outcome"], "upgraded");
    if (name[0] != '\0') {
      EXPECT_EQ(summary["signal"], name);
    } else {
      EXPECT_FALSE(summary.contains("signal")) << run.text;
    }
    EXPECT_EQ(check()["current"]["revision"], "0.1.0.8");
  }
}

// A termination signal before the first erase ends the program by that signal, but only after
// the closing path has given the card back: register access off and the board closed (the
// SDK's trace shows KORDAL_Done), the lock released, nothing written. Both waits that come
// before the erase: the confirmation prompt and the read-back of --backup.
TEST_F(EndToEnd, SignalBeforeTheFirstEraseClosesTheCardAndEndsTheProgram) {
  std::ofstream(dir_ / "user.reg")
      << "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\n"
         "\"IdeOutDetail\"=dword:00000003\n\"IdeSeverityThrsh\"=dword:00000001\n";
  const std::string trace = (dir_ / "trace.txt").string();
  env_ = "KORDAL_USER_REG=" + (dir_ / "user.reg").string() + " KORDAL_DEBUG_OUTPUT=" + trace + " ";
  const std::string backup = (dir_ / "app.bak").string();
  const struct {
    const char* name;
    std::string args;
    bool input;
    const char* marker;  // on standard output once the program waits there
  } cases[] = {
      {"prompt", "", true, "Proceed? [y/N] "},
      {"read-back", "--yes --backup " + backup, false, "Reading back...."},
  };
  for (const auto& c : cases) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(signo));
      std::filesystem::remove_all(dir_ / "state");
      std::filesystem::remove(trace);
      configure("");
      Running run = start(c.args, c.input);
      ASSERT_GT(run.pid, 0);
      ASSERT_TRUE(run.waitFor(c.marker)) << run.text << errors();
      kill(run.pid, signo);
      EXPECT_EQ(run.finish(), 128 + signo) << run.text << errors();
      std::ifstream file(trace);
      std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_NE(log.find("KORDAL_Done"), std::string::npos) << log;
      EXPECT_EQ(run.text.find("Erasing"), std::string::npos) << run.text;
      EXPECT_FALSE(std::filesystem::exists(backup));
      EXPECT_FALSE(std::filesystem::exists(backup + ".part"));
      // The lock is free and the card untouched.
      EXPECT_EQ(check()["current"]["revision"], "0.1.0.7");
    }
  }
}

// A second run on a card that one run holds is refused at once, naming the holder, whatever
// its environment: the lock belongs to the card's machine, not to a user's runtime folder.
TEST_F(EndToEnd, SecondRunOnOneCardIsRefused) {
  configure("");
  Running first = start("--yes");
  ASSERT_TRUE(first.waitFor("Erasing...."));
  std::filesystem::create_directories(dir_ / "other-home");
  Result second =
      cli("--check --json", "env -u XDG_RUNTIME_DIR HOME=" + (dir_ / "other-home").string() + " ");
  EXPECT_EQ(second.status, 12);
  EXPECT_NE(errors().find("The Lumora card in slot 1"), std::string::npos) << errors();
  EXPECT_NE(errors().find("is held by process " + std::to_string(first.pid) +
                          " (upvantis-cli), which is upgrading it"),
            std::string::npos)
      << errors();
  Result list = cli("--list --json", "env -u XDG_RUNTIME_DIR ");
  nlohmann::json cards = nlohmann::json::parse(list.out, nullptr, false);
  ASSERT_FALSE(cards.is_discarded()) << list.out;
  EXPECT_EQ(cards["cards"][0]["beingUpgradedBy"], first.pid) << list.out;
  nlohmann::json summary = nlohmann::json::parse(second.out, nullptr, false);
  EXPECT_EQ(summary["preparation"], "card-in-use");
  EXPECT_EQ(summary["current"], nullptr);  // never read
  EXPECT_EQ(summary["new"]["revision"], "0.1.0.8");
  std::string reset = "KORDAL_SIM_CONFIG=" + (dir_ / "board.json").string() +
                      " KORDAL_SIM_STATE_DIR=" + (dir_ / "state").string() + " " + KORDAL_SIM_TOOL +
                      " reset 0 2>/dev/null";
  int status = std::system(reset.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);  // the simulator's reset waits its turn too
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(check()["current"]["revision"], "0.1.0.8");
}

// Unknown facts are null, the package's own facts come from the package, and a summary that
// cannot be written fails the run.
TEST_F(EndToEnd, SummaryStatesOnlyWhatIsKnownAndMustBeWritten) {
  std::ofstream(dir_ / "board.json") << R"({"boards":[]})";
  Result none = cli("--check --json --quiet");
  EXPECT_EQ(none.status, 2);
  nlohmann::json summary = nlohmann::json::parse(none.out, nullptr, false);
  EXPECT_EQ(summary["board"], nullptr);
  EXPECT_EQ(summary["current"], nullptr);
  EXPECT_EQ(summary["new"]["revision"], "0.1.0.8");
  EXPECT_EQ(summary["new"]["edition"], "regular");
  configure("");
  EXPECT_EQ(cli("--check --json --quiet >/dev/full").status, 13);
  std::ofstream(dir_ / "board.json") << R"({"boards":[]})";
  EXPECT_EQ(cli("--check --json --quiet >/dev/full").status, 2);  // the run's own failure wins
}

// A failed request is named on the terminal with what lies under the SDK's 255: the system
// error of a card that went away, or none for a request the driver refused.
TEST_F(EndToEnd, FailedRequestsShowTheirCause) {
  const struct {
    std::string fault;
    const char* text;
  } cases[] = {
      // The card-version read and the first status poll come before the first erase command.
      {R"("registerError":{"after":2,"win32":1167})",
       "The erase command for flash address 0x400000 failed: ret = 255 <0x000000FF>; system error 1167"},
      {R"("registerError":{"after":3,"result":3758096471})",
       "The status read for flash address 0x400000 failed: ret = 255 <0x000000FF>; no system error: the "
       "driver "
       "refused the request"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "state");
    configure(c.fault);
    EXPECT_EQ(cli("--yes --quiet").status, 5) << c.fault;
    EXPECT_NE(errors().find(c.text), std::string::npos) << errors();
  }
}

// --backup saves the region the run is about to erase, whole, before erasing it; it never writes
// through a name planted beside it and never replaces a backup that is there already.
TEST_F(EndToEnd, BackupHoldsThePreviousApplicationAndIsWrittenSafely) {
  configure("");
  std::string backup = (dir_ / "app.bak").string();
  const std::filesystem::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, backup + ".part");  // the name a temporary once had
  ASSERT_EQ(cli("--yes --quiet --backup " + backup).status, 0) << errors();
  EXPECT_EQ(std::filesystem::file_size(backup), 4u << 20);
  EXPECT_EQ(std::filesystem::file_size(victim), 8u);
  EXPECT_TRUE(std::filesystem::is_symlink(backup + ".part"));

  const struct {
    const char* name;
    std::string path;
    std::uintmax_t size;  // of what is at the path afterwards
  } refused[] = {
      {"existing backup", backup, 4u << 20},
      {"link at the backup name", (dir_ / "linked.bak").string(), 8u},
      {"missing folder", (dir_ / "missing" / "x.bak").string(), 0},
  };
  std::filesystem::create_symlink(victim, dir_ / "linked.bak");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli("--yes --quiet --backup " + c.path).status, 8) << errors();
    if (c.size != 0) {
      EXPECT_NE(errors().find("is not replaced"), std::string::npos) << errors();
    }
    if (c.size != 0) {
      EXPECT_EQ(std::filesystem::file_size(c.path), c.size);
    }
    EXPECT_EQ(check()["current"]["revision"], "0.1.0.8");  // nothing was erased
  }
  std::ifstream file(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "precious");
}

// Asked on the terminal, the question goes to standard error: standard output is the JSON
// alone, whatever the answer, also for a refused --all.
TEST_F(EndToEnd, JsonWithThePromptHoldsOnlyJson) {
  const struct {
    const char* args;
    const char* answer;
    int status;
  } cases[] = {
      {"--json --quiet", "n\n", 9}, {"--all --json --quiet", "n\n", 9}, {"--json --quiet", "y\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.answer);
    std::filesystem::remove_all(dir_ / "state");
    configure("");
    Running run = start(c.args, true);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(errorsShow("Proceed? [y/N]")) << errors();
    ASSERT_EQ(write(run.in, c.answer, strlen(c.answer)), ssize_t(strlen(c.answer)));
    EXPECT_EQ(run.finish(), c.status) << errors();
    nlohmann::json summary = nlohmann::json::parse(run.text, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << run.text;
    EXPECT_EQ(summary["exitCode"], c.status) << run.text;
  }
}

// A same-revision re-flash killed in its erase leaves a card that still runs the package's
// revision over an erased region: listed as needed (with why), and --all upgrades it.
TEST_F(EndToEnd, ErasedRegionIsNeededThoughTheRevisionRuns) {
  configure("", 4000, "0.1.0.8");
  Running run = start("--yes");
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(run.waitFor("Erasing....")) << run.text;
  usleep(30000);  // into the 256 ms erase
  kill(run.pid, SIGKILL);
  run.finish();
  Result list = cli("--list --json");
  nlohmann::json cards = nlohmann::json::parse(list.out, nullptr, false);
  ASSERT_FALSE(cards.is_discarded()) << list.out << errors();
  EXPECT_EQ(cards["cards"][0]["revision"], "0.1.0.8");
  EXPECT_EQ(cards["cards"][0]["state"], "needed");
  EXPECT_NE(cards["cards"][0]["reason"].get<std::string>().find("factory image"), std::string::npos)
      << list.out;
  Result all = cli("--all --yes --quiet");
  EXPECT_EQ(all.status, 0) << errors();
  cards = nlohmann::json::parse(cli("--list --json").out, nullptr, false);
  EXPECT_EQ(cards["cards"][0]["state"], "current");
}

// One failed request at each stage: the exit status and the stage that stopped, then a rerun
// on the same card reaches the new revision.
TEST_F(EndToEnd, FaultAtEachStageIsReportedAndARerunRecovers) {
  const struct {
    uint64_t after;  // register requests before the failing one
    const char* fault;
    int status;
    const char* stage;
  } cases[] = {
      {2, "\"win32\":1167", 5, "erase"},      // the first erase command
      {3, "\"win32\":1167", 5, "erase"},      // a status poll in the erase
      {300, "\"win32\":1167", 5, "program"},  // early in programming
      {1500000, "\"result\":3758096471", 5, "program"},
      {2000000, "\"win32\":1167", 5, "verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    std::filesystem::remove_all(dir_ / "state");
    configure(R"("registerError":{"after":)" + std::to_string(c.after) + "," + c.fault + R"(,"count":1})");
    Result failed = cli("--yes --json --quiet");
    EXPECT_EQ(failed.status, c.status) << errors();
    nlohmann::json summary = nlohmann::json::parse(failed.out, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << failed.out;
    EXPECT_EQ(summary["stages"].back()["name"], c.stage) << failed.out;
    if (std::string(c.stage) == "program") {
      EXPECT_NE(errors().find("for flash address 0x"), std::string::npos) << errors();
    }
    configure("");
    EXPECT_EQ(cli("--yes --quiet").status, 0) << errors();
    EXPECT_EQ(check()["current"]["revision"], "0.1.0.8");
  }
}

}  // namespace

// A machine with several boards: Lumora cards (no flash latency) and a CardBus board.
class ManyCards : public EndToEnd {
 protected:
  static std::string lumora(int slot, const char* edition, const char* revision,
                            const std::string& faults = "") {
    return R"({"family":"lumora","slot":)" + std::to_string(slot) + R"(,"edition":")" + edition +
           R"(","description":"Bay )" + std::to_string(slot) +
           R"(","firmware":{"image":"application","revision":")" + revision +
           R"("},"timing":{"busyPolls":0,"eraseUs":0,"programUs":0,"otherUs":0,"resetMs":20},"faults":{)" +
           faults + "}}";
  }
  static std::string pellix(int slot) {
    return R"({"family":"pellix","slot":)" + std::to_string(slot) + R"(,"description":"Dock"})";
  }
  void boards(const std::vector<std::string>& cards) {
    std::string list;
    for (const std::string& card : cards) list += (list.empty() ? "" : ",") + card;
    std::ofstream(dir_ / "board.json") << R"({"boards":[)" << list << "]}";
  }
  // Slot -> upgrade state, as --list --json gives it.
  std::map<int, std::string> states() {
    Result r = cli("--list --json");
    EXPECT_EQ(r.status, 0) << errors();
    std::map<int, std::string> result;
    nlohmann::json list = nlohmann::json::parse(r.out);
    for (const auto& card : list["cards"]) result[card["slot"].get<int>()] = card["state"].get<std::string>();
    return result;
  }
  // A package file of `revision` for `edition`, made by the packer from a generated image.
  std::string packageFile(const std::string& revision, const std::string& edition) {
    std::string image = (dir_ / ("image-" + revision + edition)).string();
    std::string file = (dir_ / ("package-" + revision + edition + ".kfw")).string();
    std::string command = std::string(UPVANTIS_FWGEN) + " --out " + image + " --revision " + revision +
                          " --edition " + edition + " && " + UPVANTIS_FWPACK + " --image " + image +
                          " --revision " + revision + " --edition " + edition + " --package " + file;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }
};

TEST_F(ManyCards, ListNamesEveryBoardAndWhetherItNeedsThePackage) {
  boards({lumora(1, "regular", "0.1.0.7"), pellix(2), lumora(3, "flat", "0.1.0.7"),
          lumora(5, "regular", "0.1.0.8")});
  std::map<int, std::string> expected = {
      {1, "needed"}, {2, "not a Lumora card"}, {3, "other edition"}, {5, "current"}};
  EXPECT_EQ(states(), expected);
  Result table = cli("--list");
  EXPECT_NE(table.out.find("1     Lumora  Bay 1        Application  0.1.0.7     regular  needed"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("Dock"), std::string::npos) << table.out;
}

// --slot takes exactly that card, names it before touching it, and leaves the others alone.
TEST_F(ManyCards, SlotChoosesTheCardAndRefusesOthers) {
  boards({lumora(1, "regular", "0.1.0.7"), pellix(2), lumora(4, "regular", "0.1.0.7")});
  struct Case {
    const char* args;
    int status;
    const char* error;
  } refused[] = {
      {"--slot 2 --yes", 2, "The board in slot 2 is a Pellix card, not a Lumora card"},
      {"--slot 9 --yes", 2, "There is no board in slot 9"},
      {"--slot 0 --yes", 1, ""},
      {"--slot 4 --all", 1, ""},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(cli(c.args).status, c.status) << c.args;
    EXPECT_NE(errors().find(c.error), std::string::npos) << c.args << ": " << errors();
  }
  Result run = cli("--slot 4 --yes");
  ASSERT_EQ(run.status, 0) << errors();
  size_t named = run.out.find("Card: slot 4, Bay 4\n");
  ASSERT_NE(named, std::string::npos) << run.out;
  EXPECT_LT(named, run.out.find("Erasing...."));
  EXPECT_EQ(states(), (std::map<int, std::string>{{1, "needed"}, {2, "not a Lumora card"}, {4, "current"}}));
  nlohmann::json summary = nlohmann::json::parse(cli("--slot 4 --check --json --quiet").out);
  EXPECT_EQ(summary["board"]["slot"], 4);
  EXPECT_EQ(summary["board"]["description"], "Bay 4");
}

// One card current, one failing, one of the other edition, one to upgrade: the round goes on
// after the failure, flashes only the right cards and its status says not all succeeded.
TEST_F(ManyCards, AllUpgradesEachFittingCardAndGoesOnAfterAFailure) {
  boards({lumora(1, "regular", "0.1.0.7", R"("statusAtCommand":{"command":200,"status":4})"),
          lumora(2, "flat", "0.1.0.7"), lumora(3, "regular", "0.1.0.8"), pellix(4),
          lumora(6, "regular", "0.1.0.7")});
  Result run = cli("--all --yes --json");
  EXPECT_EQ(run.status, 15) << errors();
  nlohmann::json summary = nlohmann::json::parse(run.out);
  std::map<int, std::string> outcomes;
  for (const auto& card : summary["cards"])
    outcomes[card["slot"].get<int>()] = card["outcome"].get<std::string>();
  EXPECT_EQ(outcomes, (std::map<int, std::string>{{1, "failed"},
                                                  {2, "skipped: flat card, regular package"},
                                                  {3, "skipped: already at 0.1.0.8"},
                                                  {6, "upgraded"}}));
  EXPECT_NE(errors().find("slot 6, Bay 6  0.1.0.7     0.1.0.8"), std::string::npos) << errors();
  std::map<int, std::string> after = states();
  EXPECT_EQ(after[1], "needed");
  EXPECT_EQ(after[2], "other edition");
  EXPECT_EQ(after[6], "current");
  // --force takes the current cards too; all that are tried now succeed except the faulty one.
  boards({lumora(3, "regular", "0.1.0.8"), lumora(6, "regular", "0.1.0.8")});
  Result forced = cli("--all --yes --force --quiet --json");
  EXPECT_EQ(forced.status, 0) << errors();
  nlohmann::json forcedSummary = nlohmann::json::parse(forced.out);
  for (const auto& card : forcedSummary["cards"]) EXPECT_EQ(card["outcome"], "upgraded");
}

// TERM during the first card of a round: that card's run ends, the next card that needed the
// upgrade is skipped, and the round is not a success.
TEST_F(ManyCards, AllStoppedByASignalIsNotASuccess) {
  std::string slow = R"("timing":{"busyPolls":0,"eraseUs":0,"programUs":0,"otherUs":0,"resetMs":20})";
  std::string card1 = lumora(1, "regular", "0.1.0.7"), card2 = lumora(2, "regular", "0.1.0.7");
  card1.replace(card1.find(slow), slow.size(),
                R"("timing":{"busyPolls":0,"eraseUs":4000,"programUs":0,"otherUs":0,"resetMs":20})");
  boards({card1, card2});
  Running run = start("--all --yes --json");
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(errorsShow("Erasing....")) << errors();
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.finish(), 15) << errors();
  nlohmann::json summary = nlohmann::json::parse(run.text, nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << run.text;
  std::map<int, std::string> outcomes;
  for (const auto& card : summary["cards"])
    outcomes[card["slot"].get<int>()] = card["outcome"].get<std::string>();
  EXPECT_EQ(outcomes, (std::map<int, std::string>{{1, "upgraded"}, {2, "skipped: stopped by a signal"}}));
  EXPECT_EQ(summary["exitCode"], 15);
}

TEST_F(ManyCards, PackageFileIsCheckedInFullBeforeAnyCardIsTouched) {
  boards({lumora(1, "regular", "0.1.0.7")});
  std::string good = packageFile("0.1.0.9", "regular");
  std::string flat = packageFile("0.1.0.9", "flat");
  std::string damaged = (dir_ / "damaged.kfw").string();
  std::filesystem::copy_file(good, damaged);
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4000);
    file.put('\x5A');
  }
  std::string foreign = (dir_ / "board.json").string();
  struct Case {
    std::string file;
    int status;
    const char* message;
  } cases[] = {
      {damaged, 4, "check value mismatch"},
      {foreign, 14, "not a firmware package"},
      {(dir_ / "missing.kfw").string(), 14, "cannot read the package file"},
      {flat, 3, "This utility is for the flat version of Lumora"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli("--yes --package " + c.file).status, c.status) << c.file;
    EXPECT_NE(errors().find(c.message), std::string::npos) << c.file << ": " << errors();
  }
  EXPECT_EQ(states()[1], "needed");  // nothing was written
  Result preview = cli("--check --package " + good);
  EXPECT_EQ(preview.status, 0) << errors();
  EXPECT_NE(preview.out.find("New firmware information:\nRevision: 0.1.0.9"), std::string::npos)
      << preview.out;
  ASSERT_EQ(cli("--yes --quiet --package " + good).status, 0) << errors();
  nlohmann::json after = check();
  EXPECT_EQ(after["current"]["revision"], "0.1.0.9");
}

// On a terminal each stage is one line redrawn in place with its bar, percentage, rate and
// time left; through a pipe the same run gives plain quarter lines.
TEST_F(ManyCards, ProgressIsOneLineInPlaceOnATerminal) {
  boards({lumora(1, "regular", "0.1.0.7")});
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KORDAL_SIM_CONFIG", (dir_ / "board.json").c_str(), 1);
    setenv("KORDAL_SIM_STATE_DIR", (dir_ / "state").c_str(), 1);
    execl(UPVANTIS_CLI, UPVANTIS_CLI, "--yes", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, size_t(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  size_t erase = screen.find("Erasing....");
  ASSERT_NE(erase, std::string::npos) << screen;
  std::string line = screen.substr(erase, screen.find('\n', erase) - erase);
  EXPECT_NE(line.find("\rErasing.... [##############################] 100%"), std::string::npos) << line;
  EXPECT_NE(line.find(" MiB/s  0:00 left"), std::string::npos) << line;
  EXPECT_EQ(line.find("25%\r\n"), std::string::npos);
  EXPECT_NE(line.find("\rErasing....\033[Kdone"), std::string::npos) << line;
  Result piped = cli("--yes");
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}
