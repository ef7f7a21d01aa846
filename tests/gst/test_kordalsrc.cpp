// SPDX-License-Identifier: LGPL-2.1-or-later
// kordalsrc in real pipelines against the simulated boards: caps, frames, pixels, controls,
// removal and busy boards.
#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KORDAL.h"
#include "sim/control.h"

namespace {

constexpr const char* kLumora = R"({"boards": [{"family": "lumora", "slot": 1}]})";
constexpr const char* kPellix =
    R"({"boards": [{"family": "pellix", "slot": 2, "video": {"input": "ntsc"}}]})";

struct Frame {
  GstClockTime pts;
  std::vector<uint8_t> bytes;
  std::vector<GstVideoMeta> metas;
};

struct PipelineRun {
  std::string caps;  // negotiated caps as text
  GstStructure* structure = nullptr;
  std::vector<Frame> frames;
  std::vector<std::string> warnings;
  std::string error;  // first error message, empty when none
  GQuark errorDomain = 0;
  gint errorCode = 0;
  ~PipelineRun() {
    if (structure != nullptr) gst_structure_free(structure);
  }
};

void collectMessages(GstBus* bus, PipelineRun* run) {
  while (GstMessage* m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
    GError* e = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      gst_message_parse_error(m, &e, &debug);
      if (run->error.empty()) {
        run->error = e->message;
        run->errorDomain = e->domain;
        run->errorCode = e->code;
      }
    } else {
      gst_message_parse_warning(m, &e, &debug);
      run->warnings.push_back(e->message);
    }
    g_clear_error(&e);
    g_free(debug);
    gst_message_unref(m);
  }
}

// Runs `description` (its sink an appsink named "sink") until EOS or error; `onFrame` runs
// after each frame with its index.
template <typename OnFrame>
void runPipeline(const std::string& description, PipelineRun* run, OnFrame onFrame) {
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
  ASSERT_EQ(parseError, nullptr) << parseError->message;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstBus* bus = gst_element_get_bus(pipeline);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
      if (run->structure == nullptr) {
        gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
        run->caps = text;
        g_free(text);
        run->structure = gst_structure_copy(gst_caps_get_structure(gst_sample_get_caps(sample), 0));
      }
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      Frame f;
      f.pts = GST_BUFFER_PTS(buffer);
      f.bytes.resize(gst_buffer_get_size(buffer));
      gst_buffer_extract(buffer, 0, f.bytes.data(), f.bytes.size());
      gpointer state = nullptr;
      while (GstMeta* meta = gst_buffer_iterate_meta_filtered(buffer, &state, GST_VIDEO_META_API_TYPE))
        f.metas.push_back(*reinterpret_cast<GstVideoMeta*>(meta));
      run->frames.push_back(std::move(f));
      gst_sample_unref(sample);
      onFrame(run->frames.size() - 1);
    }
  }
  collectMessages(bus, run);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

void runPipeline(const std::string& description, PipelineRun* run) {
  runPipeline(description, run, [](size_t) {});
}

class KordalSrc : public ::testing::Test {
 protected:
  void use(const char* json) {
    ASSERT_EQ(sim::configure(json), "");
    sim::takeMessages();
  }
};

