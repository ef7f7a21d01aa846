// upvantis-cli: the upgrade utility for terminals, scripts and fleets.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Backup.h"
#include "ExitCodes.h"
#include "SdkDeviceApi.h"
#include "Summary.h"
#include "TerminalUi.h"

namespace upv::cli {
namespace {

// Ctrl-C, SIGTERM and SIGHUP: before the first erase they end the program at once (the card
// is untouched); from then on they are held, so the run goes to its end and leaves a card that
// starts, and the program exits with the run's status. The state moves once: from Open to
// Ending (the handler ends the program) or to Holding (main armed before erasing), never both.
enum SignalState : int { kOpen, kEnding, kHolding };
std::atomic<int> signalState{kOpen};
std::atomic<int> heldSignal{0};

void onTerminationSignal(int signo) {
  int expected = kOpen;
  if (signalState.compare_exchange_strong(expected, kEnding)) {
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    return;
  }
  if (signalState.load() != kHolding) return;  // already ending
  heldSignal.store(signo);
  static const char kWait[] = "\nOperation not complete, please wait..\n";
  (void)!::write(STDERR_FILENO, kWait, sizeof kWait - 1);
}

void installSignalHandlers() {
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not the end of a run
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &action, nullptr);
}

// Called right before the card is first written; a signal already ending the program wins.
void holdSignals() {
  int expected = kOpen;
  if (!signalState.compare_exchange_strong(expected, kHolding))
    for (;;) ::pause();
}

const char* signalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

// The request behind a failed stage, beyond what the window shows: the SDK's code and the
// system error under it, so a removed card (a system error) tells apart from a refused request.
void explainFailure(const UpgradeContext& context) {
  const FailureDetail& d = context.failureDetail();
  if (d.request[0] == '\0' || d.code == 0) return;
  std::string cause = d.systemError != 0 ? "system error " + std::to_string(d.systemError) + " (0x" +
                                               [&] {
                                                 char hex[16];
                                                 std::snprintf(hex, sizeof hex, "%08X", d.systemError);
                                                 return std::string(hex);
                                               }() +
                                               ")"
                                         : std::string("no system error: the driver refused the request");
  if (d.address != 0)
    std::fprintf(stderr, "The %s for flash address 0x%06X failed: ret = %d <0x%08X>; %s\n", d.request,
                 d.address, int(d.code), d.code, cause.c_str());
  else
    std::fprintf(stderr, "The %s failed: ret = %d <0x%08X>; %s\n", d.request, int(d.code), d.code,
                 cause.c_str());
}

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
    explainFailure(context);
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
      explainFailure(context);
      return kExitBackupFailed;
    }
    if (std::string error = writeFileAtomically(options.backup, flash); !error.empty()) {
      std::fprintf(stderr, "Backup: %s; nothing was erased\n", error.c_str());
      summary.outcome = "backup-failed";
      return kExitBackupFailed;
    }
    summary.backupFile = options.backup;
  }
  holdSignals();
  context.start();
  context.join();
  int code = exitCodeFor(context.lastFailure());
  summary.outcome = code == kExitOk ? "upgraded" : "failed";
  if (code != kExitOk) explainFailure(context);
  if (int signo = heldSignal.load(); signo != 0) summary.signal = signalName(signo);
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
  if (options.json) {
    std::string text = summaryJson(context, summary) + "\n";
    std::fflush(stdout);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "upvantis-cli: cannot write the summary: %s\n", std::strerror(errno));
      return kExitSummaryFailed;
    }
  }
  return code;
}

}  // namespace
}  // namespace upv::cli

int main(int argc, char** argv) {
  using namespace upv::cli;
  installSignalHandlers();
  CLI::App app{
      "Rewrites the application firmware of the first Lumora card with the firmware this program carries"};
  app.footer(
      "Exit status: 0 success, 1 command-line error, 2 no board or the card could not be queried,\n"
      "3 wrong card edition, 4 damaged or incomplete package, 5 a stage failed, 6 verify mismatch,\n"
      "7 flash controller time-out, 8 backup not written, 9 not confirmed, 10 no card after the reset,\n"
      "11 the card runs other firmware after the reset, 12 the card is held by another upgrade (or its\n"
      "lock cannot be had), 13 the --json summary could not be written.\n"
      "Ctrl-C, SIGTERM and SIGHUP end the program before the first erase; from then on they are held\n"
      "until the run has ended.");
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
