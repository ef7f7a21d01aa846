// SPDX-License-Identifier: LGPL-2.1-or-later
// Files the utility and its packer write into folders of the user's choosing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upv {

// Writes `bytes` to `path` through a temporary file made exclusively beside it (never through a
// name that exists, so a link planted there is not followed) and a rename, so the file is
// either complete or absent. With `replace` false an existing file (or link) at `path` is left
// alone and the write fails. Returns "" or the reason it failed.
std::string writeFileSafely(const std::string& path, const std::vector<uint8_t>& bytes, bool replace);

}  // namespace upv
