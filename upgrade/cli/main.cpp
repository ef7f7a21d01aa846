// SPDX-License-Identifier: LGPL-2.1-or-later
// upvantis-cli: the upgrade utility for terminals, scripts and fleets.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "CardTable.h"
#include "ExitCodes.h"
#include "PackageFile.h"
#include "RoundTable.h"
#include "RunSignals.h"
#include "SafeFile.h"
#include "SdkDeviceApi.h"
#include "Summary.h"
#include "TerminalUi.h"
#include "Texts.h"
#include "fwimage/app_image.h"
#include "kordal/card_lock.h"
#include "kordal_version.h"
#include "platform/text.h"

namespace upv::cli {
namespace {

// runCard's and run()'s result when a signal ends the program before the card is written.
constexpr int kEndedBySignal = -1;

using runsignals::ending;

// The request behind a failed stage, beyond what the window shows: the SDK's code and the
// system error under it, so a removed card (a system error) tells apart from a refused request.
void explainFailure(const UpgradeContext& context) {
  const FailureDetail& d = context.failureDetail();
  if (context.lastFailure() == StageFailure::Compare) {
    std::fprintf(
        stderr, "Verify: the word at flash address 0x%06X differs: expected 0x%016llX, found 0x%016llX\n",
        d.address, static_cast<unsigned long long>(d.expected), static_cast<unsigned long long>(d.found));
    return;
  }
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
  bool list = false, all = false, force = false;
  uint32_t slot = 0;
  std::string backup, package;
};

// Reads the answer from standard input byte by byte, so that a signal that ends the program
// (its handler writes to the wake pipe) ends the wait too.
// With --json the question goes to standard error: standard output holds the JSON alone.
bool confirmed(bool several, bool json) {
  FILE* out = json ? stderr : stdout;
  std::fputs(
      several
          ? "\nThe application firmware of these cards will be erased and rewritten, one after the other. "
            "Proceed? [y/N] "
          : "\nThe application firmware of this card will be erased and rewritten. Proceed? [y/N] ",
      out);
  std::fflush(out);
  std::string answer;
  bool any = false;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {runsignals::wakeFd(), POLLIN, 0}};
    if (::poll(fds, runsignals::wakeFd() >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR && !ending()) continue;
      return false;
    }
    if (ending()) return false;
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input
    any = true;
    if (c == '\n') break;
    answer.push_back(c);
  }
  if (!any) return false;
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
    if (ending()) return kEndedBySignal;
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
      if (ending()) return kEndedBySignal;
      summary.outcome = "backup-failed";
      explainFailure(context);
      return kExitBackupFailed;
    }
    if (std::string error = writeFileSafely(options.backup, flash, false); !error.empty()) {
      std::fprintf(stderr, "Backup: %s; nothing was erased\n", error.c_str());
      summary.outcome = "backup-failed";
      return kExitBackupFailed;
    }
    summary.backupFile = options.backup;
  }
  if (!context.start()) return kEndedBySignal;
  context.join();
  int code = exitCodeFor(context.lastFailure());
  summary.outcome = code == kExitOk ? "upgraded" : "failed";
  if (code != kExitOk) explainFailure(context);
  if (int signo = runsignals::heldSignal(); signo != 0) summary.signal = runsignals::name(signo);
  return code;
}

