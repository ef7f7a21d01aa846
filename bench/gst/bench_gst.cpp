// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames per second through kordalsrc ! fakesink (raw and decoded) against the SDK's own
// paths in the same run, on an unpaced simulated board: the element's cost per frame on top.
//
//   bench_gst [--rounds N]            alternating rounds (default 7), medians of their ratios
//   bench_gst --profile CASE          one side only, ten runs, for perf record: sdk-raw,
//                                     sdk-decoded, YVYU, RGBx or GRAY8
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KORDAL.h"
#include "sim/control.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 2000;
constexpr int kWarmUp = 200;  // frames before the clock starts: pipeline start-up and first allocations
constexpr int kRounds = 3;    // best of, on a shared machine

// Process CPU time, all threads: steadier than wall time on a shared machine.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One measurement: frames per second and CPU microseconds per frame.
struct Figures {
  double fps = 0, cpuUs = 1e30;
  void keepBest(const Figures& f) {
    fps = std::max(fps, f.fps);
    cpuUs = std::min(cpuUs, f.cpuUs);
  }
};

void useBoard() {
  sim::configure(R"({"boards": [{"family": "lumora", "slot": 1}]})");
  sim::board(0).setFrameIntervalUs(0);
}

// The SDK alone: snap and lock each raw frame (what the raw element path does per frame).
Figures sdkSnap() {
  useBoard();
  hKORDAL h = KORDAL_Init();
  CameraConfig c{};
  KORDAL_DefaultConfig(&c);
  KORDAL_PrepareSnap(h, &c);
  auto start = Clock::now();
  double cpu = 0;
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    if (i == kWarmUp) {
      start = Clock::now();
      cpu = cpuSeconds();
    }
    void* p = nullptr;
    int32_t size = 0;
    if (KORDAL_Snap(h) != 0 || KORDAL_LockBuffer(h, &p, &size) != 0) std::abort();
    KORDAL_UnlockBuffer(h, p);
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  cpu = cpuSeconds() - cpu;
  KORDAL_Done(h);
  return {kFrames / s, 1e6 * cpu / kFrames};
}

struct Decoding {
  hKORDAL h;
  std::vector<uint32_t> out;
  std::atomic<int> frames{0};
  std::atomic<int64_t> warmNs{0}, endNs{0};
  std::atomic<double> warmCpu{0}, endCpu{0};
};

void decodeFrame(uint32_t status, void* pixels, uint32_t, void* user) {
  auto* d = static_cast<Decoding*>(user);
  if (status != 0) return;
  int32_t stride = 768 * 4;
  KORDAL_Decode(d->h, pixels, d->out.data(), &stride, KORDAL_FORMAT_RGB32);
  const int n = ++d->frames;
  if (n == kWarmUp || n == kWarmUp + kFrames) {
    (n == kWarmUp ? d->warmNs : d->endNs) = Clock::now().time_since_epoch().count();
    (n == kWarmUp ? d->warmCpu : d->endCpu) = cpuSeconds();
    if (n == kWarmUp + kFrames) d->frames.notify_all();
  }
}

void startGrab(Decoding* d) {
  useBoard();
  d->h = KORDAL_Init();
  d->out.resize(768 * 576);
  CameraConfig c{};
  KORDAL_DefaultConfig(&c);
  KORDAL_PrepareGrab(d->h, &c);
  KORDAL_StartGrab(d->h, decodeFrame, d);
}

// The SDK alone: continuous grab, each frame decoded to RGB32 in the callback, timed between
// the callbacks of frames kWarmUp and kWarmUp + kFrames, the main thread asleep meanwhile.
Figures sdkGrabDecode() {
  Decoding d;
  startGrab(&d);
  for (int n = d.frames; n < kWarmUp + kFrames; n = d.frames) d.frames.wait(n);
  KORDAL_StopGrab(d.h);
  KORDAL_Done(d.h);
  return {kFrames / (double(d.endNs - d.warmNs) * 1e-9), 1e6 * (d.endCpu - d.warmCpu) / kFrames};
}

