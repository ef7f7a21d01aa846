// Named mutexes shared between processes: serialisation, abandonment by a killed holder,
// time-outs, and the lock folder's safety rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Catches a lock folder that others could write into (they could plant or swap lock files).
TEST(LockFiles, UnsafeRuntimeFolderIsRefused) {
  std::string folder = ::testing::TempDir() + uniqueName("runtime");
  mkdir(folder.c_str(), 0700);
  chmod(folder.c_str(), 0777);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string savedValue = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, wide(uniqueName("unsafe")).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  chmod(folder.c_str(), 0700);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(uniqueName("safe")).c_str());
  EXPECT_NE(mutex, nullptr) << GetLastError();
  struct stat info {};
  std::string file = folder + "/kordal/" + uniqueName("safe").insert(0, "m-");
  ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  CloseHandle(mutex);
  unlink(file.c_str());
  rmdir((folder + "/kordal").c_str());
  rmdir(folder.c_str());
  if (saved)
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