// One card: the preparation, then what the options ask for. The summary's JSON goes to `json`.
int runCard(const Options& options, const PackageItems& package, uint32_t slot, std::string& json,
            CardRow* row = nullptr) {
  FILE* transcript = options.quiet ? nullptr : options.json ? stderr : stdout;
  TerminalUi ui(transcript, stderr);
  SdkDeviceApi api(slot);
  UpgradeContext context(api, ui, package);
  context.nameCard(slot != 0);
  context.setStopCheck(ending);
  RunSummary summary;
  summary.mode = options.check ? "check" : options.verifyOnly ? "verify-only" : "upgrade";
  summary.packageFile = options.package;
  auto started = std::chrono::steady_clock::now();
  summary.prepare = context.prepare();
  int code = exitCodeFor(*summary.prepare);
  // Leaving here gives the card back (the context closes it and releases its lock).
  if (ending()) return kEndedBySignal;
  if (code != kExitOk)
    summary.outcome = "not-prepared";
  else if (options.check)
    summary.outcome = "ready";
  else if (options.verifyOnly)
    code = verifyOnly(context, summary);
  else if (options.yes || confirmed(false, options.json))
    code = backupThenUpgrade(context, options, summary);
  else
    summary.outcome = "not-confirmed";
  if (ending() || code == kEndedBySignal) return kEndedBySignal;
  if (summary.outcome == "not-confirmed") code = kExitNotConfirmed;
  summary.exitCode = code;
  json = summaryJson(context, summary);
  if (row != nullptr) {
    const CardInfo& card = context.cardInfo();
    row->before = card.imageIdKnown ? plat::toUtf8(card.currentRevision) : "-";
    row->after = card.restartedRevision ? plat::toUtf8(formatRevision(*card.restartedRevision)) : "-";
    std::string why = summary.outcome == "failed" && !context.stages().empty()
                          ? "failed at " + context.stages().back().name
                      : summary.outcome == "not-prepared" ? std::string("not prepared")
                                                          : summary.outcome;
    row->result = code == kExitOk ? (options.check ? "ready" : "upgraded")
                                  : why + " (status " + std::to_string(code) + ")";
    row->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  return code;
}

// Every Lumora card of the package's edition, one after the other; each holds its card's
// lock for its run. A held signal stops the round after the card it came in.
int runAll(const Options& options, const PackageItems& package, const PackageFacts& facts,
           std::string& json) {
  std::vector<CardEntry> cards = listCards();
  std::vector<CardRow> rows;
  nlohmann::json runs = nlohmann::json::array();
  bool asked = options.yes || options.check;
  int code = kExitOk;
  for (const CardEntry& card : cards) {
    if (!card.lumora) continue;
    CardRow row;
    row.slot = card.slot;
    row.description = card.description;
    row.before = card.queried ? plat::toUtf8(formatRevision(card.revision)) : "-";
    std::string state = upgradeState(card, facts);
    if (state == "other edition")
      row.result = std::string("skipped: ") + (card.flat ? "flat" : "regular") + " card, " +
                   (facts.flat ? "flat" : "regular") + " package";
    else if (state == "current" && !options.force)
      row.result = "skipped: already at " + facts.revision;
    else if (runsignals::heldSignal() != 0)
      row.result = "skipped: stopped by a signal", code = kExitSomeCardsFailed;  // it still needs the upgrade
    else if (!card.queried)
      row.result = "failed: " + card.problem, code = kExitSomeCardsFailed;
    if (!row.result.empty()) {
      row.after = row.before;
      rows.push_back(row);
      runs.push_back({{"slot", card.slot}, {"description", card.description}, {"outcome", row.result}});
      continue;
    }
    if (!asked) {
      if (!confirmed(true, options.json)) {
        if (ending()) return kEndedBySignal;
        json = nlohmann::json{{"mode", "all"},
                              {"cards", runs},
                              {"outcome", "not-confirmed"},
                              {"exitCode", kExitNotConfirmed}}
                   .dump(2);
        return kExitNotConfirmed;
      }
      asked = true;
    }
    Options one = options;
    one.yes = true;
    std::string cardJson;
    int cardCode = runCard(one, package, card.slot, cardJson, &row);
    if (cardCode == kEndedBySignal) return kEndedBySignal;
    if (cardCode != kExitOk) code = kExitSomeCardsFailed;
    rows.push_back(row);
    nlohmann::json cardSummary = nlohmann::json::parse(cardJson);
    cardSummary["slot"] = card.slot;
    cardSummary["description"] = card.description;
    runs.push_back(std::move(cardSummary));
  }
  if (rows.empty()) {
    std::fputs("ERROR!!! No Lumora card found\n", stderr);
    code = kExitPreparation;
  }
  if (!options.quiet) std::fputs(("\n" + roundTable(rows)).c_str(), options.json ? stderr : stdout);
  json = nlohmann::json{{"mode", "all"}, {"cards", runs}, {"exitCode", code}}.dump(2);
  return code;
}

// The package of this run: the built-in one, or a file checked in full before any card is opened.
int loadPackage(const Options& options, PackageFile& file, PackageItems& items, PackageFacts& facts) {
  items = findEmbeddedPackage();
  if (!options.package.empty()) {
    PackageFileStatus status = readPackageFile(options.package, file);
    std::string problem = status.problem;
    if (status.error == PackageFileError::None) problem = packageProblem(file.items);
    if (!problem.empty()) {
      std::fprintf(stderr, "upvantis-cli: %s: %s\n", kordal::client::escapeControls(options.package).c_str(),
                   kordal::client::escapeControls(problem).c_str());
      return status.error == PackageFileError::Unreadable || status.error == PackageFileError::Foreign
                 ? kExitNotAPackage
                 : kExitDamagedPackage;
    }
    items = file.items;
  }
  if (checkPackageItems(items) == PackageError::None) {
    // Shown on the terminal: a package's text with its control characters escaped.
    facts.revision = kordal::client::escapeControls(plat::toUtf8(readRevisionText(*items.revision)));
    facts.flat = isFlatEditionFlag(*items.edition);
    facts.revisionWord = fwimage::parseRevisionWord(facts.revision);
  }
  if (!options.package.empty() && !options.quiet)
    std::fprintf(options.json ? stderr : stdout, "Package %s: revision %s, %s edition, check value 0x%08X\n",
                 options.package.c_str(), facts.revision.c_str(), facts.flat ? "flat" : "regular",
                 file.checkValue);
  return kExitOk;
}

int run(const Options& options) {
  PackageFile file;
  PackageItems items;
  PackageFacts facts;
  if (int code = loadPackage(options, file, items, facts); code != kExitOk) return code;
  std::string json;
  int code;
  if (options.list) {
    std::vector<CardEntry> cards = listCards();
    if (ending()) return kEndedBySignal;
    json = cardsJson(cards, facts);
    if (!options.json) std::fputs(cardsTable(cards, facts).c_str(), stdout);
    code = cards.empty() ? kExitPreparation : kExitOk;
    if (cards.empty()) std::fputs("ERROR!!! No board found\n", stderr);
  } else if (options.all) {
    code = runAll(options, items, facts, json);
  } else {
    code = runCard(options, items, options.slot, json);
  }
  if (code == kEndedBySignal || ending()) return kEndedBySignal;
  if (options.json) {
    std::string text = json + "\n";
    std::fflush(stdout);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "upvantis-cli: cannot write the summary: %s\n", std::strerror(errno));
      // A failed run's own status wins: 13 would hide from a script that the card was not
      // upgraded (or was left erased), which matters more than the missing summary.
      return code != kExitOk ? code : kExitSummaryFailed;
    }
  }
  return code;
}

}  // namespace
}  // namespace upv::cli

