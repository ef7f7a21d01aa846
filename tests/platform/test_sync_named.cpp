// SPDX-License-Identifier: LGPL-2.1-or-later
// Named mutexes shared between processes: serialisation, abandonment by a holder that goes
// without releasing (killed, thread ended, process returned), time-outs, lock files left
// behind, and the lock folder's safety rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/win32.h"
#include "shared_lock_file.h"

extern char** environ;

namespace {

// A name no other run of the tests uses at the same time.
std::string uniqueName(const char* what) {
  return std::string("plat_test_") + what + "_" + std::to_string(getpid());
}

std::u16string wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

pid_t spawnHelper(std::vector<std::string> args) {
  args.insert(args.begin(), PLATFORM_MUTEX_HELPER);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int exitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tempFile(const char* what) {
  std::string path = ::testing::TempDir() + uniqueName(what);
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  uint64_t zero = 0;
  EXPECT_EQ(write(fd, &zero, sizeof zero), 8);
  close(fd);
  return path;
}

// Catches a lock that only serialises threads of one process: lost updates in the counter.
TEST(NamedMutexes, SerialiseSeveralProcesses) {
  std::string name = uniqueName("count");
  std::string counter = tempFile("counter");
  constexpr int kPerProcess = 3000;
  std::vector<pid_t> helpers;
  for (int i = 0; i < 3; ++i)
    helpers.push_back(spawnHelper({"count", name, counter, std::to_string(kPerProcess)}));
  for (pid_t pid : helpers) EXPECT_EQ(exitStatus(pid), 0);
  int fd = open(counter.c_str(), O_RDONLY);
  uint64_t total = 0;
  ASSERT_EQ(pread(fd, &total, sizeof total, 0), 8);
  close(fd);
  EXPECT_EQ(total, 3u * kPerProcess);
  unlink(counter.c_str());
}

// Catches a dead holder's lock staying locked forever, or being handed over silently.
TEST(NamedMutexes, KilledHolderAbandonsTheMutex) {
  std::string name = uniqueName("abandon");
  std::string ready = ::testing::TempDir() + name + ".ready";
  unlink(ready.c_str());
  pid_t holder = spawnHelper({"hold", name, ready});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) Sleep(1);
  ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "helper never took the mutex";

  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(name).c_str());
  ASSERT_NE(mutex, nullptr) << GetLastError();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  unlink(ready.c_str());
}

bool waitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) Sleep(1);
  return access(path.c_str(), F_OK) == 0;
}

// Catches an owner thread that closes its only handle and ends while holding the mutex: its
// last reference must not take the lock away still held, or the kernel can never mark the
// owner dead and every later waiter of any process times out.
TEST(NamedMutexes, ThreadEndingAfterClosingItsOnlyHandleAbandonsIt) {
  std::string name = uniqueName("lasthandle");
  std::string ready = ::testing::TempDir() + name + ".ready";
  unlink(ready.c_str());
  HANDLE first = CreateMutexW(nullptr, FALSE, wide(name).c_str());
  ASSERT_NE(first, nullptr);
  pid_t keeper = spawnHelper({"keep", name, ready});
  ASSERT_TRUE(waitForFile(ready)) << "helper never opened the name";
  CloseHandle(first);

  std::thread owner([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the helper keeps the name";
    ASSERT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
    CloseHandle(mutex);
  });
  owner.join();

  HANDLE again = CreateMutexW(nullptr, FALSE, wide(name).c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 5000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(again));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(again));
  CloseHandle(again);
  kill(keeper, SIGKILL);
  waitpid(keeper, nullptr, 0);
  unlink(ready.c_str());
}

