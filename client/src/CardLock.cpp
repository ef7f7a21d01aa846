// SPDX-License-Identifier: LGPL-2.1-or-later
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kordal/card_lock.h"
#include "platform/machine.h"

namespace kordal::client {

namespace {

// Byte 0 of the lock file is the card's owner lock: exclusive for a writer, shared for readers.
// Byte 1 is the readers' turn: they take it exclusively one after the other, as two readers'
// read commands on one flash controller would mix.
constexpr off_t kOwnerByte = 0, kReadersByte = 1;

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return escapeControls(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Who owns `name` in `dir` (for messages about a thing we refuse to use); "" when it cannot be told.
std::string ownerOf(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  return userName(st.st_uid);
}

bool trustedOwner(uid_t uid) {
  return uid == 0 || uid == ::geteuid();
}

// Creates the folder's missing parts: parents private, the lock folder itself sticky and open
// to every user, as /tmp is, so that any user's upgrade can make a card's lock file there.
void createFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  if (::mkdir(path.c_str(), 01777) == 0) ::chmod(path.c_str(), 01777);  // past the umask
}

// Opens the lock folder without following a link, and accepts it only when nobody but root or
// this user can have put it there and other users cannot remove what others made in it. Returns
// the folder's descriptor, or -1 with `why` naming the place, the owner and the remedy.
int openFolder(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    createFolder(path);
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && ::lstat(path.c_str(), &st) == 0) {
      why = "the card lock folder " + path + " is " +
            (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a folder") + " owned by " + userName(st.st_uid) +
            "; card locks are never taken through it. Remedy: remove it (" + "as its owner or root)";
      return -1;
    }
    why = "the card lock folder " + path + " cannot be opened: " + std::strerror(error) +
          ". Remedy: create it as root with mode 1777";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = "the card lock folder " + path + " cannot be examined: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!trustedOwner(st.st_uid)) {
    why = "the card lock folder " + path + " belongs to " + userName(st.st_uid) +
          ", not to root or this user, so its owner could remove or replace the locks of others. Remedy: "
          "remove it (as its owner or root); it is made again as needed";
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    if (st.st_uid == ::geteuid() && ::fchmod(fd, st.st_mode | S_ISVTX) == 0) return fd;
    why = "the card lock folder " + path + " (owner " + userName(st.st_uid) + ", mode " +
          modeText(st.st_mode) + ") lets every user remove the locks of others. Remedy: chmod +t " + path +
          " (as its owner or root)";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens (or makes) the card's lock file in `dir`: never through a link, never a file that is not a
// plain lock file of its own. Made readable and writable for every user, as the lock is theirs too.
int openLockFile(int dir, const std::string& folder, const std::string& name, std::string& why) {
  const std::string place = folder + "/" + name;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // another process made it first
      if (fd >= 0) ::fchmod(fd, 0666);
    }
    if (fd < 0) {
      int error = errno;
      std::string owner = ownerOf(dir, name.c_str());
      if (error == ELOOP)
        why = "the card lock file " + place + " is a symbolic link (owner " + owner +
              "); it is never followed. Remedy: remove it (as its owner or root)";
      else if (error == EACCES || error == EPERM)
        why = "the card lock file " + place + (owner.empty() ? "" : " (owner " + owner + ")") +
              " cannot be opened for locking: " + std::strerror(error) +
              ". Remedy: remove it (as its owner or root); it is made again, open to every user";
      else
        why = "the card lock file " + place + " cannot be opened: " + std::strerror(error);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > 4096) {
      why = "the card lock file " + place + " (owner " + userName(st.st_uid) +
            ") is not a plain lock file (a device, a fifo, a hard link or a large file); it is left alone. "
            "Remedy: remove it (as its owner or root)";
      ::close(fd);
      return -1;
    }
    return fd;
  }
  why = "the card lock file " + place + " keeps changing; try again";
  return -1;
}

// The holder of a lock that conflicts with a write lock on `fd`; nullopt when there is none.
std::optional<CardHolder> conflicting(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kOwnerByte;
  probe.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  CardHolder holder;
  if (probe.l_type == F_RDLCK) {
    holder.reading = true;
    return holder;
  }
  // The writer's note: its process id, digits only. It is believed only while its process lives.
  char note[32] = "";
  ssize_t n = ::pread(fd, note, sizeof note - 1, 0);
  long pid = 0;
  for (ssize_t i = 0; i < n && note[i] >= '0' && note[i] <= '9' && pid < 1 << 22; ++i)
    pid = pid * 10 + (note[i] - '0');
  if (pid <= 0) return holder;
  std::string proc = "/proc/" + std::to_string(pid);
  char buffer[512];
  int stat = ::open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (stat < 0) return holder;
  ssize_t got = ::read(stat, buffer, sizeof buffer - 1);
  ::close(stat);
  if (got <= 0) return holder;
  std::string text(buffer, size_t(got));
  // "pid (comm) S ...": the name may hold ')' itself, so the state follows the last one.
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= text.size())
    return holder;
  holder.pid = int(pid);
  holder.program = escapeControls(text.substr(open + 1, close - open - 1));
  char state = text[close + 2];
  holder.stopped = state == 'T' || state == 't';
  return holder;
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
      out += hex;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

std::string CardHolder::text() const {
  if (reading) return "a program that is reading the card (a card list)";
  if (pid == 0) return "another process";
  std::string text = "process " + std::to_string(pid) + " (" + program + ")";
  if (stopped) text += ", which is stopped";
  return text;
}

std::string CardLock::fileName(std::u16string_view devicePath) {
  std::string name;
  for (char16_t c : devicePath) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                 c == u'.' || c == u'-';
    name.push_back(plain ? char(c) : '_');
  }
  if (name.size() > 200) name.resize(200);
  return "kordal-card-" + name + ".lock";
}

