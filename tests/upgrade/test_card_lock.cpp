// SPDX-License-Identifier: LGPL-2.1-or-later
// The card lock across processes: a holder that is killed outright leaves the card free, a live
// one is named (and a stopped one as stopped) to whoever is refused, readers and writers exclude
// each other, and a place another user prepared is never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kordal/card_lock.h"
#include "platform/machine.h"

namespace upv::test {
namespace {

using kordal::client::CardHolder;
using kordal::client::CardLock;
namespace fs = std::filesystem;

constexpr const char16_t* kCard = u"\\\\?\\fake#lumora#slot7";

std::string machineFolder;

class CardLockTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("card-lock-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    machineFolder = (root_ / "run").string();
    plat::setMachineRunFolderSource([] { return machineFolder; });
  }
  void TearDown() override {
    plat::setMachineRunFolderSource(nullptr);
    fs::remove_all(root_);
  }
  std::string lockPath() const { return machineFolder + "/" + CardLock::fileName(kCard); }

  // A child process that takes the card's lock in `mode`, reports, and waits to be killed.
  pid_t holdInChild(CardLock::Mode mode) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
      CardLock lock;
      char status = lock.acquire(kCard, mode) == CardLock::Status::Held ? 'h' : 'x';
      (void)!write(ready[1], &status, 1);
      for (;;) pause();
    }
    char status = 0;
    bool ok = read(ready[0], &status, 1) == 1 && status == 'h';
    close(ready[0]);
    close(ready[1]);
    if (!ok) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    return child;
  }
  static void end(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  fs::path root_;
};

// Catches a lock that outlives its holder, a refusal that does not say who holds the card, and
// a stopped holder passed off as one that will finish.
TEST_F(CardLockTest, HolderIsNamedWhileItLivesAndKillLeavesTheCardFree) {
  pid_t child = holdInChild(CardLock::Mode::Exclusive);
  ASSERT_GT(child, 0);
  CardLock lock;
  EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Busy);
  EXPECT_EQ(lock.holder().pid, child);
  EXPECT_FALSE(lock.holder().stopped);
  EXPECT_EQ(lock.holder().text().rfind("process " + std::to_string(child) + " (", 0), 0u)
      << lock.holder().text();
  std::optional<CardHolder> seen = kordal::client::cardHolder(kCard);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pid, child);

  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Busy);
  EXPECT_TRUE(lock.holder().stopped);
  EXPECT_NE(lock.holder().text().find("stopped"), std::string::npos);

  end(child);
  EXPECT_FALSE(kordal::client::cardHolder(kCard));
  EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Held);
  EXPECT_EQ(CardLock().acquire(u"\\\\?\\fake#lumora#slot8"), CardLock::Status::Held);  // other cards are free
}

