// SPDX-License-Identifier: LGPL-2.1-or-later
// Exit status of upvantis-cli; documented in docs/upgrade.md.
#pragma once

#include "UpgradeContext.h"

namespace upv::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitPreparation = 2,  // no board, or the card could not be queried
  kExitWrongEdition = 3,
  kExitDamagedPackage = 4,
  kExitStageFailed = 5,
  kExitVerifyMismatch = 6,
  kExitTimeout = 7,
  kExitBackupFailed = 8,
  kExitNotConfirmed = 9,
  kExitCardNotBack = 10,      // no card answered after the reset
  kExitWrongFirmware = 11,    // after the reset the card runs other firmware than the package's
  kExitCardInUse = 12,        // another upgrade holds the card, or its lock cannot be had
  kExitSummaryFailed = 13,    // the --json summary could not be written
  kExitNotAPackage = 14,      // the --package file cannot be read or is no package of this utility
  kExitSomeCardsFailed = 15,  // --all: at least one card was not upgraded
};

int exitCodeFor(PrepareResult result);
int exitCodeFor(StageFailure failure);

}  // namespace upv::cli
