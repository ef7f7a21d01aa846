// list and info: the boards present, and one board's versions and video status.
#include <cstdio>
#include <iostream>

#include "Board.h"
#include "Commands.h"

namespace ctl {
namespace {

void list() {
  hDevEnum e = KORDAL_EnumInit();
  if (e == nullptr) throw Failure{"no frame-grabber board found"};
  std::printf("%-5s %-7s %-5s %-30s %s\n", "index", "family", "slot", "description", "device");
  EnumRecord r{};
  for (uint32_t i = 0;; ++i) {
    r = EnumRecord{};
    r.cbSize = sizeof r;
    if (KORDAL_EnumNext(e, &r) != 0) break;
    std::printf("%-5u %-7s %-5u %-30s %s\n", i, familyName(KORDAL_GetDeviceTypeEx(r.pDeviceData)),
                r.slotNumber, r.slotDescription != nullptr ? r.slotDescription : "-",
                narrow(r.pDeviceData->DevicePath).c_str());
  }
  KORDAL_EnumClose(e);
}

void info(const Options& o) {
  Board b(o.board);
  uint32_t d1 = 0, d2 = 0, revision = 0, image = 0;
  check(KORDAL_GetVersions(b.handle(), &d1, &d2, &revision, &image), "reading the versions");
  std::printf("family:       %s\n", familyName(b.family()));
  std::printf("driver:       %u.%u build %u\n", d1 >> 16, d1 & 0xFFFF, d2);
  std::printf("revision:     %u.%u.%u.%u\n", revision >> 24, revision >> 16 & 0xFF, revision >> 8 & 0xFF,
              revision & 0xFF);
  if (b.family() == KORDAL_FAMILY_LUMORA) {
    std::printf("image:        %u (%s)\n", image,
                image == 10   ? "application"
                : image == 15 ? "factory"
                              : "unknown");
    uint64_t version = 0;
    if (KORDAL_EnableMemoryAccess(b.handle()) == 0 &&
        noexp_KORDAL_ReadConf64(b.handle(), 8, 0, &version) == 0)
      std::printf("edition:      %s\n", (version >> 32 & 1) != 0 ? "flat" : "regular");
    KORDAL_DisableMemoryAccess(b.handle());
  }
  int32_t standard = 0, frequency = 0, present = 0;
  check(KORDAL_GetVideoStatus(b.handle(), &standard, &frequency, &present), "reading the video status");
  std::printf("standard:     %d\nfrequency:    %s\nsignal:       %s\n", standard,
              frequency != 0 ? "60 Hz" : "50 Hz", present != 0 ? "present" : "none");
}

}  // namespace

void addListInfo(CLI::App& app, const Options& options) {
  app.add_subcommand("list", "list the boards: family, slot, description, device path")->callback(list);
  app.add_subcommand("info", "driver and firmware versions, edition and video status")->callback([&options] {
    info(options);
  });
}

}  // namespace ctl
