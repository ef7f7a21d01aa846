// SPDX-License-Identifier: LGPL-2.1-or-later
// snap and grab: one frame to a PNG or BMP file, or N frames counted as they arrive.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Board.h"
#include "Commands.h"
#include "ImageFile.h"
#include "SaveFile.h"
#include "Settings.h"

namespace ctl {
namespace {

// A width or height of 0 means the option was not given; snap() then keeps the geometry that
// applySettings() returned.
struct SnapOptions {
  std::string output;
  uint32_t width = 0, height = 0;
  BoardSettings settings;
};

// Any non-zero videoFrequency picks the NTSC geometry, zero the PAL one. The result refers into c,
// so it is valid only as long as c is.
const SnapData& activeWindow(const CameraConfig& c) {
  return c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

// The strict > keeps a name that is nothing but the suffix from matching: ".bmp" alone gives false
// and snap() writes a PNG, while "a.bmp" matches. Case counts, so "A.BMP" becomes a PNG too.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// bmpBytes() copies the bitmap into a string, so the DIB can be released before returning. It
// throws Failure for a layout it cannot store, and the catch block then unlocks and frees the DIB
// as well.
std::string bmpOf(hKORDAL h, const void* raw) {
  void* dib = nullptr;
  check(KORDAL_ConvertPixels2DIB(h, raw, &dib), "making the bitmap");
  try {
    std::string bytes = bmpBytes(static_cast<const uint8_t*>(KORDAL_LockDIB(dib)));
    KORDAL_UnlockDIB(dib);
    KORDAL_FreeDIB(dib);
    return bytes;
  } catch (...) {
    KORDAL_UnlockDIB(dib);
    KORDAL_FreeDIB(dib);
    throw;
  }
}

std::string pngOf(hKORDAL h, const void* raw, const SnapData& w) {
  std::vector<uint32_t> rgb(size_t(w.xPixels) * w.yPixels);
  // Rows are requested without padding, four bytes a pixel: 640 pixels make a stride of 2560.
  // pngBytes() depends on that packing, since it looks for row y at element y * w.
  int32_t stride = int32_t(w.xPixels * 4);
  check(KORDAL_Decode(h, raw, rgb.data(), &stride, KORDAL_FORMAT_RGB32), "decoding");
  return pngBytes(rgb, w.xPixels, w.yPixels);
}

void snap(const Options& o, const SnapOptions& s) {
  Board b(o.board);
  CameraConfig c = applySettings(b, s.settings);
  // Both geometries get the requested size because the one in force is chosen only later, by
  // videoFrequency. A height sets yActive along with yPixels; a width leaves xActive alone.
  for (SnapData* w : {&c.snapDataNTSC, &c.snapDataPAL}) {
    if (s.width != 0) w->xPixels = s.width;
    if (s.height != 0) w->yPixels = w->yActive = s.height;
  }
  check(KORDAL_PrepareSnap(b.handle(), &c), "preparing the snap");
  printCaptureSettings(b, s.settings, c);
  check(KORDAL_Snap(b.handle()), "the snap");
  void* raw = nullptr;
  int32_t size = 0;
  check(KORDAL_LockBuffer(b.handle(), &raw, &size), "locking the frame");
  const SnapData& w = activeWindow(c);
  std::string bytes;
  // The encoders read straight from the locked frame, so the lock is held until they finish and is
  // dropped on both paths. Saving comes after that, so a failed conversion never reaches the
  // output file.
  try {
    bytes = endsWith(s.output, ".bmp") ? bmpOf(b.handle(), raw) : pngOf(b.handle(), raw, w);
  } catch (...) {
    KORDAL_UnlockBuffer(b.handle(), raw);
    throw;
  }
  KORDAL_UnlockBuffer(b.handle(), raw);
  saveFile(s.output, bytes);
  std::printf("%ux%u frame written to %s\n", w.xPixels, w.yPixels, s.output.c_str());
}

// Shared between onFrame(), which counts, and the loop in grab(), which polls. The counters are
// atomic so the callback may run on another thread; wanted is set before the grab starts and only
// read afterwards.
struct GrabCount {
  uint32_t wanted = 0;
  std::atomic<uint32_t> good{0}, failed{0};
};

// Counts up to the wanted number of frames; later ones are ignored.
void onFrame(uint32_t status, void*, uint32_t, void* userData) {
  auto* g = static_cast<GrabCount*>(userData);
  // Good and failed frames use up the same quota: with 10 wanted, 8 good and 2 failed end the
  // counting.
  if (g->good + g->failed >= g->wanted) return;
  (status == 0 ? g->good : g->failed)++;
}

// The driver's grab counters, or none on a board that keeps none.
struct GrabStat {
  // Tells a board without counters from one whose counters all stand at zero.
  bool kept = false;
  uint32_t value[KORDAL_GRABSTAT_COUNT] = {};
};

GrabStat readGrabStat(hKORDAL h) {
  GrabStat s;
  const uint32_t code = KORDAL_GetGrabStat(h, s.value);
  // Lack of support is an answer here, not a failure: kept stays false and grab() skips the driver
  // figures. Every other code goes through check().
  if (code == KORDAL_ERR_NOT_SUPPORTED) return s;
  check(code, "reading the grab counters");
  s.kept = true;
  return s;
}

struct GrabOptions {
  uint32_t frames = 0;
  // The longest gap allowed between frames, not a limit on the whole grab. Each change in the
  // count restarts it, whether the frame was good or failed.
  uint32_t timeoutMs = 3000;
  BoardSettings settings;
};

void grab(const Options& o, const GrabOptions& g) {
  Board b(o.board);
  CameraConfig c = applySettings(b, g.settings);
  check(KORDAL_PrepareGrab(b.handle(), &c), "preparing the grab");
  printCaptureSettings(b, g.settings, c);
  GrabCount count;
  count.wanted = g.frames;
  // Taken before the start so that the subtraction further down leaves out whatever the driver had
  // counted earlier.
  const GrabStat before = readGrabStat(b.handle());
  const auto start = std::chrono::steady_clock::now();
  check(KORDAL_StartGrab(b.handle(), onFrame, &count), "starting the grab");
  auto lastProgress = start;
  uint32_t seen = 0;
  bool stalled = false;
  while (count.good + count.failed < g.frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto now = std::chrono::steady_clock::now();
    if (const uint32_t n = count.good + count.failed; n != seen) {
      seen = n;
      lastProgress = now;
    } else if (now - lastProgress > std::chrono::milliseconds(g.timeoutMs)) {
      stalled = true;
      break;
    }
  }
  // The clock is read before KORDAL_StopGrab(), so the time needed to stop does not lower the
  // reported rate.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const GrabStat after = readGrabStat(b.handle());
  KORDAL_StopGrab(b.handle());
  int32_t present = 0;
  KORDAL_GetVideoStatus(b.handle(), nullptr, nullptr, &present);
  std::printf("frames: %u good, %u failed in %.3f s (%.1f frames/s)\n", count.good.load(),
              count.failed.load(), seconds, seconds > 0 ? (count.good + count.failed) / seconds : 0.0);
  uint32_t lost = 0;
  if (after.kept) {
    uint32_t d[KORDAL_GRABSTAT_COUNT];
    // Unsigned subtraction stays right when a counter wraps once: 4294967290 before and 4 after
    // give 10.
    for (int i = 0; i < KORDAL_GRABSTAT_COUNT; ++i) d[i] = after.value[i] - before.value[i];
    std::printf("driver: %u captured, %u delivered, %u dropped, %u DMA errors\n",
                d[KORDAL_GRABSTAT_FRAMES_CAPTURED], d[KORDAL_GRABSTAT_FRAMES_DELIVERED],
                d[KORDAL_GRABSTAT_FRAMES_DROPPED], d[KORDAL_GRABSTAT_DMA_ERRORS]);
    lost = d[KORDAL_GRABSTAT_FRAMES_DROPPED];
  } else {
    std::printf("driver: keeps no counters\n");
  }
  // The figures are already printed at this point, so a failing run still shows them. Only one
  // reason is reported: a stall comes before failed frames, and those before frames the driver
  // dropped. DMA errors are printed but do not fail the command.
  if (stalled)
    throw Failure{"no frame for " + std::to_string(g.timeoutMs) +
                  " ms: " + (present ? "grab stalled" : "video signal lost")};
  if (count.failed != 0) throw Failure{std::to_string(count.failed.load()) + " frames failed"};
  if (lost != 0) throw Failure{std::to_string(lost) + " frames lost by the board"};
}

}  // namespace

// The callbacks run during parsing, after this function has returned, so each shares ownership of
// its option block. The options reference is captured as it is and must outlive the parse.
void addCapture(CLI::App& app, const Options& options) {
  auto s = std::make_shared<SnapOptions>();
  CLI::App* snapCmd = app.add_subcommand("snap", "snap one frame to a PNG (or .bmp) file");
  snapCmd->add_option("-o,--output", s->output, "output file; .bmp writes the bitmap, else PNG")->required();
  snapCmd->add_option("--width", s->width, "pixels per line (default: the current geometry)");
  snapCmd->add_option("--height", s->height, "lines (default: the current geometry)");
  addSettingOptions(*snapCmd, s->settings);
  snapCmd->callback([&options, s] { snap(options, *s); });

  auto g = std::make_shared<GrabOptions>();
  CLI::App* grabCmd = app.add_subcommand("grab", "grab exactly N frames and report the rate");
  // The range is enforced while parsing; with 0 frames the loop in grab() would end at once.
  grabCmd->add_option("-n,--frames", g->frames, "frames to grab (at least 1)")
      ->required()
      ->check(CLI::Range(uint32_t{1}, UINT32_MAX));
  grabCmd->add_option("--timeout", g->timeoutMs, "ms without a frame before giving up")
      ->capture_default_str();
  addSettingOptions(*grabCmd, g->settings);
  grabCmd->callback([&options, g] { grab(options, *g); });
}

}  // namespace ctl