std::string CardLock::directory() {
  return plat::machineRunFolder();
}

CardLock::Status CardLock::acquire(std::u16string_view devicePath, Mode mode) {
  using namespace std::chrono_literals;
  release();
  holder_ = {};
  error_.clear();
  const std::string folder = directory();
  int dir = openFolder(folder, error_);
  if (dir < 0) return Status::Unavailable;
  int fd = openLockFile(dir, folder, fileName(devicePath), error_);
  ::close(dir);
  if (fd < 0) return Status::Unavailable;
  struct flock lock {};
  lock.l_type = mode == Mode::Exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kOwnerByte;
  lock.l_len = 1;
  // Readers hold the card only while they query it: an upgrade waits for them a little.
  auto readersGone = std::chrono::steady_clock::now() + 1s;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int error = errno;
    if (error != EAGAIN && error != EACCES) {
      ::close(fd);
      error_ = "the card lock file " + folder + "/" + fileName(devicePath) +
               " cannot be locked: " + std::strerror(error);
      return Status::Unavailable;
    }
    std::optional<CardHolder> other = conflicting(fd);
    if (mode == Mode::Exclusive && other && other->reading &&
        std::chrono::steady_clock::now() < readersGone) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    ::close(fd);
    holder_ = other.value_or(CardHolder{});
    return Status::Busy;
  }
  if (mode == Mode::Shared) {
    struct flock turn {};
    turn.l_type = F_WRLCK;
    turn.l_whence = SEEK_SET;
    turn.l_start = kReadersByte;
    turn.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLKW, &turn) != 0 && errno == EINTR) {
    }
  }
  if (mode == Mode::Exclusive) {
    // The note for whoever is refused meanwhile.
    std::string note = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, note.data(), note.size(), 0) != ssize_t(note.size())) {
      // The lock holds without the note; a refused one then names no process.
    }
  }
  fd_ = fd;
  exclusive_ = mode == Mode::Exclusive;
  return Status::Held;
}

void CardLock::release() {
  if (fd_ < 0) return;
  if (exclusive_ && ::ftruncate(fd_, 0) != 0) {
    // A stale note is harmless: it is read only while the lock is held.
  }
  ::close(fd_);  // closing the only descriptor of the open file drops its OFD lock
  fd_ = -1;
}

std::optional<CardHolder> cardHolder(std::u16string_view devicePath) {
  std::string path = CardLock::directory() + "/" + CardLock::fileName(devicePath);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<CardHolder> holder;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) holder = conflicting(fd);
  ::close(fd);
  return holder;
}

}  // namespace kordal::client
