// SPDX-License-Identifier: LGPL-2.1-or-later
// A robust process-shared mutex in a small file of the user's runtime folder: the lock behind
// named mutexes, shared by every process of the user. The file goes with its last user; one
// left behind by a process that ended without closing it is removed by the next opener.
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

namespace plat::detail {

struct SharedLockPage;

class SharedLockFile {
 public:
  // Opens the lock of that name, making it (owned by the calling thread when initialOwner)
  // when `create` is set and it does not exist. Returns 0 or a Win32 error: ERROR_FILE_NOT_FOUND
  // (no such lock and not creating), ERROR_ACCESS_DENIED (runtime folder or file not the
  // user's own, or unsafe), ERROR_INVALID_NAME (name too long), ERROR_NOT_ENOUGH_MEMORY.
  static DWORD open(const std::u16string& name, bool create, bool initialOwner,
                    std::unique_ptr<SharedLockFile>& lock, bool& existed);
  ~SharedLockFile();

  // WAIT_OBJECT_0, WAIT_ABANDONED (the holder died; the caller now owns it), WAIT_TIMEOUT or
  // WAIT_FAILED. The calling thread must not hold it already.
  DWORD lock(DWORD milliseconds);
  void unlock();
  // Unlocks for an owner thread that is ending: the next locker, in any process, gets
  // WAIT_ABANDONED. Never leave the lock held by a thread that is about to go: once its page
  // is unmapped or the thread is gone, the system can no longer tell that the owner died.
  void abandon();

 private:
  SharedLockFile(SharedLockPage* page, int fd, std::string path)
      : page_(page), fd_(fd), path_(std::move(path)) {}
  SharedLockPage* page_;
  int fd_;  // holds the shared flock that keeps the file in place while open
  std::string path_;
};

// The file name a lock name maps to: characters outside [A-Za-z0-9_.-] hex-encoded, so no
// name can leave the folder.
std::string lockFileName(const std::u16string& name);

// The folder that holds the lock files: $XDG_RUNTIME_DIR/kordal when that runtime folder is a
// real folder of this user that nobody else can write, else $TMPDIR/kordal-<uid> (/tmp
// without an absolute TMPDIR; a runtime folder given but refused is reported once on the
// debugger output). Made 0700 when missing and refused unless it passes the same check.
// 0 or ERROR_ACCESS_DENIED.
DWORD lockFolder(std::string& path);

}  // namespace plat::detail
