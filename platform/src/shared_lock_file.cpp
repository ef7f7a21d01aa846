// SPDX-License-Identifier: LGPL-2.1-or-later
// Lock files: made under a temporary name, initialised, then linked into place, so a process
// that opens one always finds an initialised mutex.
#include "shared_lock_file.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/sanitizers.h"
#include "platform/text.h"

namespace plat::detail {

struct SharedLockPage {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t mutex;
  // Set by an owner thread that ends while holding the lock and unlocks it on its way out;
  // the next owner reads it as abandoned. Touched only while holding the mutex.
  uint32_t abandoned;
};

namespace {

constexpr uint32_t kMagic = 0x4B4C434Bu;  // "KLCK"
constexpr uint32_t kVersion = 2;
constexpr size_t kMaxFileName = 200;

bool safeFolder(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 022) == 0;
}

DWORD ensureFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
  return safeFolder(path) ? 0 : ERROR_ACCESS_DENIED;
}

SharedLockPage* mapPage(int fd) {
  void* memory = mmap(nullptr, sizeof(SharedLockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<SharedLockPage*>(memory);
}

void unmapPage(SharedLockPage* page) {
  munmap(page, sizeof(SharedLockPage));
}

// The lock file's lifetime: every process that has it open holds a shared flock on it. The
// last one to close gets the exclusive flock and removes the file, as the original drops a
// mutex with its last handle. An opener that finds its file already removed tries again.

// 0 with the open, share-locked file and its page; ERROR_FILE_NOT_FOUND when there is none,
// ERROR_ALREADY_EXISTS when it was removed meanwhile (look again).
bool stillNamed(int fd, const std::string& path) {
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
         mine.st_dev == named.st_dev;
}

DWORD openExisting(const std::string& path, int& fd, SharedLockPage*& page) {
  fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  // A file nobody has open is left over from a process that ended without closing it: the
  // name died with that process. Remove it, so a lock its holder never let go of (or an older
  // layout) cannot stall every later user.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (stillNamed(fd, path)) unlink(path.c_str());
    close(fd);
    return ERROR_ALREADY_EXISTS;
  }
  struct stat info;
  DWORD error = 0;
  if (flock(fd, LOCK_SH) != 0 || fstat(fd, &info) != 0)
    error = ERROR_ACCESS_DENIED;
  else if (info.st_nlink == 0)
    error = ERROR_ALREADY_EXISTS;
  else if (!S_ISREG(info.st_mode) || info.st_uid != getuid() ||
           static_cast<size_t>(info.st_size) < sizeof(SharedLockPage))
    error = ERROR_ACCESS_DENIED;
  page = error ? nullptr : mapPage(fd);
  if (!error && !page) error = ERROR_NOT_ENOUGH_MEMORY;
  if (!error && (page->magic != kMagic || page->version != kVersion)) {
    unmapPage(page);
    error = ERROR_ACCESS_DENIED;
  }
  if (error) close(fd);
  return error;
}

void initMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Makes the file under a private name and links it into place. ERROR_ALREADY_EXISTS when
// another process linked its own first.
DWORD createNew(const std::string& folder, const std::string& path, bool initialOwner, int& fd,
                SharedLockPage*& page) {
  static std::atomic<unsigned> counter{0};
  std::string temporary =
      folder + "/.new-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  fchmod(fd, 0600);
  page = flock(fd, LOCK_SH) == 0 && ftruncate(fd, sizeof(SharedLockPage)) == 0 ? mapPage(fd) : nullptr;
  if (!page) {
    unlink(temporary.c_str());
    close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  page->magic = kMagic;
  page->version = kVersion;
  page->abandoned = 0;
  initMutex(&page->mutex);
  // Taken before the file is visible, so nobody can get it between creation and ownership.
  if (initialOwner) pthread_mutex_lock(&page->mutex);
  int linked = link(temporary.c_str(), path.c_str());
  int linkError = errno;
  unlink(temporary.c_str());
  if (linked == 0) return 0;
  // Unlocked before unmapping: glibc keeps held robust mutexes in a per-thread list.
  if (initialOwner) pthread_mutex_unlock(&page->mutex);
  unmapPage(page);
  close(fd);
  page = nullptr;
  return linkError == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
}

#if PLAT_SANITIZE_THREAD
// ThreadSanitizer does not record ownership when pthread_mutex_timedlock returns EOWNERDEAD
// (it does for lock and trylock) and then reports the owner's unlock as wrong; its builds
// poll with trylock instead.
int timedLock(pthread_mutex_t* mutex, DWORD milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY) return rc;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
#else
int timedLock(pthread_mutex_t* mutex, DWORD milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_mutex_timedlock(mutex, &deadline);
}
#endif

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A holder keeps the lock for one short write. Sleeping in the kernel and being woken by the
// unlock costs several times that on both sides, so a busy lock is polled for a while first.
constexpr auto kSpinLimit = std::chrono::microseconds(50);

// Whether a live thread holds the lock, read without writing the lock's cache line. Pollers
// that try the lock instead take that line from the holder again and again, and its lock and
// unlock (robust mutexes write owner and list fields there too) pay a miss each time. A dead
// owner leaves only flag bits, which reads as free so trylock reports EOWNERDEAD.
bool ownerShown(pthread_mutex_t* mutex) {
  return (__atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) & FUTEX_TID_MASK) != 0;
}

int spinLock(pthread_mutex_t* mutex) {
  auto until = std::chrono::steady_clock::now() + kSpinLimit;
  for (unsigned round = 1;; ++round) {
    cpuRelax();
    if (!ownerShown(mutex)) {
      int rc = pthread_mutex_trylock(mutex);
      if (rc != EBUSY) return rc;
    }
    // Reading the clock costs several polls here (a virtual machine's clock is slow to read),
    // and a poller reading it notices the release late.
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) return EBUSY;
  }
}

}  // namespace

