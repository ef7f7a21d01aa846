// State files: header, flash image, CRC-32 trailer; written atomically.
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sim {
namespace {

constexpr char kMagic[8] = {'K', 'S', 'I', 'M', 'S', 'T', 'A', '1'};
constexpr uint32_t kVersion = 1;

#pragma pack(push, 1)
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t flashSize;
  uint32_t runningApplication;
  uint32_t runningRevision;
  uint32_t runningImageId;
  uint8_t reserved[4];
};
#pragma pack(pop)
static_assert(sizeof(Header) == 32);

bool writeAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string statePath(const std::string& dir, const std::string& id) {
  return dir + "/" + id + ".state";
}

std::string saveState(const std::string& dir, const std::string& id, const SavedState& state) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  std::string path = statePath(dir, id);
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errnoText("cannot create", tmp);
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.flashSize = uint32_t(state.flash.size());
  h.runningApplication = state.runningApplication ? 1 : 0;
  h.runningRevision = state.runningRevision;
  h.runningImageId = state.runningImageId;
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(&h), sizeof h);
  crc = crc32(crc, state.flash.data(), uInt(state.flash.size()));
  uint32_t trailer = uint32_t(crc);
  bool ok = writeAll(fd, &h, sizeof h) && writeAll(fd, state.flash.data(), state.flash.size()) &&
            writeAll(fd, &trailer, sizeof trailer) && ::fsync(fd) == 0;
  std::string error = ok ? "" : errnoText("cannot write", tmp);
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) error = errnoText("cannot rename to", path);
  if (!error.empty()) {
    ::unlink(tmp.c_str());
    return error;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return "";
}

std::string loadState(const std::string& dir, const std::string& id, size_t flashSize, SavedState& state,
                      bool& missing) {
  std::string path = statePath(dir, id);
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return missing ? "" : errnoText("cannot open", path);
  }
  Header h{};
  std::vector<uint8_t> flash(flashSize);
  uint32_t trailer = 0;
  bool complete = ::read(fd, &h, sizeof h) == ssize_t(sizeof h) && h.flashSize == flashSize &&
                  ::read(fd, flash.data(), flashSize) == ssize_t(flashSize) &&
                  ::read(fd, &trailer, sizeof trailer) == ssize_t(sizeof trailer);
  char extra;
  bool atEnd = complete && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  if (!complete || !atEnd || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion)
    return path + ": damaged state file (bad header or size)";
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(&h), sizeof h);
  crc = crc32(crc, flash.data(), uInt(flash.size()));
  if (uint32_t(crc) != trailer) return path + ": damaged state file (checksum mismatch)";
  state.flash = std::move(flash);
  state.runningApplication = h.runningApplication != 0;
  state.runningRevision = h.runningRevision;
  state.runningImageId = h.runningImageId;
  return "";
}

}  // namespace sim
