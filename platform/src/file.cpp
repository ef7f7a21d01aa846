// SPDX-License-Identifier: LGPL-2.1-or-later
// File objects behind CreateFileW and the handle-based file functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "file_internal.h"
#include "object.h"

namespace {

using plat::detail::ObjectType;

// An open file: owns the descriptor for the life of the object, and a second one in append
// mode once a write at the end of the file asks for it.
class FileObject : public plat::detail::KernelObject {
 public:
  explicit FileObject(int fd) : KernelObject(ObjectType::File), fd_(fd) {}
  ~FileObject() override {
    int append = appendFd_.load(std::memory_order_relaxed);
    if (append >= 0) ::close(append);
    ::close(fd_);
  }
  int fd() const { return fd_; }

  // A descriptor of the same file opened with O_APPEND, so the kernel moves to the end and
  // writes in one step: writers in other processes can never land in between. -1 with errno
  // EBADF for a handle without write access; fd() when /proc is not there to reopen through.
  int appendFd() {
    int append = appendFd_.load(std::memory_order_acquire);
    if (append >= 0) return append;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_ACCMODE) == O_RDONLY) return errno = EBADF, -1;
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    append = ::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (append < 0) return fd_;
    int expected = -1;
    if (appendFd_.compare_exchange_strong(expected, append, std::memory_order_acq_rel)) return append;
    ::close(append);
    return expected;
  }

 private:
  int fd_;
  std::atomic<int> appendFd_{-1};
};

void setErrnoError() {
  SetLastError(plat::detail::win32ErrorFromErrno(errno));
}

// EBADF on a handle we know is a file means it was opened without that access right.
void setIoError() {
  SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : plat::detail::win32ErrorFromErrno(errno));
}

// open(2) says ENOENT for a missing file and a missing folder alike; the original tells them apart.
DWORD openError(const std::string& path) {
  if (errno != ENOENT) return plat::detail::win32ErrorFromErrno(errno);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::shared_ptr<FileObject> fileOf(HANDLE handle) {
  auto file = plat::detail::lookupAs<FileObject>(handle, ObjectType::File);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

int accessFlags(DWORD access) {
  bool read = access & GENERIC_READ;
  bool write = access & GENERIC_WRITE;
  return read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
}

// Opens with the disposition; `existed` tells whether the file was there before (CREATE_ALWAYS
// and OPEN_ALWAYS report that through ERROR_ALREADY_EXISTS).
int openWithDisposition(const std::string& path, int flags, DWORD disposition, bool& existed) {
  constexpr mode_t kMode = 0666;
  existed = false;
  switch (disposition) {
    case CREATE_NEW:
      return ::open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
    case OPEN_EXISTING:
      return ::open(path.c_str(), flags);
    case TRUNCATE_EXISTING:
      return ::open(path.c_str(), flags | O_TRUNC);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      int extra = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
      // Try to make it first so "existed" is exact; retry if it vanishes between the two opens.
      for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
        if (fd >= 0 || errno != EEXIST) return fd;
        fd = ::open(path.c_str(), flags | extra);
        if (fd >= 0 || errno != ENOENT) {
          existed = fd >= 0;
          return fd;
        }
      }
      return -1;
    }
    default:
      errno = EINVAL;
      return -1;
  }
}

}  // namespace

