// upvantis-cli: the upgrade utility for terminals, scripts and fleets.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "Backup.h"
#include "ExitCodes.h"
#include "SdkDeviceApi.h"
#include "Summary.h"
#include "TerminalUi.h"

namespace upv::cli {
namespace {

struct Options {
  bool yes = false, quiet = false, check = false, verifyOnly = false, json = false;
  std::string backup;
};

bool confirmed() {
  std::fputs("\nThe application firmware of this card will be erased and rewritten. Proceed? [y/N] ", stdout);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// Reads the region back (transcript "Reading back....done"); returns a stage result.
uint32_t readBack(UpgradeContext& context, std::vector<uint8_t>& flash) {
  context.AppendTranscript(u"\r\nReading back....");
  uint32_t rc = context.ReadApplicationRegion(flash);
  context.AppendTranscript(rc == 0 ? u"done\r\n" : u"aborted\r\n");
  return rc;
}

int verifyOnly(UpgradeContext& context, RunSummary& summary) {
  std::vector<uint8_t> flash;
  if (readBack(context, flash) != 0) {
    summary.outcome = "read-failed";
    return exitCodeFor(context.lastFailure());
  }
  summary.diff = diffApplicationRegion(flash, context.image());
  if (summary.diff->differingWords == 0) {
    summary.outcome = "matches";
    return kExitOk;
  }
  std::fprintf(stderr,
               "Verify: %llu words differ; the first at 0x%06X: expected 0x%016llX, found 0x%016llX\n",
               static_cast<unsigned long long>(summary.diff->differingWords), summary.diff->firstAddress,
               static_cast<unsigned long long>(summary.diff->expected),
               static_cast<unsigned long long>(summary.diff->found));
  summary.outcome = "mismatch";
  return kExitVerifyMismatch;
}

int backupThenUpgrade(UpgradeContext& context, const Options& options, RunSummary& summary) {
  if (!options.backup.empty()) {
    std::vector<uint8_t> flash;
    if (readBack(context, flash) != 0) {
      summary.outcome = "backup-failed";
      return kExitBackupFailed;
    }
    if (std::string error = writeFileAtomically(options.backup, flash); !error.empty()) {
      std::fprintf(stderr, "Backup: %s; nothing was erased\n", error.c_str());
      summary.outcome = "backup-failed";
      return kExitBackupFailed;
    }
    summary.backupFile = options.backup;
  }
  context.start();
  context.join();
  int code = exitCodeFor(context.lastFailure());
  summary.outcome = code == kExitOk ? "upgraded" : "failed";
  return code;
}

int run(const Options& options) {
  FILE* transcript = options.quiet ? nullptr : options.json ? stderr : stdout;
  TerminalUi ui(transcript, stderr);
  SdkDeviceApi api;
  UpgradeContext context(api, ui, findEmbeddedPackage());
  RunSummary summary;
  summary.mode = options.check ? "check" : options.verifyOnly ? "verify-only" : "upgrade";
  summary.prepare = context.prepare();
  int code = exitCodeFor(*summary.prepare);
  if (code != kExitOk)
    summary.outcome = "not-prepared";
  else if (options.check)
    summary.outcome = "ready";
  else if (options.verifyOnly)
    code = verifyOnly(context, summary);
  else if (options.yes || confirmed())
    code = backupThenUpgrade(context, options, summary);
  else
    summary.outcome = "not-confirmed";
  if (summary.outcome == "not-confirmed") code = kExitNotConfirmed;
  summary.exitCode = code;
  if (options.json) std::cout << summaryJson(context, summary) << std::endl;
  return code;
}

}  // namespace
}  // namespace upv::cli

int main(int argc, char** argv) {
  using namespace upv::cli;
  CLI::App app{
      "Rewrites the application firmware of the first Lumora card with the firmware this program carries"};
  Options options;
  app.add_flag("-y,--yes", options.yes, "do not ask for confirmation");
  app.add_flag("-q,--quiet", options.quiet, "show no transcript or progress");
  app.add_flag("--check", options.check,
               "prepare only: board, edition, package, welcome text; touch nothing");
  app.add_option("--backup", options.backup, "save the application region to FILE before erasing it");
  app.add_flag("--verify-only", options.verifyOnly,
               "compare the application region with the package; write nothing");
  app.add_flag("--json", options.json, "print one JSON summary on standard output");
  app.get_formatter()->column_width(40);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  if (options.check + options.verifyOnly + !options.backup.empty() > 1) {
    std::cerr << "--check, --verify-only and --backup exclude each other\n";
    return kExitUsage;
  }
  return run(options);
}