// The same as earlier versions measured it: until a main thread polling every 200 us sees the
// count, that thread's CPU time included.
Figures sdkGrabDecodePolled() {
  Decoding d;
  startGrab(&d);
  while (d.frames < kWarmUp + kFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const int n = d.frames - kWarmUp;
  const double s = double(Clock::now().time_since_epoch().count() - d.warmNs) * 1e-9;
  const double cpu = cpuSeconds() - d.warmCpu;
  KORDAL_StopGrab(d.h);
  KORDAL_Done(d.h);
  return {n / s, 1e6 * cpu / n};
}

// Reads the clocks at the warm-up buffer and at the last one only: a read per buffer (a
// system call for the process CPU time) would add to the element's side what the SDK's
// loops do not pay.
struct Probe {
  GstElement* src = nullptr;
  int buffers = 0;
  Clock::time_point warm, last;
  double warmCpu = 0, lastCpu = 0;
  guint64 warmDropped = 0, lastDropped = 0;  // frames-dropped at those two buffers
};

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* p = static_cast<Probe*>(user);
  // Raw frames go out as two fields: a frame is counted at its first.
  const guint fields = GST_BUFFER_FLAGS(GST_PAD_PROBE_INFO_BUFFER(info)) & GST_VIDEO_BUFFER_FLAG_TOP_FIELD;
  if (fields == GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD) return GST_PAD_PROBE_OK;
  const int n = ++p->buffers;
  if (n == kWarmUp) {
    g_object_get(p->src, "frames-dropped", &p->warmDropped, nullptr);
    p->warmCpu = cpuSeconds();
    p->warm = Clock::now();
  } else if (n == kWarmUp + kFrames) {
    p->last = Clock::now();
    p->lastCpu = cpuSeconds();
    g_object_get(p->src, "frames-dropped", &p->lastDropped, nullptr);
  }
  return GST_PAD_PROBE_OK;
}

struct ElementRun {
  Figures f;
  guint64 copied = 0, droppedMeasured = 0, droppedTotal = 0;
};

// Frames per second between the warm-up frame and the last one, at the element's source pad.
ElementRun element(const char* format) {
  useBoard();
  const bool raw = std::string_view(format) == "YVYU";
  const std::string text = std::string("kordalsrc name=src num-buffers=") +
                           std::to_string((kWarmUp + kFrames) * (raw ? 2 : 1)) +
                           (raw ? " ! video/x-raw(format:Interlaced),format=" : " ! video/x-raw,format=") +
                           format + " ! fakesink sync=false enable-last-sample=false";
  GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstPad* pad = gst_element_get_static_pad(src, "src");
  Probe probe;
  probe.src = src;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, &probe, nullptr);
  gst_object_unref(pad);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* m =
      gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (m == nullptr || GST_MESSAGE_TYPE(m) != GST_MESSAGE_EOS || probe.buffers != kWarmUp + kFrames) {
    GError* e = nullptr;
    if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) gst_message_parse_error(m, &e, nullptr);
    std::fprintf(stderr, "pipeline %s did not finish (%d frames): %s\n", text.c_str(), probe.buffers,
                 e != nullptr ? e->message : "no error");
    std::exit(1);
  }
  gst_message_unref(m);
  ElementRun r;
  // Frames captured after the last buffer, while the pipeline stops, count as dropped too.
  g_object_get(src, "frames-copied", &r.copied, "frames-dropped", &r.droppedTotal, nullptr);
  r.droppedMeasured = probe.lastDropped - probe.warmDropped;
  r.f = {kFrames / std::chrono::duration<double>(probe.last - probe.warm).count(),
         1e6 * (probe.lastCpu - probe.warmCpu) / kFrames};
  gst_object_unref(src);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Per-frame overhead of the element over the SDK in percent: by wall time (1/fps) and CPU time.
double wallOverhead(const Figures& sdk, const Figures& e) {
  return 100.0 * (sdk.fps / e.fps - 1);
}
double cpuOverhead(const Figures& sdk, const Figures& e) {
  return 100.0 * (e.cpuUs / sdk.cpuUs - 1);
}

// One path over all rounds: each round's element run against the SDK run just before it.
struct Series {
  explicit Series(const char* n) : name(n) {}
  const char* name;
  std::vector<Figures> sdk, element;
  guint64 copied = 0, droppedMeasured = 0, droppedTotal = 0;

  void add(const Figures& s, const ElementRun& e) {
    sdk.push_back(s);
    element.push_back(e.f);
    copied += e.copied;
    droppedMeasured += e.droppedMeasured;
    droppedTotal += e.droppedTotal;
  }

