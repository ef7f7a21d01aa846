// SPDX-License-Identifier: LGPL-2.1-or-later
// Saving the application region before it is erased.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upv::cli {

// Writes `bytes` to `path` through a temporary file beside it and a rename, so the file is
// either complete or absent. Returns "" or the reason it failed.
std::string writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace upv::cli