// Catches a holder in another process that goes without releasing, by each way a holder can
// go: the waiter here must get WAIT_ABANDONED, not a time-out.
TEST(NamedMutexes, HolderInAnotherProcessAbandonsItByEveryWayOut) {
  for (const char* how : {"thread-close", "return", "close-return"}) {
    SCOPED_TRACE(how);
    std::string name = uniqueName("gone") + "_" + how;
    std::string folder = ::testing::TempDir() + name;
    mkdir(folder.c_str(), 0700);
    pid_t holder = spawnHelper({"abandon", name, folder, how});
    ASSERT_TRUE(waitForFile(folder + "/ready")) << "helper never took the mutex";
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(name).c_str());
    ASSERT_NE(mutex, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    int fd = open((folder + "/go").c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    if (std::string(how) == "thread-close") kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    unlink((folder + "/ready").c_str());
    unlink((folder + "/go").c_str());
    rmdir(folder.c_str());
  }
}

// Catches a forked child taking its parent's ownership for its own: ending, it must not let
// the parent's lock go as abandoned.
TEST(NamedMutexes, ForkedChildLeavesItsParentsOwnershipAlone) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(uniqueName("fork")).c_str());
  ASSERT_NE(mutex, nullptr);
  pid_t child = fork();
  if (child == 0) std::exit(0);  // runs the thread's exit-time clean-up, as any program end
  ASSERT_GT(child, 0);
  EXPECT_EQ(exitStatus(child), 0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  DWORD taken = 0;
  std::thread other([&] {
    taken = WaitForSingleObject(mutex, 1000);
    ReleaseMutex(mutex);
  });
  other.join();
  EXPECT_EQ(taken, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

// Catches a lock file left behind by processes that are all gone (here one of an older
// layout) keeping the name alive: it must be made afresh, as the name died with its users.
TEST(LockFiles, LeftoverFileNobodyHasOpenIsReplaced) {
  std::string name = uniqueName("leftover");
  std::string folder;
  ASSERT_EQ(plat::detail::lockFolder(folder), 0u);
  std::string path = folder + "/" + plat::detail::lockFileName(wide(name));
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const uint32_t oldHeader[16] = {0x4B4C434Bu, 1u, 1u};
  ASSERT_EQ(write(fd, oldHeader, sizeof oldHeader), static_cast<ssize_t>(sizeof oldHeader));
  close(fd);

  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(name).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(name).c_str());
  ASSERT_NE(mutex, nullptr) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(mutex)) << "made afresh, owned by its creator";
  CloseHandle(mutex);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "gone with its last handle";
}

// Within a process the named mutex behaves as an ordinary one: recursion for the owner
// through any of its handles, ERROR_NOT_OWNER for others, blocking across threads.
TEST(NamedMutexes, OwnershipWithinTheProcess) {
  std::u16string name = wide(uniqueName("local"));
  HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, FALSE, (u"Global\\" + name).c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

  DWORD otherWait = 0, otherError = 0;
  std::thread other([&] {
    otherWait = WaitForSingleObject(first, 20);
    ReleaseMutex(first);
    otherError = GetLastError();
  });
  other.join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);

  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_FALSE(ReleaseMutex(second));
  std::thread taker([&] {
    otherWait = WaitForSingleObject(first, 1000);
    ReleaseMutex(first);
  });
  taker.join();
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);

  HANDLE both[] = {first, second};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(first);
  CloseHandle(second);
}

// Catches lock files that outlive every handle: a later create would wrongly report
// ERROR_ALREADY_EXISTS and ignore initialOwner.
TEST(NamedMutexes, NameGoesWithTheLastHandle) {
  std::u16string name = wide(uniqueName("lifetime"));
  for (int round = 0; round < 2; ++round) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << round;
    EXPECT_TRUE(ReleaseMutex(mutex)) << round;
    CloseHandle(mutex);
  }
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Catches a wait that timed out and still counts the mutex among its thread's own: that thread
// would keep the name alive after the last handle closed, and abandon a mutex it never had.
TEST(NamedMutexes, TimedOutWaiterKeepsNothing) {
  std::u16string name = wide(uniqueName("timedout"));
  HANDLE holder = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(holder, nullptr);
  std::promise<void> closed, checked;
  std::future<void> checkedDone = checked.get_future();
  DWORD waited = 0;
  std::thread waiter([&] {
    HANDLE mine = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    waited = WaitForSingleObject(mine, 20);
    CloseHandle(mine);
    closed.set_value();
    // Still alive while the name is looked for.
    checkedDone.wait();
  });
  closed.get_future().wait();
  EXPECT_EQ(waited, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(holder));
  CloseHandle(holder);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  checked.set_value();
  waiter.join();
  // And the waiter's end abandoned nothing: the next owner gets it plainly.
  HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  ReleaseMutex(again);
  CloseHandle(again);
}

