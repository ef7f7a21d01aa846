// upvantis-cli as a technician or a script runs it, against the simulated card with its
// flash kept in a temporary state folder between processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    // Card locks of the runs go to a runtime folder of this test, never the user's.
    std::filesystem::create_directories(dir_ / "run");
    chmod((dir_ / "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A regular card in slot 1 with application 0.1.0.7, no flash latency, and `faults`.
  void configure(const std::string& faults) {
    std::ofstream(dir_ / "board.json")
        << R"({"boards":[{"family":"lumora","slot":1,"firmware":{"image":"application","revision":"0.1.0.7"},)"
        << R"("timing":{"busyPolls":0,"eraseUs":0,"programUs":0,"otherUs":0,"resetMs":100},"faults":{)"
        << faults << "}}]}";
  }

  Result cli(const std::string& args) {
    std::string command = "KORDAL_SIM_CONFIG=" + (dir_ / "board.json").string() +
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

  // upvantis-cli started in the background with its standard output on a pipe.
  struct Running {
    pid_t pid = -1;
    int out = -1;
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
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  };
  Running start(const std::string& args) {
    std::string command = "exec env KORDAL_SIM_CONFIG=" + (dir_ / "board.json").string() +
                          " KORDAL_SIM_STATE_DIR=" + (dir_ / "state").string() + " " + UPVANTIS_CLI + " " +
                          args + " 2>" + (dir_ / "stderr.txt").string() + " </dev/null";
    int fds[2];
    Running running;
    if (pipe(fds) != 0) return running;
    running.pid = fork();
    if (running.pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    running.out = fds[0];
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
  EXPECT_EQ(summary["stages"].back()["failure"], "status-read");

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

// A termination signal while the card is being programmed is held: the run goes to its end,
// the terminal says why it goes on, the exit status is the run's, and the card runs the new
// firmware afterwards.
TEST_F(EndToEnd, SignalDuringProgrammingIsHeldUntilTheRunEnds) {
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    std::filesystem::remove_all(dir_ / "state");
    configure("");
    Running run = start("--yes --json");
    ASSERT_GT(run.pid, 0);
    // The transcript goes to standard error with --json; wait there for programming to begin.
    for (int i = 0; i < 1000 && errors().find("Programming....") == std::string::npos; ++i) usleep(5000);
    ASSERT_NE(errors().find("Programming...."), std::string::npos) << errors();
    kill(run.pid, signo);
    EXPECT_EQ(run.finish(), 0) << errors();
    EXPECT_NE(errors().find("Operation not complete, please wait.."), std::string::npos) << errors();
    nlohmann::json summary = nlohmann::json::parse(run.text, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << run.text;
    EXPECT_EQ(summary["outcome"], "upgraded");
    EXPECT_EQ(summary["signal"], signo == SIGINT ? "SIGINT" : "SIGTERM");
    EXPECT_EQ(check()["current"]["revision"], "0.1.0.8");
  }
}

// A second run on a card that one run holds is refused at once, naming the holder.
TEST_F(EndToEnd, SecondRunOnOneCardIsRefused) {
  configure("");
  Running first = start("--yes");
  ASSERT_TRUE(first.waitFor("Erasing...."));
  Result second = cli("--check --json");
  EXPECT_EQ(second.status, 12);
  EXPECT_NE(errors().find("Another upgrade is using the Lumora card in slot 1"), std::string::npos)
      << errors();
  EXPECT_NE(errors().find("process " + std::to_string(first.pid) + " (upvantis-cli)"), std::string::npos)
      << errors();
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
       "The status read failed: ret = 255 <0x000000FF>; no system error: the driver refused the request"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "state");
    configure(c.fault);
    EXPECT_EQ(cli("--yes --quiet").status, 5) << c.fault;
    EXPECT_NE(errors().find(c.text), std::string::npos) << errors();
  }
}

// --backup saves the region the run is about to erase, whole, before erasing it.
TEST_F(EndToEnd, BackupHoldsThePreviousApplication) {
  configure("");
  std::string backup = (dir_ / "app.bak").string();
  ASSERT_EQ(cli("--yes --quiet --backup " + backup).status, 0);
  EXPECT_EQ(std::filesystem::file_size(backup), 4u << 20);
  EXPECT_FALSE(std::filesystem::exists(backup + ".part"));
  EXPECT_EQ(cli("--yes --quiet --backup " + (dir_ / "missing" / "x.bak").string()).status, 8);
}

}  // namespace
