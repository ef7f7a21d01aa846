// The card lock across processes: a holder that is killed outright leaves the card free, a
// live one is named to whoever is refused, and an unsafe folder is not used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "CardLock.h"

namespace upv::test {
namespace {

constexpr const char16_t* kCard = u"\\\\?\\fake#lumora#slot7";

// Catches a lock that outlives its holder (a lock file taken as the lock) and a refusal that
// does not say who holds the card.
TEST(CardLock, KilledHolderLeavesTheCardFree) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CardLock lock;
    char status = lock.acquire(kCard) == CardLock::Status::Held ? 'h' : 'x';
    (void)!write(ready[1], &status, 1);
    pause();
    _exit(0);
  }
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'h');
  CardLock lock;
  EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Busy);
  EXPECT_EQ(lock.holder().rfind("process " + std::to_string(child) + " (", 0), 0u) << lock.holder();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(lock.acquire(kCard), CardLock::Status::Held);
  EXPECT_EQ(CardLock().acquire(u"\\\\?\\fake#lumora#slot8"), CardLock::Status::Held);  // other cards are free
  close(ready[0]);
  close(ready[1]);
}

// A runtime folder others may enter is not used; the private fallback under /tmp is.
TEST(CardLock, UnsafeRuntimeFolderFallsBackToAPrivateOne) {
  std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  std::filesystem::path open = std::filesystem::path(saved) / "open";
  std::filesystem::create_directories(open);
  chmod(open.c_str(), 0777);
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  std::string dir = CardLock::directory();
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_EQ(dir, "/tmp/kordal-cards-" + std::to_string(geteuid()));
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(CardLock::directory(), saved + "/kordal-cards");
}

TEST(CardLock, FileNameKeepsOnlyPlainCharacters) {
  EXPECT_EQ(CardLock::fileName(u"\\\\?\\kordalsim#lumora#slot1#{95fb}"),
            "____kordalsim_lumora_slot1__95fb_.lock");
  EXPECT_EQ(CardLock::fileName(u"../x"), "card.._x.lock");
}

}  // namespace
}  // namespace upv::test
