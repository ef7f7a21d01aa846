// SPDX-License-Identifier: LGPL-2.1-or-later
// Plain-file side of CreateFileW and the helpers the file and folder functions share.
#pragma once

#include <string>

#include "platform/win32.h"

namespace plat::detail {

// Opens or creates a file for CreateFileW. Returns INVALID_HANDLE_VALUE and sets the last
// error on failure.
HANDLE openFile(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// Writes all bytes, retrying on EINTR and short writes; false with errno set on failure.
bool writeAll(int fd, const char* data, size_t size);

// The one translation of errno values into Win32 error numbers.
DWORD win32ErrorFromErrno(int error);

// A wide path as the UTF-8 path on disk, with '\\' turned into '/'.
std::string nativePath(LPCWSTR path);

}  // namespace plat::detail
