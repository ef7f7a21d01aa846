// SPDX-License-Identifier: LGPL-2.1-or-later
// autocrop: the window proposed from the live picture's black borders.
#include <cstdio>
#include <memory>

#include "Board.h"
#include "Commands.h"
#include "Settings.h"

namespace ctl {

// Changes config in place, both the window and videoFrequency, so the caller can hand the same
// record on to a prepare call.
void cropWindow(const Board& board, CameraConfig& config, const CropSettings& crop) {
  check(KORDAL_AutoCrop(board.handle(), &config, crop.aspect ? 1 : 0, crop.threshold), "automatic cropping");
  // The window went into the geometry of the standard the probe detected, which the record's
  // own videoFrequency does not tell.
  int32_t frequency = 0;
  check(KORDAL_GetVideoStatus(board.handle(), nullptr, &frequency, nullptr), "reading the video status");
  // Kept in step with the geometry that was cropped: code that chooses by this field, as
  // activeWindow() does, would otherwise pick the other standard's window.
  config.videoFrequency = frequency != 0 ? 1 : 0;
  const SnapData& w = frequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
  std::printf("%s window: xOffset=%u xActive=%u yOffset=%d yActive=%u\n", frequency != 0 ? "60 Hz" : "50 Hz",
              w.xOffset, w.xActive, w.yOffset, w.yActive);
}

namespace {

struct CropOptions {
  CropSettings crop;
  bool apply = false;
};

void autocrop(const Options& o, const CropOptions& c) {
  Board b(o.board);
  // Starts from the board's current configuration, so that --apply has a complete record to
  // prepare with and not just a window.
  CameraConfig config = b.config();
  cropWindow(b, config, c.crop);
  // Without --apply the window is only printed, and the board is not prepared with it.
  if (c.apply) {
    check(KORDAL_PrepareSnap(b.handle(), &config), "applying the window");
    std::printf("the board took the window (for this run only: snap/grab --autocrop capture with it)\n");
  }
}

}  // namespace

// The callback shares ownership of the option block, which the parser fills after this function
// has returned.
void addCrop(CLI::App& app, const Options& options) {
  auto c = std::make_shared<CropOptions>();
  CLI::App* cmd =
      app.add_subcommand("autocrop", "propose an acquisition window from the picture's black borders");
  cmd->add_flag("--aspect", c->crop.aspect, "widen toward 4:3");
  cmd->add_option("--threshold", c->crop.threshold, "luminance a lit pixel exceeds")->capture_default_str();
  cmd->add_flag("--apply", c->apply,
                "prepare the board with the window (lasts only while this command runs)");
  cmd->callback([&options, c] { autocrop(options, *c); });
}

}  // namespace ctl
