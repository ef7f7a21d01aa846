// Frames per second through kordalsrc ! fakesink (raw and decoded) against the SDK's own
// paths in the same run, on an unpaced simulated board: the element's cost per frame on top.
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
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
  std::atomic<int64_t> warmNs{0};
  std::atomic<double> warmCpu{0};
};

void decodeFrame(uint32_t status, void* pixels, uint32_t, void* user) {
  auto* d = static_cast<Decoding*>(user);
  if (status != 0) return;
  int32_t stride = 768 * 4;
  KORDAL_Decode(d->h, pixels, d->out.data(), &stride, KORDAL_FORMAT_RGB32);
  if (++d->frames == kWarmUp) {
    d->warmNs = Clock::now().time_since_epoch().count();
    d->warmCpu = cpuSeconds();
  }
}

// The SDK alone: continuous grab, each frame decoded to RGB32 in the callback.
Figures sdkGrabDecode() {
  useBoard();
  Decoding d;
  d.h = KORDAL_Init();
  d.out.resize(768 * 576);
  CameraConfig c{};
  KORDAL_DefaultConfig(&c);
  KORDAL_PrepareGrab(d.h, &c);
  KORDAL_StartGrab(d.h, decodeFrame, &d);
  while (d.frames < kWarmUp + kFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const int n = d.frames - kWarmUp;
  const double s = double(Clock::now().time_since_epoch().count() - d.warmNs) * 1e-9;
  const double cpu = cpuSeconds() - d.warmCpu;
  KORDAL_StopGrab(d.h);
  KORDAL_Done(d.h);
  return {n / s, 1e6 * cpu / n};
}

struct Probe {
  int buffers = 0;
  Clock::time_point warm, last;
  double warmCpu = 0, lastCpu = 0;
};

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer user) {
  auto* p = static_cast<Probe*>(user);
  const auto now = Clock::now();
  const double cpu = cpuSeconds();
  if (++p->buffers == kWarmUp) {
    p->warm = now;
    p->warmCpu = cpu;
  }
  p->last = now;
  p->lastCpu = cpu;
  return GST_PAD_PROBE_OK;
}

// Frames per second between the warm-up frame and the last one, at the element's source pad.
Figures element(const char* format, uint64_t* copied) {
  useBoard();
  const std::string text = std::string("kordalsrc name=src num-buffers=") +
                           std::to_string(kWarmUp + kFrames) + " ! video/x-raw,format=" + format +
                           " ! fakesink sync=false enable-last-sample=false";
  GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstPad* pad = gst_element_get_static_pad(src, "src");
  Probe probe;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, &probe, nullptr);
  gst_object_unref(pad);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* m =
      gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (m == nullptr || GST_MESSAGE_TYPE(m) != GST_MESSAGE_EOS) {
    std::fprintf(stderr, "pipeline %s did not finish\n", text.c_str());
    std::exit(1);
  }
  gst_message_unref(m);
  guint64 dropped = 0;
  g_object_get(src, "frames-copied", copied, "frames-dropped", &dropped, nullptr);
  const int n = probe.buffers - kWarmUp;
  const Figures f{n / std::chrono::duration<double>(probe.last - probe.warm).count(),
                  1e6 * (probe.lastCpu - probe.warmCpu) / n};
  std::printf("  kordalsrc %-5s %8.1f fps %7.1f us CPU/frame, %llu frames dropped (downstream not ready)\n",
              format, f.fps, f.cpuUs, static_cast<unsigned long long>(dropped));
  gst_object_unref(src);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return f;
}

// Overhead of the element per frame, relative to the SDK's own path: by wall time (1/fps) and
// by CPU time.
void report(const char* what, const Figures& sdk, const Figures& element, uint64_t copied) {
  const double sdkUs = 1e6 / sdk.fps, elementUs = 1e6 / element.fps;
  std::printf(
      "%-8s SDK %8.1f fps %7.1f us/frame %7.1f us CPU | kordalsrc %8.1f fps %7.1f us/frame %7.1f us CPU"
      " | overhead wall %+6.1f%% CPU %+6.1f%% | raw copies %llu\n",
      what, sdk.fps, sdkUs, sdk.cpuUs, element.fps, elementUs, element.cpuUs,
      100.0 * (elementUs - sdkUs) / sdkUs, 100.0 * (element.cpuUs - sdk.cpuUs) / sdk.cpuUs,
      static_cast<unsigned long long>(copied));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GST_PLUGIN_PATH", KORDAL_GST_PLUGIN_DIR, 0);
  sim::setPersistence(false);
  sim::setQuiet(true);
  gst_init(&argc, &argv);
  uint64_t copied = 0, rawCopied = 0, decodedCopied = 0;
  element("RGBx", &copied);  // registry and first allocations
  // Interleaved rounds, best of each, so load on the machine hits both sides alike.
  Figures rawSdk, raw, decodedSdk, decoded;
  for (int round = 0; round < kRounds; ++round) {
    rawSdk.keepBest(sdkSnap());
    raw.keepBest(element("YVYU", &copied));
    rawCopied += copied;
    decodedSdk.keepBest(sdkGrabDecode());
    decoded.keepBest(element("RGBx", &copied));
    decodedCopied += copied;
  }
  report("raw", rawSdk, raw, rawCopied);
  report("decoded", decodedSdk, decoded, decodedCopied);
  gst_deinit();
  return 0;
}
