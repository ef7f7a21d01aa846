// SPDX-License-Identifier: LGPL-2.1-or-later
// State files: header, running record, page check values and the flash, updated in place
// through a shared mapping; whole files are written through a temporary file and a rename.
#include "state_file.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace sim {
namespace {

constexpr char kMagic1[8] = {'K', 'S', 'I', 'M', 'S', 'T', 'A', '1'};
constexpr char kMagic2[8] = {'K', 'S', 'I', 'M', 'S', 'T', 'A', '2'};
constexpr uint32_t kVersion2 = 2;
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kSectorSize = 0x10000;
constexpr uint64_t kRunningOffset = 64;
constexpr uint64_t kChecksOffset = 4096;
constexpr uint64_t kBusOffset = 1024;

#pragma pack(push, 1)
// The first format: this header, the flash, a CRC-32 of both. Still read, never written.
struct HeaderV1 {
  char magic[8];
  uint32_t version;
  uint32_t flashSize;
  uint32_t runningApplication;
  uint32_t runningRevision;
  uint32_t runningImageId;
  uint8_t reserved[4];
};
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t flashSize;
  uint32_t pageSize;
  uint32_t checksOffset;
  uint32_t flashOffset;
  uint8_t reserved[32];
  uint32_t crc;  // of the bytes before it
};
struct RunningRecord {
  uint32_t application;
  uint32_t revision;
  uint32_t imageId;
  uint32_t crc;  // of the bytes before it
};
#pragma pack(pop)
static_assert(sizeof(BusRecord) == 32 && kBusOffset % 8 == 0);
static_assert(sizeof(HeaderV1) == 32 && sizeof(Header) == 64 && sizeof(RunningRecord) == 16);

uint32_t crcOf(const void* data, size_t size, uint32_t seed = 0) {
  return uint32_t(crc32(seed, static_cast<const Bytef*>(data), uInt(size)));
}

// The page's address goes into its check value, so a page written at the wrong place shows.
uint32_t pageCheck(uint32_t address, const uint8_t* page) {
  return crcOf(page, kPageSize, crcOf(&address, sizeof address));
}

uint64_t flashOffsetFor(uint32_t flashSize) {
  uint64_t end = kChecksOffset + uint64_t(flashSize / kPageSize) * 4;
  return (end + 4095) / 4096 * 4096;
}

Header makeHeader(uint32_t flashSize) {
  Header h{};
  std::memcpy(h.magic, kMagic2, sizeof kMagic2);
  h.version = kVersion2;
  h.flashSize = flashSize;
  h.pageSize = kPageSize;
  h.checksOffset = uint32_t(kChecksOffset);
  h.flashOffset = uint32_t(flashOffsetFor(flashSize));
  h.crc = crcOf(&h, offsetof(Header, crc));
  return h;
}

RunningRecord makeRunning(bool application, uint32_t revision, uint32_t imageId) {
  RunningRecord r{application ? 1u : 0u, revision, imageId, 0};
  r.crc = crcOf(&r, offsetof(RunningRecord, crc));
  return r;
}

bool readAt(int fd, uint64_t offset, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, offset += uint64_t(n), size -= size_t(n);
  }
  return true;
}

bool pwriteAll(int fd, uint64_t offset, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n, offset += uint64_t(n), size -= size_t(n);
  }
  return true;
}

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string tempPrefix(const std::string& id) {
  return id + ".state.tmp.";
}

// Temporary files whose writer is gone; a live writer (another process saving now) keeps its.
void removeStaleTemps(const std::string& dir, const std::string& id) {
  std::error_code ec;
  std::string prefix = tempPrefix(id);
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
        name.size() > prefix.size() + 9)
      continue;
    std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = pid_t(std::stol(digits));
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) ::unlink(it->path().c_str());
  }
}

