/*
 * Keeps one process at a time on a card through a write lock on a file named after its device
 * path. acquire() finds a private folder, opens the file, tries the lock without waiting and
 * leaves a note naming the holder; a refused caller reads that note into holder_. fd_ is set only
 * while the lock is held. The file stays behind after release, since the lock counts and not the
 * file's existence.
 */
#include "CardLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace upv {

namespace {

// A folder we own, not a link, closed to group and others; made when missing.
bool usableFolder(const std::string& path, std::string& why) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    why = "cannot examine " + path + ": " + std::strerror(errno);
    return false;
  }
  // lstat does not follow a link, so a link fails S_ISDIR here. Mode 0750 & 077 leaves 050 and is
  // refused; 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    why = path + " is not a private folder of this user";
    return false;
  }
  return true;
}

std::string programName() {
  char name[64] = "";
  int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (n > 0) name[n] = '\0';
  }
  std::string text(name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

// "/dev/a:1" becomes "_dev_a_1.lock". The cut at 200 keeps the name within the usual 255-byte
// limit once the suffix is added.
std::string CardLock::fileName(std::u16string_view devicePath) {
  std::string name;
  for (char16_t c : devicePath) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                 c == u'.' || c == u'-';
    name.push_back(plain ? char(c) : '_');
  }
  if (name.empty() || name[0] == '.') name.insert(0, "card");
  if (name.size() > 200) name.resize(200);
  return name + ".lock";
}

std::string CardLock::directory(std::string* why) {
  std::string reason;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::string base(runtime);
    if (usableFolder(base, reason) && usableFolder(base + "/kordal-cards", reason))
      return base + "/kordal-cards";
  }
  std::string fallback = "/tmp/kordal-cards-" + std::to_string(::geteuid());
  if (usableFolder(fallback, reason)) return fallback;
  // Each failed check overwrites `reason`, so the caller learns why the last choice, the /tmp
  // folder, was refused.
  if (why) *why = reason;
  return "";
}

CardLock::Status CardLock::acquire(std::u16string_view devicePath) {
  release();
  holder_.clear();
  error_.clear();
  std::string dir = directory(&error_);
  if (dir.empty()) return Status::Unavailable;
  std::string path = dir + "/" + fileName(devicePath);
  // No O_TRUNC: opening comes before locking, and truncating here would wipe the current holder's
  // note.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return Status::Unavailable;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // Saved first, because close() may change errno.
    int error = errno;
    if (error == EAGAIN || error == EACCES) {
      char text[128] = "";
      ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      ::close(fd);
      holder_ = n > 0 ? std::string(text, size_t(n)) : std::string();
      while (!holder_.empty() && holder_.back() == '\n') holder_.pop_back();
      if (holder_.empty()) holder_ = "another process";
      return Status::Busy;
    }
    ::close(fd);
    error_ = "cannot lock " + path + ": " + std::strerror(error);
    return Status::Unavailable;
  }
  // The holder's description, for whoever is refused meanwhile.
  std::string me = "process " + std::to_string(::getpid()) + " (" + programName() + ")\n";
  // Emptied first, so a shorter note keeps no tail of an older one.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, me.data(), me.size(), 0) != ssize_t(me.size())) {
    // The lock holds without the note; a refused one then names no process.
  }
  fd_ = fd;
  return Status::Held;
}

void CardLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor of the open file drops its OFD lock
  fd_ = -1;
}

}  // namespace upv
