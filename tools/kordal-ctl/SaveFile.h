// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl: writing an output file whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace ctl {

// Writes `bytes` to `path`. A regular file (or a new one) is written as a temporary in the same
// folder, synced and renamed over the target, so a failure leaves the old file or none; a
// symbolic link is followed. A device or pipe (/dev/stdout) is written in place. Every write
// error is a Failure naming the file and the system's reason.
void saveFile(const std::string& path, std::string_view bytes);

}  // namespace ctl