// Renames the damaged file to <path>.damaged (or .damaged.2, ...) without replacing anything.
std::string keepAside(const std::string& path, std::string& aside) {
  for (int n = 1; n < 1000; ++n) {
    aside = path + ".damaged" + (n > 1 ? "." + std::to_string(n) : "");
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return "";
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::strerror(errno);
    // A file system without the no-replace rename: a hard link fails on an existing name.
    if (::link(path.c_str(), aside.c_str()) == 0)
      return ::unlink(path.c_str()) == 0 ? "" : std::strerror(errno);
    if (errno != EEXIST) return std::strerror(errno);
  }
  return "too many damaged copies beside it";
}

// "" when the open file is a good state file of the first format, else what is wrong.
std::string parseV1(int fd, off_t fileSize, size_t flashSize, SavedState& state) {
  HeaderV1 h{};
  if (uint64_t(fileSize) != sizeof h + flashSize + 4 || !readAt(fd, 0, &h, sizeof h) || h.version != 1 ||
      h.flashSize != flashSize)
    return "bad header or size";
  std::vector<uint8_t> flash(flashSize);
  uint32_t trailer = 0;
  if (!readAt(fd, sizeof h, flash.data(), flashSize) || !readAt(fd, sizeof h + flashSize, &trailer, 4))
    return "bad header or size";
  if (crcOf(flash.data(), flashSize, crcOf(&h, sizeof h)) != trailer) return "checksum mismatch";
  state.flash = std::move(flash);
  state.runningApplication = h.runningApplication != 0;
  state.runningRevision = h.runningRevision;
  state.runningImageId = h.runningImageId;
  return "";
}

}  // namespace

std::string statePath(const std::string& dir, const std::string& id) {
  return dir + "/" + id + ".state";
}

std::string StateFile::prepareFolder(const std::string& dir, const std::string& id) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create the state folder " + dir + ": " + ec.message();
  removeStaleTemps(dir, id);
  std::string probe = dir + "/" + tempPrefix(id) + std::to_string(::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write the state folder " + dir + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return "";
}

LoadResult StateFile::load(const std::string& dir, const std::string& id, size_t flashSize,
                           SavedState& state) {
  close();
  path_ = statePath(dir, id);
  LoadResult result;
  // A second try when another process replaced the file while this one was reading it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      result.kind = errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
      if (result.kind == LoadResult::Failed) result.message = errnoText("cannot open", path_);
      return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      result.kind = LoadResult::Failed;
      result.message = path_ + ": not a regular file";
      return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Every process that keeps the file open holds a shared lock on it. Mismatching pages are
    // an interruption only when no other process has it open: a live one may be writing them.
    ::flock(fd, LOCK_SH);
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::flock(fd, LOCK_SH);

    result = LoadResult{};
    std::string why;
    char magic[8] = {};
    if (!readAt(fd, 0, magic, sizeof magic)) {
      why = "bad header or size";
    } else if (std::memcmp(magic, kMagic1, 8) == 0) {
      why = parseV1(fd, st.st_size, flashSize, state);
      result.oldFormat = true;
    } else if (std::memcmp(magic, kMagic2, 8) != 0) {
      why = "bad header or size";
    } else {
      Header expected = makeHeader(uint32_t(flashSize)), h{};
      RunningRecord running{};
      uint32_t pages = uint32_t(flashSize / kPageSize);
      std::vector<uint32_t> checks(pages);
      std::vector<uint8_t> flash(flashSize);
      if (uint64_t(st.st_size) != expected.flashOffset + flashSize || !readAt(fd, 0, &h, sizeof h) ||
          std::memcmp(&h, &expected, sizeof h) != 0 ||
          !readAt(fd, kRunningOffset, &running, sizeof running) ||
          !readAt(fd, kChecksOffset, checks.data(), pages * 4) ||
          !readAt(fd, expected.flashOffset, flash.data(), flashSize)) {
        why = "bad header or size";
      } else {
        for (uint32_t p = 0; p < pages; ++p)
          if (pageCheck(p * kPageSize, flash.data() + p * kPageSize) != checks[p])
            result.tornPages.push_back(p * kPageSize);
        // One command changes at most one sector; more is damage, not an interruption.
        auto& torn = result.tornPages;
        if (!alone) torn.clear();  // pages another process is writing now, not damage
        if (!torn.empty() && torn.front() / kSectorSize != torn.back() / kSectorSize) {
          why = "checksum mismatch in " + std::to_string(torn.size()) + " pages";
        } else if (std::string error = adopt(fd, uint32_t(flashSize)); !error.empty()) {
          ::close(fd);
          result = LoadResult{};
          result.kind = LoadResult::Failed;
          result.message = error;
          return result;
        } else {
          // The torn page stays as the interrupted command left it; its check value is renewed.
          for (uint32_t address : torn) flashChanged(flash.data(), address, kPageSize);
          result.runningKnown = running.crc == crcOf(&running, offsetof(RunningRecord, crc));
          state.flash = std::move(flash);
          state.runningApplication = running.application != 0;
          state.runningRevision = running.revision;
          state.runningImageId = running.imageId;
        }
      }
    }
    if (why.empty()) {
      if (result.oldFormat) ::close(fd);  // rewritten in the current format by create()
      result.kind = LoadResult::Loaded;
      return result;
    }
    result.tornPages.clear();
    // Keep the very file that was read aside, not one another process put there since.
    struct stat now {};
    bool same = ::stat(path_.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev;
    ::close(fd);
    if (!same) continue;
    std::string aside;
    std::string error = keepAside(path_, aside);
    result.kind = error.empty() ? LoadResult::Damaged : LoadResult::Failed;
    result.message = path_ + ": damaged state file (" + why + "); " +
                     (error.empty() ? "kept as " + aside : "cannot keep it aside: " + error);
    return result;
  }
  result.kind = LoadResult::Failed;
  result.message = path_ + ": the file keeps changing while it is read";
  return result;
}

