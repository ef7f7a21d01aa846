// Frames per second through kordalsrc ! fakesink (raw and decoded) against the SDK's own
// paths in the same run, on an unpaced simulated board: the element's cost per frame on top.
#include <gst/gst.h>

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
  const auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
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
};

void decodeFrame(uint32_t status, void* pixels, uint32_t, void* user) {
  auto* d = static_cast<Decoding*>(user);
  if (status != 0) return;
  int32_t stride = 768 * 4;
  KORDAL_Decode(d->h, pixels, d->out.data(), &stride, KORDAL_FORMAT_RGB32);
  ++d->frames;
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
  const auto start = Clock::now();
  KORDAL_StartGrab(d.h, decodeFrame, &d);
  while (d.frames < kFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  const int n = d.frames;
  KORDAL_StopGrab(d.h);
  KORDAL_Done(d.h);
  return n / s;
}

double elementFps(const char* format, uint64_t* copied) {
  useBoard();
  const std::string text = std::string("kordalsrc name=src num-buffers=") + std::to_string(kFrames) +
                           " ! video/x-raw,format=" + format +
                           " ! fakesink sync=false enable-last-sample=false";
  GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto start = Clock::now();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* m =
      gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (m == nullptr || GST_MESSAGE_TYPE(m) != GST_MESSAGE_EOS) {
    std::fprintf(stderr, "pipeline %s did not finish\n", text.c_str());
    std::exit(1);
  }
  gst_message_unref(m);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_get(src, "frames-copied", copied, nullptr);
  gst_object_unref(src);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return kFrames / s;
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
  uint64_t copied = 0;
  elementFps("RGBx", &copied);  // warm up: registry, first allocations
  const double rawSdk = sdkSnapFps();
  const double raw = elementFps("YVYU", &copied);
  report("raw", rawSdk, raw, copied);
  const double decodedSdk = sdkGrabDecodeFps();
  const double decoded = elementFps("RGBx", &copied);
  report("decoded", decodedSdk, decoded, copied);
  gst_deinit();
  return 0;
}