  void printRound(size_t i) const {
    std::printf(
        "  %-22s SDK %8.1f fps %6.1f us CPU | kordalsrc %8.1f fps %6.1f us CPU | wall %+6.1f%% CPU "
        "%+6.1f%%\n",
        name, sdk[i].fps, sdk[i].cpuUs, element[i].fps, element[i].cpuUs, wallOverhead(sdk[i], element[i]),
        cpuOverhead(sdk[i], element[i]));
  }

  void printSummary() const {
    std::vector<double> wall, cpu, sdkFps, elementFps;
    for (size_t i = 0; i < sdk.size(); ++i) {
      wall.push_back(wallOverhead(sdk[i], element[i]));
      cpu.push_back(cpuOverhead(sdk[i], element[i]));
      sdkFps.push_back(sdk[i].fps);
      elementFps.push_back(element[i].fps);
    }
    std::printf(
        "%-22s overhead wall %+6.1f%% [%+.1f .. %+.1f] CPU %+6.1f%% [%+.1f .. %+.1f] (median of %zu "
        "rounds [range]); SDK %.1f fps, kordalsrc %.1f fps (medians)",
        name, median(wall), *std::min_element(wall.begin(), wall.end()),
        *std::max_element(wall.begin(), wall.end()), median(cpu), *std::min_element(cpu.begin(), cpu.end()),
        *std::max_element(cpu.begin(), cpu.end()), sdk.size(), median(sdkFps), median(elementFps));
    if (droppedTotal != 0 || copied != 0)
      std::printf("; dropped %llu while measured, %llu in all; raw copies %llu",
                  static_cast<unsigned long long>(droppedMeasured),
                  static_cast<unsigned long long>(droppedTotal), static_cast<unsigned long long>(copied));
    std::printf("\n");
    // How earlier versions summarised: best of the rounds on each side, apart.
    Figures bestSdk, bestElement;
    for (size_t i = 0; i < sdk.size(); ++i) {
      bestSdk.keepBest(sdk[i]);
      bestElement.keepBest(element[i]);
    }
    std::printf(
        "%-22s   best of each side: SDK %8.1f fps %6.1f us CPU | kordalsrc %8.1f fps %6.1f us CPU | "
        "wall %+6.1f%% CPU %+6.1f%%\n",
        "", bestSdk.fps, bestSdk.cpuUs, bestElement.fps, bestElement.cpuUs,
        wallOverhead(bestSdk, bestElement), cpuOverhead(bestSdk, bestElement));
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("GST_PLUGIN_PATH", KORDAL_GST_PLUGIN_DIR, 0);
  sim::setPersistence(false);
  sim::setQuiet(true);
  gst_init(&argc, &argv);
  int rounds = 7;
  if (argc == 3 && std::string(argv[1]) == "--profile") {
    const std::string what = argv[2];
    for (int i = 0; i < 10; ++i) {
      if (what == "sdk-raw")
        sdkSnap();
      else if (what == "sdk-decoded")
        sdkGrabDecode();
      else
        element(what.c_str());
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--rounds") {
    rounds = std::max(1, std::atoi(argv[2]));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_gst [--rounds N] | [--profile sdk-raw|sdk-decoded|YVYU|RGBx|GRAY8]\n");
    return 2;
  }
  element("RGBx");  // registry and first allocations
  std::printf(
      "load average %.1f at the start; %d frames a run after %d warm-up frames\n",
      [] {
        double l = 0;
        getloadavg(&l, 1);
        return l;
      }(),
      kFrames, kWarmUp);
  // Interleaved, so that load from elsewhere falls on both sides alike; each element run is
  // compared with the SDK run just before it.
  Series raw("raw"), decoded("decoded"), decodedPolled("decoded, SDK polled");
  for (int round = 0; round < rounds; ++round) {
    raw.add(sdkSnap(), element("YVYU"));
    // The SDK run of each reading just before or just after the element's, by turns.
    Figures polled;
    if (round % 2 == 0) polled = sdkGrabDecodePolled();
    const Figures sdk = sdkGrabDecode();
    const ElementRun e = element("RGBx");
    if (round % 2 != 0) polled = sdkGrabDecodePolled();
    decoded.add(sdk, e);
    decodedPolled.add(polled, e);
    std::printf("round %d\n", round + 1);
    raw.printRound(size_t(round));
    decoded.printRound(size_t(round));
    decodedPolled.printRound(size_t(round));
  }
  raw.printSummary();
  decoded.printSummary();
  decodedPolled.printSummary();
  gst_deinit();
  return 0;
}