// Catches: a property missing from the registered element, or the plugin not loadable by
// the standard tool from the build tree.
TEST_F(KordalSrc, InspectListsTheElementWithEveryProperty) {
  FILE* pipe = popen("gst-inspect-1.0 kordalsrc 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  ASSERT_EQ(pclose(pipe), 0) << out;
  for (const char* name :
       {"device ", "slot ", "input ", "brightness ", "contrast ", "saturation ", "hue ", "color-killer ",
        "gain ", "autocrop ", "dma-timeout ", "device-path ", "video-standard ", "signal-present ",
        "frames-captured ", "frames-delivered ", "frames-failed ", "frames-dropped ", "num-buffers "})
    EXPECT_NE(out.find(std::string("  ") + name), std::string::npos) << name;
  EXPECT_NE(out.find("YVYU"), std::string::npos);
}

// The test picture's eight bars at 100 %: Y, Cr, Cb of each, and the decoder's RGB of them.
struct Bar {
  uint8_t y, cr, cb;
  uint8_t r, g, b;
};
constexpr Bar kBars[8] = {{235, 128, 128, 254, 254, 254}, {210, 146, 16, 253, 254, 0},
                          {170, 16, 166, 0, 254, 255},    {145, 34, 54, 0, 254, 0},
                          {106, 222, 202, 254, 0, 253},   {81, 240, 90, 253, 0, 0},
                          {41, 110, 240, 0, 0, 254},      {126, 128, 128, 127, 127, 127}};

struct FormatCase {
  const char* name;
  const char* board;
  const char* format;
  int width, height;  // expected when `caps` asks for no size
  const char* rate;   // "25/1" or "30000/1001"
  const char* size;   // extra caps, may be ""
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class Formats : public KordalSrc, public ::testing::WithParamInterface<FormatCase> {};

// Column of the centre of bar k in a picture `width` wide with the default 32-pixel side borders.
int barCentre(int width, int k) {
  return 32 + (width - 64) * (2 * k + 1) / 16;
}

// Catches: wrong caps (size, rate, format), a wrong frame count or timestamps, and pixels in
// another byte order than the caps claim (e.g. RGB32 from the SDK announced as BGRx).
TEST_P(Formats, FramesArriveWithTheirCapsTimestampsAndColourBars) {
  const FormatCase& c = GetParam();
  use(c.board);
  PipelineRun run;
  runPipeline(std::string("kordalsrc num-buffers=12 ! video/x-raw,format=") + c.format + c.size +
                  " ! appsink name=sink sync=false max-buffers=20",
              &run);
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.frames.size(), 12u) << run.caps;
  gint width = 0, height = 0, num = 0, den = 0;
  ASSERT_TRUE(gst_structure_get_int(run.structure, "width", &width));
  ASSERT_TRUE(gst_structure_get_int(run.structure, "height", &height));
  ASSERT_TRUE(gst_structure_get_fraction(run.structure, "framerate", &num, &den));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(std::to_string(num) + "/" + std::to_string(den), c.rate);

  // Stamped at capture on the pipeline clock: increasing, about one frame apart.
  const double frame = double(GST_SECOND) * den / num;
  for (size_t i = 1; i < run.frames.size(); ++i) {
    ASSERT_GT(run.frames[i].pts, run.frames[i - 1].pts);
  }
  const double mean = double(run.frames.back().pts - run.frames[1].pts) / double(run.frames.size() - 2);
  EXPECT_NEAR(mean, frame, frame * 0.25);

  const std::string format = c.format;
  const Frame& f = run.frames.back();
  const int row = height / 4;  // inside the bars, above the counter band
  for (int k = 0; k < 8; ++k) {
    const int x = barCentre(width, k) & ~1;
    SCOPED_TRACE("bar " + std::to_string(k));
    if (format == "RGBx") {
      const uint8_t* p = &f.bytes[size_t(row) * width * 4 + size_t(x) * 4];
      EXPECT_EQ(p[0], kBars[k].r);
      EXPECT_EQ(p[1], kBars[k].g);
      EXPECT_EQ(p[2], kBars[k].b);
    } else if (format == "GRAY8") {
      EXPECT_EQ(f.bytes[size_t(row) * GST_ROUND_UP_4(width) + size_t(x)], kBars[k].y);
    } else {
      // Two fields one after the other, each described by its own video meta.
      ASSERT_EQ(f.metas.size(), 2u);
      for (const GstVideoMeta& m : f.metas) {
        EXPECT_EQ(int(m.height), height / 2);
        const uint8_t* p = &f.bytes[m.offset[0] + size_t(row / 2) * m.stride[0] + size_t(x) * 2];
        EXPECT_EQ(p[0], kBars[k].y);
        EXPECT_EQ(p[1], kBars[k].cr);
        EXPECT_EQ(p[2], kBars[k].y);
        EXPECT_EQ(p[3], kBars[k].cb);
      }
      EXPECT_EQ(f.metas[1].offset[0], size_t(width) * 2 * (height / 2));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothBoards, Formats,
    ::testing::Values(
        FormatCase{"LumoraRgb", kLumora, "RGBx", 768, 576, "25/1", ""},
        FormatCase{"LumoraGray", kLumora, "GRAY8", 768, 576, "25/1", ""},
        FormatCase{"LumoraRaw", kLumora, "YVYU", 768, 576, "25/1", ""},
        FormatCase{"LumoraRgbSmall", kLumora, "RGBx", 352, 288, "25/1", ",width=352,height=288"},
        FormatCase{"PellixRgb", kPellix, "RGBx", 640, 480, "30000/1001", ""},
        FormatCase{"PellixGray", kPellix, "GRAY8", 640, 480, "30000/1001", ""},
        FormatCase{"PellixRaw", kPellix, "YVYU", 640, 480, "30000/1001", ""},
        FormatCase{"PellixRawUnaligned", kPellix, "YVYU", 322, 240, "30000/1001", ",width=322,height=240"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Catches: autocrop measured but not applied to the capture window. The simulated picture
// keeps its borders whatever the window, so the decoder's window registers tell.
TEST_F(KordalSrc, AutocropSetsTheDecoderWindowFromTheBorders) {
  use(kLumora);
  for (bool crop : {false, true}) {
    SCOPED_TRACE(crop ? "autocrop" : "full window");
    PipelineRun run;
    runPipeline(std::string("kordalsrc num-buffers=2 autocrop=") + (crop ? "true" : "false") +
                    " ! appsink name=sink sync=false",
                &run);
    ASSERT_EQ(run.frames.size(), 2u) << run.error;
    const int xOffset = sim::board(0).decoderRegister(0x94) | (sim::board(0).decoderRegister(0x95) & 0xF)
                                                                  << 8;
    const int xActive = sim::board(0).decoderRegister(0x96) | (sim::board(0).decoderRegister(0x97) & 0xF)
                                                                  << 8;
    // The default window is the whole 704-sample line; the borders (32 pixels of 768 each
    // side) shrink it.
    if (crop) {
      EXPECT_GT(xOffset, 0);
      EXPECT_LT(xActive, 704);
    } else {
      EXPECT_EQ(xOffset, 0);
      EXPECT_EQ(xActive, 704);
    }
  }
}

// Catches: a control kept only in the element and never written to the decoder, or a
// property that shows the asked value instead of the decoder's.
TEST_F(KordalSrc, PictureControlsReachTheDecoderAndReadBack) {
  use(kLumora);
  GstElement* src = gst_element_factory_make("kordalsrc", nullptr);
  ASSERT_NE(src, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  ASSERT_TRUE(gst_element_link(src, sink));
  g_object_set(src, "brightness", 200, "contrast", -20, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE(gst_base_src_is_live(GST_BASE_SRC(src)));
  EXPECT_EQ(sim::board(0).decoderRegister(0x0A), 200);
  EXPECT_EQ(int8_t(sim::board(0).decoderRegister(0x0B)), -20);
  // While playing, a change goes straight to the decoder.
  g_object_set(src, "brightness", 90, "gain", 300, nullptr);
  EXPECT_EQ(sim::board(0).decoderRegister(0x0A), 90);
  gint brightness = 0, gain = 0;
  gboolean present = FALSE;
  gchar* path = nullptr;
  g_object_get(src, "brightness", &brightness, "gain", &gain, "signal-present", &present, "device-path",
               &path, nullptr);
  EXPECT_EQ(brightness, 90);
  EXPECT_EQ(gain, 300);
  EXPECT_TRUE(present);
  EXPECT_NE(std::string(path), "");
  g_free(path);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// Catches: failed frames dropped silently instead of counted and reported.
TEST_F(KordalSrc, FailedFramesAreCountedAndWarned) {
  use(kLumora);
  PipelineRun run;
  runPipeline("kordalsrc num-buffers=10 ! appsink name=sink sync=false", &run, [&](size_t i) {
    if (i == 2) sim::board(0).injectDmaStatus(0xC000009C, 3);
  });
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.frames.size(), 10u);
  ASSERT_FALSE(run.warnings.empty());
  EXPECT_NE(run.warnings[0].find("failed frames"), std::string::npos);
}

struct RemovalCase {
  const char* name;
  const char* board;
  const char* format;
};
void PrintTo(const RemovalCase& c, std::ostream* os) {
  *os << c.name;
}
class Removal : public KordalSrc, public ::testing::WithParamInterface<RemovalCase> {};

// Catches: a stream that stops for good (or errors) when the card leaves the bus for a
// moment, and one that hangs when it never comes back.
TEST_P(Removal, FramesResumeAfterTheCardComesBack) {
  use(GetParam().board);
  PipelineRun run;
  runPipeline(std::string("kordalsrc num-buffers=20 ! video/x-raw,format=") + GetParam().format +
                  " ! appsink name=sink sync=false",
              &run, [](size_t i) {
                if (i != 5) return;
                sim::board(0).remove();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sim::board(0).insert();
              });
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.frames.size(), 20u);
  ASSERT_FALSE(run.warnings.empty());
  EXPECT_NE(run.warnings[0].find("stopped delivering"), std::string::npos);
}

TEST_P(Removal, ErrorWhenTheCardDoesNotComeBack) {
  use(GetParam().board);
  PipelineRun run;
  runPipeline(std::string("kordalsrc reconnect-timeout=300 ! video/x-raw,format=") + GetParam().format +
                  " ! appsink name=sink sync=false",
              &run, [](size_t i) {
                if (i == 3) sim::board(0).remove();
              });
  EXPECT_NE(run.error.find("did not come back"), std::string::npos) << run.error;
  EXPECT_EQ(run.errorDomain, GST_RESOURCE_ERROR);
  sim::board(0).insert();
}

INSTANTIATE_TEST_SUITE_P(BothBoards, Removal,
                         ::testing::Values(RemovalCase{"LumoraRgb", kLumora, "RGBx"},
                                           RemovalCase{"LumoraRaw", kLumora, "YVYU"},
                                           RemovalCase{"PellixRgb", kPellix, "RGBx"}),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                           return std::string(info.param.name);
                         });

// Catches: a busy or absent board that crashes, hangs or fails without an element error.
TEST_F(KordalSrc, BoardHeldByAnotherHandleGivesACleanError) {
  use(kPellix);
  hKORDAL other = KORDAL_Init();
  ASSERT_NE(other, nullptr);
  PipelineRun run;
  runPipeline("kordalsrc ! appsink name=sink", &run);
  KORDAL_Done(other);
  EXPECT_TRUE(run.frames.empty());
  EXPECT_EQ(run.errorDomain, GST_RESOURCE_ERROR);
  EXPECT_EQ(run.errorCode, GST_RESOURCE_ERROR_BUSY);
  EXPECT_NE(run.error.find("board 0 did not open"), std::string::npos) << run.error;
}

TEST_F(KordalSrc, MissingBoardsGiveNotFound) {
  struct Case {
    const char* config;
    const char* properties;
    const char* message;
  } cases[] = {{R"({"boards": []})", "", "No frame-grabber board found"},
               {kLumora, "device=3", "There is no frame-grabber board 3"},
               {kLumora, "slot=7", "There is no frame-grabber the board in slot 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    use(c.config);
    PipelineRun run;
    runPipeline(std::string("kordalsrc ") + c.properties + " ! appsink name=sink", &run);
    EXPECT_EQ(run.errorDomain, GST_RESOURCE_ERROR);
    EXPECT_EQ(run.errorCode, GST_RESOURCE_ERROR_NOT_FOUND);
    EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
  }
}

// Everything GStreamer and the simulator write goes under the test's build folder; each
// process has its own registry, so tests running in parallel never share one being written.
std::string usePrivateEnvironment() {
  const std::string dir = GST_TEST_DIR "/private-" + std::to_string(getpid());
  const std::string home = dir + "/home", run = dir + "/run";
  for (const std::string& d : {dir, home, run}) g_mkdir_with_parents(d.c_str(), 0700);
  const std::pair<const char*, std::string> vars[] = {{"GST_PLUGIN_PATH", GST_TEST_PLUGIN_DIR},
                                                      {"GST_REGISTRY", dir + "/registry.bin"},
                                                      {"GST_REGISTRY_FORK", "no"},
                                                      {"HOME", home},
                                                      {"XDG_CONFIG_HOME", home + "/config"},
                                                      {"XDG_STATE_HOME", home + "/state"},
                                                      {"XDG_CACHE_HOME", home + "/cache"},
                                                      {"XDG_RUNTIME_DIR", run},
                                                      {"KORDAL_SIM_STATE_DIR", dir + "/sim-state"},
                                                      {"KORDAL_SYSTEM_REG", dir + "/no-system.reg"}};
  for (const auto& [name, value] : vars) setenv(name, value.c_str(), 1);
  // For the uninstrumented gst-inspect-1.0 this process starts; it already has the runtime.
  if (*GST_TEST_ASAN_RUNTIME != 0) setenv("LD_PRELOAD", GST_TEST_ASAN_RUNTIME, 1);
  return dir;
}

}  // namespace

// GLib and GStreamer keep one-time allocations (type system, registry, thread pools) until
// exit, and they are not instrumented, so their stacks end in their own libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const std::string privateDir = usePrivateEnvironment();
  sim::setPersistence(false);
  sim::setQuiet(true);
  gst_init(&argc, &argv);
  const int result = RUN_ALL_TESTS();
  gst_deinit();
  std::filesystem::remove_all(privateDir);
  return result;
}
