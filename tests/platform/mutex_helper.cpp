// Helper process for the cross-process mutex tests.
//   mutex_helper count <name> <counter file> <n>: n times, under the mutex, add 1 to the
//     64-bit counter at the start of the file (read, pause, write, so an unlocked update
//     would lose counts).
//   mutex_helper hold <name> <ready file>: takes the mutex, creates the ready file, waits to
//     be killed.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  std::u16string name = wide(argv[2]);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return 7;
  std::string mode = argv[1];
  if (mode == "count" && argc == 5) {
    int result = count(mutex, argv[3], std::atol(argv[4]));
    CloseHandle(mutex);
    return result;
  }
  if (mode == "hold") return hold(mutex, argv[3]);
  return 1;
}