// A reader (a card list) and a writer exclude each other, and a writer tells a reader from
// another writer; readers take turns, as their read commands on one controller would mix.
TEST_F(CardLockTest, ReadersAndWritersExcludeEachOther) {
  pid_t reader = holdInChild(CardLock::Mode::Shared);
  ASSERT_GT(reader, 0);
  CardLock writer;
  EXPECT_EQ(writer.acquire(kCard), CardLock::Status::Busy);  // after waiting out its second
  EXPECT_TRUE(writer.holder().reading);
  std::atomic<bool> secondHeld{false};
  std::thread second([&] {
    CardLock lock;
    secondHeld = lock.acquire(kCard, CardLock::Mode::Shared) == CardLock::Status::Held;
  });
  usleep(100000);
  EXPECT_FALSE(secondHeld) << "two readers at once";
  end(reader);
  second.join();
  EXPECT_TRUE(secondHeld);
  ASSERT_EQ(writer.acquire(kCard), CardLock::Status::Held);

  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    CardLock lock;
    _exit(lock.acquire(kCard, CardLock::Mode::Shared) == CardLock::Status::Busy &&
                  lock.holder().pid == getppid()
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader got a card that is being written";
}

// The query takes nothing and makes nothing: no folder, no file for a card nobody locked.
TEST_F(CardLockTest, QueryCreatesNothing) {
  EXPECT_FALSE(kordal::client::cardHolder(kCard));
  EXPECT_FALSE(fs::exists(machineFolder));
}

// Places another user (or a mistake) prepared: each is refused with a message naming the place,
// and the thing it points at is left exactly as it was.
TEST_F(CardLockTest, PreparedPlacesAreNeverWrittenThrough) {
  const fs::path victim = root_ / "victim";
  struct Case {
    const char* name;
    void (*prepare)(const std::string& folder, const std::string& lockFile, const fs::path& victim);
    const char* said;
  } cases[] = {
      {"link at the lock file",
       [](const std::string& folder, const std::string& file, const fs::path& victim) {
         fs::create_directories(folder);
         fs::create_symlink(victim, file);
       },
       "symbolic link"},
      {"hard link at the lock file",
       [](const std::string& folder, const std::string& file, const fs::path& victim) {
         fs::create_directories(folder);
         fs::create_hard_link(victim, file);
       },
       "not a plain lock file"},
      {"fifo at the lock file",
       [](const std::string& folder, const std::string& file, const fs::path&) {
         fs::create_directories(folder);
         mkfifo(file.c_str(), 0666);
       },
       "not a plain lock file"},
      {"link as the folder",
       [](const std::string& folder, const std::string&, const fs::path& victim) {
         fs::create_directories(victim.parent_path() / "elsewhere");
         fs::create_directory_symlink(victim.parent_path() / "elsewhere", folder);
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(machineFolder);
    fs::remove_all(root_ / "elsewhere");
    std::ofstream(victim, std::ios::trunc) << "the technician's file";
    c.prepare(machineFolder, lockPath(), victim);
    CardLock lock;
    EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Unavailable);
    EXPECT_NE(lock.error().find(c.said), std::string::npos) << lock.error();
    EXPECT_NE(lock.error().find(machineFolder), std::string::npos) << lock.error();
    EXPECT_NE(lock.error().find("Remedy"), std::string::npos) << lock.error();
    std::ifstream file(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "the technician's file");
    EXPECT_TRUE(!fs::exists(root_ / "elsewhere") || fs::is_empty(root_ / "elsewhere"));
  }
}

// A folder of another user is refused with its owner named; one of ours that others may write
// gets the sticky bit, so nobody can remove another's lock file.
TEST_F(CardLockTest, FolderOwnerAndModeAreChecked) {
  fs::create_directories(machineFolder);
  chmod(machineFolder.c_str(), 0777);
  CardLock lock;
  ASSERT_EQ(lock.acquire(kCard), CardLock::Status::Held) << lock.error();
  struct stat st {};
  ASSERT_EQ(stat(machineFolder.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_ISVTX, 0u);
  ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);  // every user's upgrade can lock it
  lock.release();
  if (geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ASSERT_EQ(chown(machineFolder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Unavailable);
  EXPECT_NE(lock.error().find("belongs to"), std::string::npos) << lock.error();
  EXPECT_NE(lock.error().find("65534"), std::string::npos) << lock.error();
}

TEST(CardLockNames, FileNameKeepsOnlyPlainCharacters) {
  EXPECT_EQ(CardLock::fileName(u"\\\\?\\kordalsim#lumora#slot1#{95fb}"),
            "kordal-card-____kordalsim_lumora_slot1__95fb_.lock");
  EXPECT_EQ(CardLock::fileName(u"../x"), "kordal-card-.._x.lock");
  EXPECT_EQ(kordal::client::escapeControls("0.1\x1b[2J\n\\"), "0.1\\x1b[2J\\n\\\\");
}

// The real machine's folder does not depend on the user or the environment.
TEST(CardLockNames, RealMachineFolderIsFixed) {
  plat::setMachineRunFolderSource(nullptr);
  std::string before = CardLock::directory();
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  unsetenv("HOME");
  EXPECT_EQ(CardLock::directory(), before);
  EXPECT_EQ(before, "/run/lock");
}

}  // namespace
}  // namespace upv::test
