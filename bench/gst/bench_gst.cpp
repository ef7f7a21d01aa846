// Frames per second through kordalsrc ! fakesink (raw and decoded) against the SDK's own
// paths in the same run, on an unpaced simulated board: the element's cost per frame on top.
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

void useBoard() {
  sim::configure(R"({"boards": [{"family": "lumora", "slot": 1}]})");
  sim::board(0).setFrameIntervalUs(0);
}

// The SDK alone: snap and lock each raw frame (what the raw element path does per frame).
double sdkSnapFps() {
  useBoard();
  hKORDAL h = KORDAL_Init();
  CameraConfig c{};
  KORDAL_DefaultConfig(&c);
  KORDAL_PrepareSnap(h, &c);
  auto start = Clock::now();
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    if (i == kWarmUp) start = Clock::now();
    void* p = nullptr;
    int32_t size = 0;
    if (KORDAL_Snap(h) != 0 || KORDAL_LockBuffer(h, &p, &size) != 0) std::abort();
    KORDAL_UnlockBuffer(h, p);
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  KORDAL_Done(h);
  return kFrames / s;
}

struct Decoding {
  hKORDAL h;
  std::vector<uint32_t> out;
  std::atomic<int> frames{0};
  std::atomic<int64_t> warmNs{0};
};

void decodeFrame(uint32_t status, void* pixels, uint32_t, void* user) {
  auto* d = static_cast<Decoding*>(user);
  if (status != 0) return;
  int32_t stride = 768 * 4;
  KORDAL_Decode(d->h, pixels, d->out.data(), &stride, KORDAL_FORMAT_RGB32);
  if (++d->frames == kWarmUp) d->warmNs = Clock::now().time_since_epoch().count();
}

// The SDK alone: continuous grab, each frame decoded to RGB32 in the callback.
double sdkGrabDecodeFps() {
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
  KORDAL_StopGrab(d.h);
  KORDAL_Done(d.h);
  return n / s;
}

struct Probe {
  int buffers = 0;
  Clock::time_point warm, last;
};

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer user) {
  auto* p = static_cast<Probe*>(user);
  const auto now = Clock::now();
  if (++p->buffers == kWarmUp) p->warm = now;
  p->last = now;
  return GST_PAD_PROBE_OK;
}

// Frames per second between the warm-up frame and the last one, at the element's source pad.
double elementFps(const char* format, uint64_t* copied) {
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
  std::printf("  kordalsrc %s: %.1f fps, %llu frames dropped (downstream not ready)\n", format,
              (probe.buffers - kWarmUp) / std::chrono::duration<double>(probe.last - probe.warm).count(),
              static_cast<unsigned long long>(dropped));
  gst_object_unref(src);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return (probe.buffers - kWarmUp) / std::chrono::duration<double>(probe.last - probe.warm).count();
}

void report(const char* what, double sdk, double element, uint64_t copied) {
  const double sdkUs = 1e6 / sdk, elementUs = 1e6 / element;
  std::printf(
      "%-8s SDK %8.1f fps (%7.1f us/frame)  kordalsrc %8.1f fps (%7.1f us/frame)  overhead %+6.1f%%  copies "
      "%llu\n",
      what, sdk, sdkUs, element, elementUs, 100.0 * (elementUs - sdkUs) / sdkUs,
      static_cast<unsigned long long>(copied));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GST_PLUGIN_PATH", KORDAL_GST_PLUGIN_DIR, 0);
  sim::setPersistence(false);
  sim::setQuiet(true);
  gst_init(&argc, &argv);
  uint64_t copied = 0, rawCopied = 0, decodedCopied = 0;
  elementFps("RGBx", &copied);  // registry and first allocations
  // Interleaved rounds, best of each, so load on the machine hits both sides alike.
  double rawSdk = 0, raw = 0, decodedSdk = 0, decoded = 0;
  for (int round = 0; round < kRounds; ++round) {
    rawSdk = std::max(rawSdk, sdkSnapFps());
    raw = std::max(raw, elementFps("YVYU", &copied));
    rawCopied += copied;
    decodedSdk = std::max(decodedSdk, sdkGrabDecodeFps());
    decoded = std::max(decoded, elementFps("RGBx", &copied));
    decodedCopied += copied;
  }
  report("raw", rawSdk, raw, rawCopied);
  report("decoded", decodedSdk, decoded, decodedCopied);
  gst_deinit();
  return 0;
}
