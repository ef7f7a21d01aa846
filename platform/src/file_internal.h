// Plain-file side of CreateFileW: the device dispatcher hands every other path here.
#pragma once

#include "platform/win32.h"

namespace plat::detail {

// Opens or creates a file for CreateFileW. Returns INVALID_HANDLE_VALUE and sets the last
// error on failure.
HANDLE openFile(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

}  // namespace plat::detail
