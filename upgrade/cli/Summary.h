// SPDX-License-Identifier: LGPL-2.1-or-later
// The machine-readable summary of one upvantis-cli run.
#pragma once

#include <optional>
#include <string>

#include "RegionDiff.h"
#include "UpgradeContext.h"

namespace upv::cli {

struct RunSummary {
  std::string mode;  // "upgrade", "check", "verify-only"
  std::optional<PrepareResult> prepare;
  std::optional<RegionDiff> diff;
  std::string backupFile;
  std::string packageFile;  // --package FILE; empty for the built-in package
  std::string outcome;
  std::string signal;  // a termination signal received while the card was being written
  int exitCode = 0;
};

std::string summaryJson(const UpgradeContext& context, const RunSummary& summary);

}  // namespace upv::cli
