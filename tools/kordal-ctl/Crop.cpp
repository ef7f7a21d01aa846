// autocrop: the window proposed from the live picture's black borders.
#include <cstdio>
#include <memory>

#include "Board.h"
#include "Commands.h"

namespace ctl {
namespace {

struct CropOptions {
  bool aspect = false, apply = false;
  uint32_t threshold = 32;
};

void autocrop(const Options& o, const CropOptions& c) {
  Board b(o.board);
  CameraConfig config = b.config();
  check(KORDAL_AutoCrop(b.handle(), &config, c.aspect ? 1 : 0, c.threshold), "automatic cropping");
  const bool ntsc = config.videoFrequency == 1;
  const SnapData& w = ntsc ? config.snapDataNTSC : config.snapDataPAL;
  std::printf("%s window: xOffset=%u xActive=%u yOffset=%d yActive=%u\n", ntsc ? "60 Hz" : "50 Hz", w.xOffset,
              w.xActive, w.yOffset, w.yActive);
  if (c.apply) {
    check(KORDAL_PrepareSnap(b.handle(), &config), "applying the window");
    std::printf("applied\n");
  }
}

}  // namespace

void addCrop(CLI::App& app, const Options& options) {
  auto c = std::make_shared<CropOptions>();
  CLI::App* cmd =
      app.add_subcommand("autocrop", "propose an acquisition window from the picture's black borders");
  cmd->add_flag("--aspect", c->aspect, "widen toward 4:3");
  cmd->add_option("--threshold", c->threshold, "luminance a lit pixel exceeds")->capture_default_str();
  cmd->add_flag("--apply", c->apply, "store the window on the board");
  cmd->callback([&options, c] { autocrop(options, *c); });
}

}  // namespace ctl