std::string lockFileName(const std::u16string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string file = "m-";
  for (char16_t c : name) {
    bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                 c == u'_' || c == u'.' || c == u'-';
    if (plain) {
      file += static_cast<char>(c);
      continue;
    }
    file += '%';
    for (int shift = 12; shift >= 0; shift -= 4) file += kHex[(c >> shift) & 0xF];
  }
  return file;
}

namespace {

// The private folder used without a usable runtime folder: under $TMPDIR (absolute) or /tmp,
// named with the user id.
std::string fallbackFolder() {
  const char* temporary = std::getenv("TMPDIR");
  std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/kordal-" + std::to_string(getuid());
}

// Said once per process: a runtime folder that cannot be used, and where the locks went.
void reportFallback(const std::string& runtime, const std::string& fallback, DWORD error) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  std::string text = "XDG_RUNTIME_DIR " + runtime + " is not a private folder of this user; ";
  text +=
      error == 0 ? "named mutexes use " + fallback + "\n" : "nor is " + fallback + ": named mutexes fail\n";
  OutputDebugStringW(fromUtf8(text).c_str());
}

}  // namespace

DWORD lockFolder(std::string& path) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && safeFolder(runtime)) {
    path = std::string(runtime) + "/kordal";
    return ensureFolder(path);
  }
  // A runtime folder that is missing, shared or another user's (as su leaves it) would switch
  // every named mutex off; a private folder of our own serves instead.
  path = fallbackFolder();
  DWORD error = ensureFolder(path);
  if (runtime && *runtime) reportFallback(runtime, path, error);
  return error;
}

DWORD SharedLockFile::open(const std::u16string& name, bool create, bool initialOwner,
                           std::unique_ptr<SharedLockFile>& lock, bool& existed) {
  std::string file = lockFileName(name);
  if (file.size() > kMaxFileName) return ERROR_INVALID_NAME;
  std::string folder;
  if (DWORD error = lockFolder(folder)) return error;
  std::string path = folder + "/" + file;
  SharedLockPage* page = nullptr;
  int fd = -1;
  for (;;) {
    DWORD error = openExisting(path, fd, page);
    existed = error == 0;
    if (error == ERROR_ALREADY_EXISTS) continue;
    if (error != ERROR_FILE_NOT_FOUND || !create) {
      if (error) return error;
      break;
    }
    error = createNew(folder, path, initialOwner, fd, page);
    if (error == 0) break;
    if (error != ERROR_ALREADY_EXISTS) return error;
  }
  lock.reset(new SharedLockFile(page, fd, path));
  return 0;
}

SharedLockFile::~SharedLockFile() {
  unmapPage(page_);
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd_, path_)) unlink(path_.c_str());
  close(fd_);
}

DWORD SharedLockFile::lock(DWORD milliseconds) {
  // The wait proper starts after the polling, so it may end up to kSpinLimit late.
  int rc = pthread_mutex_trylock(&page_->mutex);
  if (rc == EBUSY && milliseconds != 0) rc = spinLock(&page_->mutex);
  if (rc == EBUSY) {
    if (milliseconds == 0)
      rc = ETIMEDOUT;
    else if (milliseconds == INFINITE)
      rc = pthread_mutex_lock(&page_->mutex);
    else
      rc = timedLock(&page_->mutex, milliseconds);
  }
  switch (rc) {
    case 0:
      if (page_->abandoned == 0) return WAIT_OBJECT_0;
      page_->abandoned = 0;
      return WAIT_ABANDONED;
    case EOWNERDEAD:
      pthread_mutex_consistent(&page_->mutex);
      page_->abandoned = 0;
      return WAIT_ABANDONED;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return WAIT_FAILED;
  }
}

void SharedLockFile::unlock() {
  pthread_mutex_unlock(&page_->mutex);
}

void SharedLockFile::abandon() {
  // Only the thread the lock word names: a child forked while its parent held the lock
  // inherits the parent's bookkeeping but not the lock.
  int holder = __atomic_load_n(&page_->mutex.__data.__lock, __ATOMIC_RELAXED) & FUTEX_TID_MASK;
  if (holder != gettid()) return;
  page_->abandoned = 1;
  pthread_mutex_unlock(&page_->mutex);
}

}  // namespace plat::detail
