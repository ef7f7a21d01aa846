// SPDX-License-Identifier: LGPL-2.1-or-later
// list and info: the boards present, and one board's versions and video status.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Board.h"
#include "Commands.h"

namespace ctl {
namespace {

namespace kc = kordal::client;

// One line of the table, gathered completely before printing because the description's width
// depends on all rows.
struct Row {
  uint32_t index, slot;
  const char* family;
  std::string description, device;
};

// Columns shown on a terminal: a control character would break the table.
std::string printable(const std::string& text) {
  std::string out = text.empty() ? "-" : text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Characters a UTF-8 text takes in a column (one per code point).
size_t columns(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. An "é", stored as C3 A9, thus
  // counts once, where size() would say 2 and push the next column out of line.
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

void list() {
  std::vector<Row> rows;
  for (const kc::BoardEntry& e : kc::listBoards())
    rows.push_back(Row{e.index, e.slot, kc::familyName(e.family), printable(e.description), e.devicePath});
  if (rows.empty()) throw Failure{kc::kNoBoardText};
  // The description column is as wide as its longest entry, so the device paths line up.
  size_t width = columns("description");
  for (const Row& row : rows) width = std::max(width, columns(row.description));
  auto pad = [width](const std::string& text) { return text + std::string(width - columns(text), ' '); };
  std::printf("%-5s %-7s %-5s %s %s\n", "index", "family", "slot", pad("description").c_str(), "device");
  for (const Row& row : rows)
    std::printf("%-5u %-7s %-5u %s %s\n", row.index, row.family, row.slot, pad(row.description).c_str(),
                row.device.c_str());
}

void info(const Options& o) {
  Board b(o.board);
  uint32_t d1 = 0, d2 = 0, revision = 0, image = 0;
  check(KORDAL_GetVersions(b.handle(), &d1, &d2, &revision, &image), "reading the versions");
  std::printf("family:       %s\n", kc::familyName(b.family()));
  std::printf("driver:       %u.%u build %u\n", d1 >> 16, d1 & 0xFFFF, d2);
  std::printf("revision:     %s\n", kc::revisionText(revision).c_str());
  if (b.family() == KORDAL_FAMILY_LUMORA) {
    std::printf("image:        %u (%s)\n", image, KORDAL_ImageKindName(image));
    uint64_t version = 0;
    if (KORDAL_EnableMemoryAccess(b.handle()) == 0 &&
        noexp_KORDAL_ReadConf64(b.handle(), 8, 0, &version) == 0)
      std::printf("edition:      %s\n", KORDAL_EditionName(uint32_t(version >> 32 & 1)));
    KORDAL_DisableMemoryAccess(b.handle());
  }
  int32_t standard = 0, frequency = 0, present = 0;
  check(KORDAL_GetVideoStatus(b.handle(), &standard, &frequency, &present), "reading the video status");
  std::printf("standard:     %s\nfrequency:    %s\nsignal:       %s\n", kc::standardName(standard).c_str(),
              frequency != 0 ? "60 Hz" : "50 Hz", present != 0 ? "present" : "none");
}

}  // namespace

// Neither command has arguments of its own. options is captured by reference so that info sees the
// board number as parsed, not as it was at registration.
void addListInfo(CLI::App& app, const Options& options) {
  app.add_subcommand("list", "list the boards: family, slot, description, device path")->callback(list);
  app.add_subcommand("info", "driver and firmware versions, edition and video status")->callback([&options] {
    info(options);
  });
}

}  // namespace ctl
