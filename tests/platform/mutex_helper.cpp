// SPDX-License-Identifier: LGPL-2.1-or-later
// Helper process for the cross-process mutex tests.
//   mutex_helper count <name> <counter file> <n>: n times, under the mutex, add 1 to the
//     64-bit counter at the start of the file (read, pause, write, so an unlocked update
//     would lose counts).
//   mutex_helper hold <name> <ready file>: takes the mutex, creates the ready file, waits to
//     be killed.
//   mutex_helper keep <name> <ready file>: opens the name, creates the ready file, waits to be
//     killed (the name stays open meanwhile).
//   mutex_helper abandon <name> <folder> <how>: takes the mutex, creates <folder>/ready, waits
//     for <folder>/go, then lets go of it without releasing, as <how> says:
//       thread-close  a second thread took it, closes its only handle and ends; the process
//                     then waits to be killed
//       return        main returns with the mutex held and its handle open
//       close-return  main closes its handle, then returns with the mutex held
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32.h"

namespace {

std::u16string wide(const char* text) {
  std::u16string result;
  for (; *text; ++text) result += static_cast<char16_t>(*text);
  return result;
}

int count(HANDLE mutex, const char* path, long n) {
  int fd = open(path, O_RDWR);
  if (fd < 0) return 2;
  for (long i = 0; i < n; ++i) {
    if (WaitForSingleObject(mutex, 25000) != WAIT_OBJECT_0) return 3;
    uint64_t value = 0;
    if (pread(fd, &value, sizeof value, 0) != sizeof value) return 4;
    sched_yield();
    ++value;
    if (pwrite(fd, &value, sizeof value, 0) != sizeof value) return 5;
    if (!ReleaseMutex(mutex)) return 6;
  }
  close(fd);
  return 0;
}

int hold(HANDLE mutex, const char* readyPath) {
  if (WaitForSingleObject(mutex, 25000) != WAIT_OBJECT_0) return 3;
  int fd = open(readyPath, O_CREAT | O_WRONLY, 0600);
  if (fd < 0) return 2;
  close(fd);
  for (;;) pause();
}

void touch(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  if (fd >= 0) close(fd);
}

void waitForFile(const std::string& path) {
  while (access(path.c_str(), F_OK) != 0) usleep(1000);
}

// Takes the mutex through a handle of its own; false when it cannot.
bool takeAndSignal(const std::u16string& name, const std::string& folder, HANDLE& mutex) {
  mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex || WaitForSingleObject(mutex, 25000) != WAIT_OBJECT_0) return false;
  touch(folder + "/ready");
  waitForFile(folder + "/go");
  return true;
}

int abandon(const std::u16string& name, const std::string& folder, const std::string& how) {
  HANDLE mutex = nullptr;
  if (how == "thread-close") {
    bool taken = false;
    std::thread owner([&] {
      taken = takeAndSignal(name, folder, mutex);
      CloseHandle(mutex);
    });
    owner.join();
    if (!taken) return 3;
    for (;;) pause();
  }
  if (!takeAndSignal(name, folder, mutex)) return 3;
  if (how == "close-return") CloseHandle(mutex);
  return how == "return" || how == "close-return" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  std::u16string name = wide(argv[2]);
  std::string mode = argv[1];
  if (mode == "abandon" && argc == 5) return abandon(name, argv[3], argv[4]);
  if (mode == "keep") {
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    if (!mutex) return 7;
    touch(argv[3]);
    for (;;) pause();
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return 7;
  if (mode == "count" && argc == 5) {
    int result = count(mutex, argv[3], std::atol(argv[4]));
    CloseHandle(mutex);
    return result;
  }
  if (mode == "hold") return hold(mutex, argv[3]);
  return 1;
}