namespace upv::cli {
namespace {
int parseAndRun(int argc, char** argv);
}
}  // namespace upv::cli

int main(int argc, char** argv) {
  using namespace upv::cli;
  upv::runsignals::install();
  int code = parseAndRun(argc, argv);
  if (upv::runsignals::ending()) upv::runsignals::endBySignal();
  return code;
}

namespace upv::cli {
namespace {
int parseAndRun(int argc, char** argv) {
  CLI::App app{
      "Rewrites the application firmware of the first Lumora card (or the chosen ones) with the firmware\n"
      "this program carries (or a package file)"};
  app.footer(
      "Exit status: 0 success, 1 command-line error, 2 no board or the card could not be queried,\n"
      "3 wrong card edition, 4 damaged or incomplete package, 5 a stage failed, 6 verify mismatch,\n"
      "7 flash controller time-out, 8 backup not written, 9 not confirmed, 10 no card after the reset,\n"
      "11 the card runs other firmware after the reset, 12 the card is held by another upgrade (or its\n"
      "lock cannot be had), 13 the --json summary could not be written, 14 the --package file cannot\n"
      "be read or is not a firmware package, 15 with --all: at least one card was not upgraded.\n"
      "Ctrl-C, SIGTERM and SIGHUP end the program before the first erase; from then on they are held\n"
      "until the run has ended.");
  app.set_version_flag("--version", "upvantis-cli " KORDAL_VERSION_STRING);
  Options options;
  app.add_flag("-y,--yes", options.yes, "do not ask for confirmation");
  app.add_flag("-q,--quiet", options.quiet, "show no transcript or progress");
  app.add_flag("--check", options.check,
               "prepare only: board, edition, package, welcome text; touch nothing");
  app.add_option("--backup", options.backup, "save the application region to FILE before erasing it")
      ->option_text("FILE");
  app.add_flag("--verify-only", options.verifyOnly,
               "compare the application region with the package; write nothing");
  app.add_flag("--json", options.json, "print one JSON summary on standard output");
  app.add_flag("--list", options.list,
               "list every board: slot, description, image, revision, edition, whether it needs the package");
  app.add_option("--slot", options.slot, "upgrade the Lumora card in slot N instead of the first")
      ->check(CLI::Range(1u, 0xFFFFFFFFu))
      ->option_text("N");
  app.add_flag("--all", options.all,
               "upgrade every Lumora card of the package's edition, one after the other; skip current ones");
  app.add_flag("--force", options.force, "with --all: upgrade cards already at the package's revision too");
  app.add_option("--package", options.package,
                 "use the package FILE (made by upvantis-fwpack --package) instead of the built-in one")
      ->option_text("FILE");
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
  if (options.list + options.all + (options.slot != 0) > 1 ||
      ((options.list || options.all) && (options.verifyOnly || !options.backup.empty())) ||
      (options.list && options.check) || (options.force && !options.all)) {
    std::cerr << "--list, --all and --slot exclude each other; --all and --list exclude --verify-only and\n"
                 "--backup; --list excludes --check; --force goes with --all\n";
    return kExitUsage;
  }
  return run(options);
}
}  // namespace
}  // namespace upv::cli
