// snap and grab: one frame to a PNG or BMP file, or N frames counted as they arrive.
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Board.h"
#include "Commands.h"

namespace ctl {
namespace {

struct SnapOptions {
  std::string output;
  uint32_t width = 0, height = 0;
};

SnapData& activeWindow(CameraConfig& c) {
  return c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

void writePng(const std::string& path, const std::vector<uint32_t>& rgb, uint32_t w, uint32_t h) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw Failure{"cannot write " + path};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw Failure{"cannot encode " + path};
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Decoded pixels are the bytes red, green, blue, 0: drop the fourth.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, reinterpret_cast<png_const_bytep>(&rgb[size_t(y) * w]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void writeBmp(const std::string& path, hKORDAL h, const void* raw) {
  void* dib = nullptr;
  check(KORDAL_ConvertPixels2DIB(h, raw, &dib), "making the bitmap");
  const auto* bytes = static_cast<const uint8_t*>(KORDAL_LockDIB(dib));
  uint32_t headerSize, bitCount = 0, height, stride;
  int32_t width;
  std::memcpy(&headerSize, bytes, 4);
  std::memcpy(&width, bytes + 4, 4);
  std::memcpy(&height, bytes + 8, 4);
  std::memcpy(&bitCount, bytes + 14, 2);
  stride = (bitCount * uint32_t(width) + 31) / 32 * 4;
  const uint32_t palette = bitCount == 8 ? 1024 : 0, dibBytes = headerSize + palette + height * stride;
  const uint32_t total = 14 + dibBytes, offset = 14 + headerSize + palette, zero = 0;
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr;
  if (ok) {
    ok = std::fwrite("BM", 1, 2, file) == 2 && std::fwrite(&total, 4, 1, file) == 1 &&
         std::fwrite(&zero, 4, 1, file) == 1 && std::fwrite(&offset, 4, 1, file) == 1 &&
         std::fwrite(bytes, 1, dibBytes, file) == dibBytes;
    ok = std::fclose(file) == 0 && ok;
  }
  KORDAL_UnlockDIB(dib);
  KORDAL_FreeDIB(dib);
  if (!ok) throw Failure{"cannot write " + path};
}

void snap(const Options& o, const SnapOptions& s) {
  Board b(o.board);
  CameraConfig c = b.config();
  for (SnapData* w : {&c.snapDataNTSC, &c.snapDataPAL}) {
    if (s.width != 0) w->xPixels = s.width;
    if (s.height != 0) w->yPixels = w->yActive = s.height;
  }
  check(KORDAL_PrepareSnap(b.handle(), &c), "preparing the snap");
  check(KORDAL_Snap(b.handle()), "the snap");
  void* raw = nullptr;
  int32_t size = 0;
  check(KORDAL_LockBuffer(b.handle(), &raw, &size), "locking the frame");
  const SnapData& w = activeWindow(c);
  try {
    if (s.output.size() > 4 && s.output.compare(s.output.size() - 4, 4, ".bmp") == 0) {
      writeBmp(s.output, b.handle(), raw);
    } else {
      std::vector<uint32_t> rgb(size_t(w.xPixels) * w.yPixels);
      int32_t stride = int32_t(w.xPixels * 4);
      check(KORDAL_Decode(b.handle(), raw, rgb.data(), &stride, KORDAL_FORMAT_RGB32), "decoding");
      writePng(s.output, rgb, w.xPixels, w.yPixels);
    }
  } catch (...) {
    KORDAL_UnlockBuffer(b.handle(), raw);
    throw;
  }
  KORDAL_UnlockBuffer(b.handle(), raw);
  std::printf("%ux%u frame written to %s\n", w.xPixels, w.yPixels, s.output.c_str());
}

struct GrabCount {
  uint32_t wanted = 0;
  std::atomic<uint32_t> good{0}, failed{0};
};

// Counts up to the wanted number of frames; later ones are ignored.
void onFrame(uint32_t status, void*, uint32_t, void* userData) {
  auto* g = static_cast<GrabCount*>(userData);
  if (g->good + g->failed >= g->wanted) return;
  (status == 0 ? g->good : g->failed)++;
}

// The driver's own view of the grab: frames it captured, delivered and dropped for want of a
// free buffer. Boards without counters print nothing.
void printGrabStat(hKORDAL h) {
  uint32_t stat[KORDAL_GRABSTAT_COUNT] = {};
  const uint32_t code = KORDAL_GetGrabStat(h, stat);
  if (code == 254) return;
  check(code, "reading the grab counters");
  std::printf("driver: %u captured, %u delivered, %u dropped, %u DMA errors\n",
              stat[KORDAL_GRABSTAT_FRAMES_CAPTURED], stat[KORDAL_GRABSTAT_FRAMES_DELIVERED],
              stat[KORDAL_GRABSTAT_FRAMES_DROPPED], stat[KORDAL_GRABSTAT_DMA_ERRORS]);
}

void grab(const Options& o, uint32_t frames, uint32_t timeoutMs) {
  Board b(o.board);
  CameraConfig c = b.config();
  check(KORDAL_PrepareGrab(b.handle(), &c), "preparing the grab");
  GrabCount count;
  count.wanted = frames;
  const auto start = std::chrono::steady_clock::now();
  check(KORDAL_StartGrab(b.handle(), onFrame, &count), "starting the grab");
  auto lastProgress = start;
  uint32_t seen = 0;
  bool lost = false;
  while (count.good + count.failed < frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto now = std::chrono::steady_clock::now();
    if (const uint32_t n = count.good + count.failed; n != seen) {
      seen = n;
      lastProgress = now;
    } else if (now - lastProgress > std::chrono::milliseconds(timeoutMs)) {
      lost = true;
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KORDAL_StopGrab(b.handle());
  int32_t present = 0;
  KORDAL_GetVideoStatus(b.handle(), nullptr, nullptr, &present);
  std::printf("frames: %u good, %u failed in %.3f s (%.1f frames/s)\n", count.good.load(),
              count.failed.load(), seconds, seconds > 0 ? (count.good + count.failed) / seconds : 0.0);
  printGrabStat(b.handle());
  if (lost)
    throw Failure{"no frame for " + std::to_string(timeoutMs) +
                  " ms: " + (present ? "grab stalled" : "video signal lost")};
  if (count.failed != 0) throw Failure{std::to_string(count.failed.load()) + " frames failed"};
}

}  // namespace

void addCapture(CLI::App& app, const Options& options) {
  auto s = std::make_shared<SnapOptions>();
  CLI::App* snapCmd = app.add_subcommand("snap", "snap one frame to a PNG (or .bmp) file");
  snapCmd->add_option("-o,--output", s->output, "output file; .bmp writes the bitmap, else PNG")->required();
  snapCmd->add_option("--width", s->width, "pixels per line (default: the current geometry)");
  snapCmd->add_option("--height", s->height, "lines (default: the current geometry)");
  snapCmd->callback([&options, s] { snap(options, *s); });

  auto frames = std::make_shared<uint32_t>(0);
  auto timeout = std::make_shared<uint32_t>(3000);
  CLI::App* grabCmd = app.add_subcommand("grab", "grab exactly N frames and report the rate");
  grabCmd->add_option("-n,--frames", *frames, "frames to grab")->required()->check(CLI::PositiveNumber);
  grabCmd->add_option("--timeout", *timeout, "ms without a frame before giving up")->capture_default_str();
  grabCmd->callback([&options, frames, timeout] { grab(options, *frames, *timeout); });
}

}  // namespace ctl