// The open file stays in use until the new one is in place; a failure is also kept for sync().
std::string StateFile::create(const std::string& dir, const std::string& id, const SavedState& state,
                              bool* existed) {
  std::string path = statePath(dir, id);
  std::string tmp = dir + "/" + tempPrefix(id) + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return keepError(errnoText("cannot create", tmp));
  uint32_t flashSize = uint32_t(state.flash.size());
  Header h = makeHeader(flashSize);
  std::vector<uint8_t> head(h.flashOffset, 0);
  RunningRecord r = makeRunning(state.runningApplication, state.runningRevision, state.runningImageId);
  std::memcpy(head.data(), &h, sizeof h);
  std::memcpy(head.data() + kRunningOffset, &r, sizeof r);
  for (uint32_t p = 0; p < flashSize / kPageSize; ++p) {
    uint32_t check = pageCheck(p * kPageSize, state.flash.data() + p * kPageSize);
    std::memcpy(head.data() + kChecksOffset + 4 * p, &check, 4);
  }
  bool ok = pwriteAll(fd, 0, head.data(), head.size()) &&
            pwriteAll(fd, h.flashOffset, state.flash.data(), flashSize) && ::fsync(fd) == 0;
  std::string error = ok ? "" : errnoText("cannot write", tmp);
  if (ok && !existed && ::rename(tmp.c_str(), path.c_str()) != 0) error = errnoText("cannot rename to", path);
  if (ok && existed) {
    *existed = false;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      bool taken = errno == EEXIST;
      if ((errno == EINVAL || errno == ENOSYS) && ::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
      } else {
        taken = taken || errno == EEXIST;
        error = taken ? "" : errnoText("cannot rename to", path);
        *existed = taken;
        ::close(fd);
        ::unlink(tmp.c_str());
        return taken ? "" : keepError(error);
      }
    }
  }
  if (!error.empty()) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return keepError(error);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The renamed file: updates go on in place. On a failure the old file stays in use.
  path_ = path;
  if (std::string mapError = adopt(fd, flashSize); !mapError.empty()) {
    ::close(fd);
    return keepError(mapError);
  }
  unsynced_ = false;
  error_.clear();
  return "";
}