namespace plat::detail {

bool writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return errno = ENOSPC, false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Share modes are not enforced (POSIX has no mandatory locks); FILE_FLAG_OVERLAPPED is accepted
// and the file is used synchronously. A folder cannot be opened (ERROR_ACCESS_DENIED).
HANDLE openFile(LPCWSTR path, DWORD access, DWORD /*share*/, DWORD disposition, DWORD /*flags*/) {
  if (!path || !*path || (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool existed = false;
  std::string native = nativePath(path);
  int fd = openWithDisposition(native, accessFlags(access) | O_CLOEXEC, disposition, existed);
  if (fd < 0) {
    SetLastError(openError(native));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = insertHandle(std::make_shared<FileObject>(fd));
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace plat::detail

namespace {

off_t overlappedOffset(const OVERLAPPED* overlapped) {
  return static_cast<off_t>((uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
}

// Both offset halves all ones: the original's request to write at the end of the file.
bool atEndOfFile(const OVERLAPPED* overlapped) {
  return overlapped && overlapped->Offset == 0xFFFFFFFFu && overlapped->OffsetHigh == 0xFFFFFFFFu;
}

// One write of the request's remaining bytes: at the end of the file, at the request's offset,
// or at the file position.
ssize_t writeOnce(FileObject& object, const char* bytes, DWORD size, DWORD done,
                  const OVERLAPPED* overlapped) {
  if (atEndOfFile(overlapped)) {
    int fd = object.appendFd();
    if (fd < 0) return -1;
    // Without an append descriptor the move and the write are two steps.
    if (fd == object.fd() && ::lseek(fd, 0, SEEK_END) < 0) return -1;
    return ::write(fd, bytes + done, size - done);
  }
  if (overlapped)
    return ::pwrite(object.fd(), bytes + done, size - done, overlappedOffset(overlapped) + done);
  return ::write(object.fd(), bytes + done, size - done);
}

// Completes an overlapped request on a file at once: files are always used synchronously.
void completeOverlapped(OVERLAPPED* overlapped, DWORD bytes) {
  overlapped->Internal = ERROR_SUCCESS;
  overlapped->InternalHigh = bytes;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

}  // namespace

// Writes all bytes (retrying on EINTR and short writes) at the file position, or at the
// offset of `overlapped` when given; an offset of 0xFFFFFFFF in both halves appends to the
// end of the file as one step. Errors: ERROR_INVALID_HANDLE for anything but a file,
// ERROR_DISK_FULL, ERROR_ACCESS_DENIED (opened read-only), other translated errno values.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto object = fileOf(file);
  if (!object) return FALSE;
  if (!buffer && bytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = writeOnce(*object, bytes, bytesToWrite, done, overlapped);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      setIoError();
      if (bytesWritten) *bytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  if (overlapped) completeOverlapped(overlapped, done);
  return TRUE;
}

// Reads up to bytesToRead bytes; at the end of the file it succeeds with 0 bytes read.
// Errors as WriteFile.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto object = fileOf(file);
  if (!object) return FALSE;
  if (!buffer && bytesToRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ssize_t n;
  do {
    n = overlapped ? ::pread(object->fd(), buffer, bytesToRead, overlappedOffset(overlapped))
                   : ::read(object->fd(), buffer, bytesToRead);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    setIoError();
    return FALSE;
  }
  if (bytesRead) *bytesRead = static_cast<DWORD>(n);
  if (overlapped) completeOverlapped(overlapped, static_cast<DWORD>(n));
  return TRUE;
}

// Moves the file position. Without distanceHigh the distance is a signed 32-bit number; with
// it the two form a signed 64-bit one and *distanceHigh receives the new position's high half.
// Returns the low half, or INVALID_SET_FILE_POINTER with ERROR_NEGATIVE_SEEK, ERROR_INVALID_PARAMETER
// or ERROR_INVALID_HANDLE (a low half that happens to be 0xFFFFFFFF comes with ERROR_SUCCESS).
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto object = fileOf(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  int64_t offset = distanceHigh
                       ? static_cast<int64_t>((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                       : int64_t{distance};
  int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
               : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END     ? SEEK_END
                                            : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // One call: the kernel adds the distance to the end or the current position itself, and
  // refuses a result before the start with EINVAL.
  off_t position = ::lseek(object->fd(), static_cast<off_t>(offset), whence);
  if (position < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : plat::detail::win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

// Puts the file's data on disk (fdatasync). Errors: ERROR_INVALID_HANDLE, translated errno.
BOOL FlushFileBuffers(HANDLE file) {
  auto object = fileOf(file);
  if (!object) return FALSE;
  if (::fdatasync(object->fd()) != 0 && ::fsync(object->fd()) != 0) {
    setErrnoError();
    return FALSE;
  }
  return TRUE;
}

// Ends the file at its current position (ftruncate). Errors: ERROR_INVALID_HANDLE, translated
// errno.
BOOL SetEndOfFile(HANDLE file) {
  auto object = fileOf(file);
  if (!object) return FALSE;
  const off_t position = ::lseek(object->fd(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(object->fd(), position) != 0) {
    setErrnoError();
    return FALSE;
  }
  return TRUE;
}

// Returns the low half of the size and stores the high half in *fileSizeHigh when given;
// INVALID_FILE_SIZE with ERROR_INVALID_HANDLE on failure (or ERROR_SUCCESS when a size's low
// half is 0xFFFFFFFF).
DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
  auto object = fileOf(file);
  if (!object) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(object->fd(), &st) != 0) {
    setErrnoError();
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}