TEST(NamedMutexes, OpenFailsForAMissingName) {
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(uniqueName("missing")).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Catches names that could reach outside the lock folder or collide after mapping.
TEST(LockFiles, NamesMapToSafeDistinctFileNames) {
  struct Case {
    std::u16string name;
    std::string file;
  } cases[] = {{u"LGLIB_WRITING_MUTEX", "m-LGLIB_WRITING_MUTEX"},
               {u"../../etc/passwd", "m-..%002f..%002fetc%002fpasswd"},
               {u"a b", "m-a%0020b"},
               {u"a%0020b",
                "m-a%0025"
                "0020b"},
               {u"\u00e9", "m-%00e9"},
               {u"", "m-"}};
  for (const Case& c : cases) {
    std::string file = plat::detail::lockFileName(c.name);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(file.find('/'), std::string::npos);
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

std::string readAll(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Catches a runtime folder that others could write into (they could plant or swap lock
// files) being used, and one that cannot be used switching named mutexes off: they go to a
// private folder of our own instead, said once on the debugger output.
TEST(LockFiles, UnusableRuntimeFolderFallsBackToAPrivateOne) {
  std::string base = ::testing::TempDir() + uniqueName("fallback");
  mkdir(base.c_str(), 0700);
  std::string temporary = base + "/tmp", debug = base + "/debug.txt";
  mkdir(temporary.c_str(), 0700);
  ScopedEnv tmpdir("TMPDIR", temporary);
  ScopedEnv output("KORDAL_DEBUG_OUTPUT", debug);
  plat::rereadDebugOutputTarget();
  std::string shared = base + "/shared", missing = base + "/missing", foreign = base + "/foreign";
  mkdir(shared.c_str(), 0700);
  chmod(shared.c_str(), 0777);
  mkdir(foreign.c_str(), 0700);
  std::vector<std::string> runtimes = {shared, missing};
  if (getuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0) runtimes.push_back(foreign);
  const std::string fallback = temporary + "/kordal-" + std::to_string(getuid());

  for (const std::string& runtime : runtimes) {
    SCOPED_TRACE(runtime);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    std::string name = uniqueName("private");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    ASSERT_NE(mutex, nullptr) << GetLastError();
    struct stat info {};
    ASSERT_EQ(stat((fallback + "/m-" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(access((runtime + "/kordal").c_str(), F_OK), 0) << "nothing made in the refused folder";
    CloseHandle(mutex);
  }
  std::string said = readAll(debug);
  EXPECT_NE(said.find("XDG_RUNTIME_DIR " + shared), std::string::npos) << said;
  EXPECT_NE(said.find(fallback), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;

  // The fallback folder is checked the same way: one that others can write is refused.
  chmod(fallback.c_str(), 0777);
  {
    ScopedEnv env("XDG_RUNTIME_DIR", shared);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, wide(uniqueName("refused")).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  unsetenv("KORDAL_DEBUG_OUTPUT");
  plat::rereadDebugOutputTarget();
  std::filesystem::remove_all(base);
}

// A usable runtime folder holds the locks, with private modes.
TEST(LockFiles, PrivateRuntimeFolderHoldsTheLocks) {
  std::string folder = ::testing::TempDir() + uniqueName("runtime");
  mkdir(folder.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", folder);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(uniqueName("safe")).c_str());
  EXPECT_NE(mutex, nullptr) << GetLastError();
  struct stat info {};
  std::string file = folder + "/kordal/" + uniqueName("safe").insert(0, "m-");
  ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  CloseHandle(mutex);
  std::filesystem::remove_all(folder);
}

}  // namespace