// Maps the whole file in place of the one open so far: stores into the mapping are in the file at once,
// without a system call, and survive the process being killed.
std::string StateFile::adopt(int fd, uint32_t flashSize) {
  ::flock(fd, LOCK_SH);  // kept while the file is open here (see load)
  size_t size = size_t(flashOffsetFor(flashSize)) + flashSize;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return errnoText("cannot map", path_);
  if (map_) {
    // The file was replaced whole: the processes that still use it open the new one.
    BusRecord* old = bus();
    std::atomic_ref<uint32_t>(old->replaced).store(1);
    std::atomic_ref<uint32_t>(old->epoch).fetch_add(1);
    wakeBus();
    oldMaps_.emplace_back(map_, mapSize_);
    map_ = nullptr;
  }
  closeFile();
  fd_ = fd;
  map_ = static_cast<uint8_t*>(map);
  mapSize_ = size;
  flashSize_ = flashSize;
  return "";
}

std::string StateFile::keepError(const std::string& error) {
  if (error_.empty()) error_ = error;
  return error;
}

bool StateFile::writeAt(uint64_t offset, const void* data, size_t size) {
  if (!map_ || offset + size > mapSize_) return false;
  unsynced_ = true;
  std::memcpy(map_ + offset, data, size);
  return true;
}

bool StateFile::flashChanged(const uint8_t* flash, uint32_t offset, uint32_t size) {
  if (size == 0 || uint64_t(offset) + size > flashSize_) return size == 0;
  uint32_t first = offset / kPageSize, last = (offset + size - 1) / kPageSize;
  std::vector<uint32_t> checks;
  checks.reserve(last - first + 1);
  for (uint32_t p = first; p <= last; ++p) checks.push_back(pageCheck(p * kPageSize, flash + p * kPageSize));
  // Data first: a process killed between the two writes leaves a page whose check is stale.
  if (!writeAt(flashOffsetFor(flashSize_) + offset, flash + offset, size)) return false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return writeAt(kChecksOffset + 4 * uint64_t(first), checks.data(), checks.size() * 4);
}

bool StateFile::setRunning(bool application, uint32_t revision, uint32_t imageId) {
  RunningRecord r = makeRunning(application, revision, imageId);
  return writeAt(kRunningOffset, &r, sizeof r);
}

std::string StateFile::sync() {
  if (map_ && unsynced_) {
    if (::msync(map_, mapSize_, MS_SYNC) != 0) keepError(errnoText("cannot write", path_));
    unsynced_ = false;
  }
  return std::exchange(error_, {});
}

void StateFile::closeFile() {
  if (map_) ::munmap(map_, mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unsynced_ = false;
}

void StateFile::close() {
  closeFile();
  for (auto& [m, size] : oldMaps_) ::munmap(m, size);
  oldMaps_.clear();
}

BusRecord* StateFile::bus() const {
  return map_ ? reinterpret_cast<BusRecord*>(map_ + kBusOffset) : nullptr;
}

// Not FUTEX_PRIVATE: the word lives in a shared file mapping, waited on by other processes.
void StateFile::wakeBus() const {
  if (BusRecord* b = bus()) ::syscall(SYS_futex, &b->epoch, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void StateFile::waitBus(BusRecord* b, uint32_t seen, int timeoutMs) {
  timespec ts{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
  ::syscall(SYS_futex, &b->epoch, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

bool StateFile::readShared(SavedState& state) const {
  if (!map_) return false;
  state.flash.assign(map_ + flashOffsetFor(flashSize_), map_ + flashOffsetFor(flashSize_) + flashSize_);
  RunningRecord r;
  std::memcpy(&r, map_ + kRunningOffset, sizeof r);
  state.runningApplication = r.application != 0;
  state.runningRevision = r.revision;
  state.runningImageId = r.imageId;
  return true;
}

}  // namespace sim
