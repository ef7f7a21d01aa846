// SPDX-License-Identifier: LGPL-2.1-or-later
// kordalsrc in real pipelines against the simulated boards: caps, frames, pixels, controls,
// removal and busy boards.
#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KORDAL.h"
#include "kordal/client.h"
#include "sim/control.h"

namespace {

constexpr const char* kLumora = R"({"boards": [{"family": "lumora", "slot": 1}]})";
constexpr const char* kPellix =
    R"({"boards": [{"family": "pellix", "slot": 2, "video": {"input": "ntsc"}}]})";
constexpr const char* kBoth = R"({"boards": [{"family": "lumora", "slot": 1},
    {"family": "pellix", "slot": 2, "video": {"input": "ntsc"}}]})";
// The raw fields as kordalsrc offers them: one field per buffer.
constexpr const char* kRawCaps = "video/x-raw(format:Interlaced),format=YVYU";

struct Frame {
  GstClockTime pts;
  guint64 offset, offsetEnd;
  guint flags;  // GstBufferFlags and the video flags above them
  std::vector<uint8_t> bytes;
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

// A pipeline from its description, its sink an appsink named "sink".
class Pipeline {
 public:
  // `linkError`, when given, receives a failure to link instead of failing the test.
  explicit Pipeline(const std::string& description, std::string* linkError = nullptr) {
    GError* parseError = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &parseError);
    if (parseError != nullptr) {
      if (linkError != nullptr)
        *linkError = parseError->message;
      else
        ADD_FAILURE() << parseError->message;
      g_clear_error(&parseError);
    }
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    bus_ = gst_element_get_bus(pipeline_);
  }
  ~Pipeline() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(bus_);
    if (sink_ != nullptr) gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  GstElement* pipeline() const { return pipeline_; }
  // The first kordalsrc (a new reference).
  GstElement* source() const {
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline_), "kordalsrc");
    GValue v = G_VALUE_INIT;
    GstElement* src = nullptr;
    if (gst_iterator_next(it, &v) == GST_ITERATOR_OK) src = GST_ELEMENT(g_value_dup_object(&v));
    g_value_unset(&v);
    gst_iterator_free(it);
    return src;
  }
  bool play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

  // Pulls frames until EOS, an error or `limit`; `onFrame` runs after each with its index.
  template <typename OnFrame>
  void pull(PipelineRun* run, size_t limit, OnFrame onFrame) {
    while (run->frames.size() < limit) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_SECOND);
      if (sample == nullptr) break;
      if (run->structure == nullptr) {
        gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
        run->caps = text;
        g_free(text);
        run->structure = gst_structure_copy(gst_caps_get_structure(gst_sample_get_caps(sample), 0));
      }
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      Frame f{GST_BUFFER_PTS(buffer),
              GST_BUFFER_OFFSET(buffer),
              GST_BUFFER_OFFSET_END(buffer),
              GST_BUFFER_FLAGS(buffer),
              {}};
      f.bytes.resize(gst_buffer_get_size(buffer));
      gst_buffer_extract(buffer, 0, f.bytes.data(), f.bytes.size());
      run->frames.push_back(std::move(f));
      gst_sample_unref(sample);
      onFrame(run->frames.size() - 1);
    }
    collectMessages(bus_, run);
  }

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstBus* bus_ = nullptr;
};

// Runs `description` until EOS or error; `onFrame(index, pipeline)` runs after each frame.
template <typename OnFrame>
void runPipeline(const std::string& description, PipelineRun* run, OnFrame onFrame) {
  Pipeline p(description);
  if (p.play())
    p.pull(run, SIZE_MAX, [&](size_t i) { onFrame(i, p); });
  else
    p.pull(run, 0, [](size_t) {});
}

void runPipeline(const std::string& description, PipelineRun* run) {
  runPipeline(description, run, [](size_t, Pipeline&) {});
}

class KordalSrc : public ::testing::Test {
 protected:
  void use(const char* json) {
    ASSERT_EQ(sim::configure(json), "");
    sim::takeMessages();
  }
};

std::string runTool(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  return out;
}

// Catches: a property missing from the registered element, or the plugin not loadable by
// the standard tool from the build tree.
TEST_F(KordalSrc, InspectListsTheElementWithEveryProperty) {
  const std::string out = runTool("gst-inspect-1.0 kordalsrc");
  for (const char* name : {"device ",
                           "slot ",
                           "input ",
                           "brightness ",
                           "contrast ",
                           "saturation ",
                           "hue ",
                           "color-killer ",
                           "gain-type ",
                           "gain ",
                           "autocrop ",
                           "dma-timeout ",
                           "device-path ",
                           "video-standard ",
                           "signal-present ",
                           "frames-captured ",
                           "frames-delivered ",
                           "frames-failed ",
                           "frames-dropped ",
                           "num-buffers "})
    EXPECT_NE(out.find(std::string("  ") + name), std::string::npos) << name;
  // The standard by name, the time-out with its unit, a control with its range.
  for (const char* text : {"(1): pal              - PAL", "milliseconds", "from 0 to 255"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
}

// The test picture's eight bars at 100 %: their luma and the decoder's RGB of them.
struct Bar {
  uint8_t y;
  uint8_t r, g, b;
};
constexpr Bar kBars[8] = {{235, 254, 254, 254}, {210, 253, 254, 0}, {170, 0, 254, 255}, {145, 0, 254, 0},
                          {106, 254, 0, 253},   {81, 253, 0, 0},    {41, 0, 0, 254},    {126, 127, 127, 127}};

// Column of the centre of bar k in a picture `width` wide with the default 32-pixel side borders.
int barCentre(int width, int k) {
  return 32 + (width - 64) * (2 * k + 1) / 16;
}

struct FormatCase {
  const char* name;
  const char* board;
  const char* source;  // kordalsrc and what comes before videoconvert
  bool grey;           // the bars come out grey
  int width, height;
  int tolerance;  // per channel, for conversions that round
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class Formats : public KordalSrc, public ::testing::WithParamInterface<FormatCase> {};

// Every format through the standard converter, as a viewer or an encoder would take it.
// Catches: pixels in another byte order than the caps claim, the RGBx padding carried into
// alpha as 0, limited-range grey shown as full range (black 16), raw fields that the
// converter or the deinterlacer cannot map, and frames that are not stamped and counted.
TEST_P(Formats, ThroughVideoconvertTheBarsAreRightAlphaOpaqueBlackZero) {
  const FormatCase& c = GetParam();
  use(c.board);
  PipelineRun run;
  runPipeline(
      std::string(c.source) + " ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink sync=false",
      &run);
  ASSERT_EQ(run.error, "");
  ASSERT_GE(run.frames.size(), 6u) << run.caps;
  gint width = 0, height = 0;
  ASSERT_TRUE(gst_structure_get_int(run.structure, "width", &width));
  ASSERT_TRUE(gst_structure_get_int(run.structure, "height", &height));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);

  // Stamped at capture on the pipeline clock, in the board's frame sequence. The deinterlacer
  // stamps its own frames and drops the offsets: the raw fields' are checked on their own.
  if (std::string(c.source).find("deinterlace") == std::string::npos) {
    for (size_t i = 1; i < run.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_GT(run.frames[i].pts, run.frames[i - 1].pts);
      EXPECT_GT(run.frames[i].offset, run.frames[i - 1].offset);
      EXPECT_EQ(run.frames[i].offsetEnd, run.frames[i].offset + 1);
    }
  }

  const Frame& f = run.frames.back();
  ASSERT_EQ(f.bytes.size(), size_t(width) * height * 4);
  size_t transparent = 0;
  for (size_t i = 3; i < f.bytes.size(); i += 4) transparent += f.bytes[i] != 255;
  EXPECT_EQ(transparent, 0u) << "pixels whose alpha is not 255";
  const int row = height / 4;  // inside the bars, above the counter band
  auto pixel = [&](int x) { return &f.bytes[(size_t(row) * width + size_t(x)) * 4]; };
  const uint8_t* black = pixel(8);  // in the left border
  for (int ch = 0; ch < 3; ++ch) EXPECT_LE(black[ch], c.tolerance) << "black, channel " << ch;
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("bar " + std::to_string(k));
    const uint8_t* p = pixel(barCentre(width, k) & ~1);
    const int grey = std::clamp((kBars[k].y - 16) * 255 / 219, 0, 255);
    const int want[3] = {c.grey ? grey : kBars[k].r, c.grey ? grey : kBars[k].g, c.grey ? grey : kBars[k].b};
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], want[ch], c.tolerance) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothBoards, Formats,
    ::testing::Values(
        FormatCase{"LumoraRgb", kLumora, "kordalsrc num-buffers=8", false, 768, 576, 1},
        FormatCase{"LumoraGray", kLumora, "kordalsrc num-buffers=8 ! video/x-raw,format=GRAY8", true, 768,
                   576, 2},
        FormatCase{"LumoraRawDeinterlaced", kLumora,
                   "kordalsrc num-buffers=16 ! video/x-raw(format:Interlaced),format=YVYU ! deinterlace",
                   false, 768, 576, 4},
        FormatCase{"LumoraRgbSmall", kLumora, "kordalsrc num-buffers=8 ! video/x-raw,width=352,height=288",
                   false, 352, 288, 1},
        FormatCase{"PellixRgb", kPellix, "kordalsrc num-buffers=8", false, 640, 480, 1},
        FormatCase{"PellixGray", kPellix, "kordalsrc num-buffers=8 ! video/x-raw,format=GRAY8", true, 640,
                   480, 2},
        FormatCase{"PellixRawDeinterlaced", kPellix,
                   "kordalsrc num-buffers=16 ! video/x-raw(format:Interlaced),format=YVYU ! deinterlace",
                   false, 640, 480, 4},
        // Not a page multiple: grabbed and copied instead of snapped.
        FormatCase{"PellixRawUnaligned", kPellix,
                   "kordalsrc num-buffers=16 ! "
                   "video/x-raw(format:Interlaced),format=YVYU,width=322,height=240 ! deinterlace",
                   false, 322, 240, 4}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Catches: raw fields laid out other than the caps say (one field per buffer, top first, H/2
// rows of the frame), or that videoconvert cannot map without a deinterlacer.
TEST_F(KordalSrc, RawFieldsAlternateTopFirstAndMapInVideoconvert) {
  use(kLumora);
  PipelineRun run;
  runPipeline(std::string("kordalsrc num-buffers=6 ! ") + kRawCaps + " ! videoconvert ! " +
                  "video/x-raw(format:Interlaced),format=YUY2 ! appsink name=sink sync=false",
              &run);
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.frames.size(), 6u);
  for (size_t i = 0; i < run.frames.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    const Frame& f = run.frames[i];
    if (i > 0) {
      EXPECT_GT(f.pts, run.frames[i - 1].pts);
    }
    EXPECT_EQ(f.bytes.size(), size_t(768) * 2 * 288);
    const auto top = GST_VIDEO_BUFFER_FLAG_TOP_FIELD, bottom = GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD;
    EXPECT_EQ(f.flags & (top | bottom), i % 2 == 0 ? top : bottom);
    // YUY2 after the converter: Y, Cb, Y, Cr of a bar in its centre.
    const uint8_t* p = &f.bytes[size_t(288 / 4) * 768 * 2 + size_t(barCentre(768, 5) & ~1) * 2];
    EXPECT_EQ(p[0], 81);
    EXPECT_NEAR(p[3], 240, 1);
  }
}

// Catches: a sink that keeps its last buffer forcing every other raw frame into a copy.
TEST_F(KordalSrc, RawFramesStayWrappedWhileTheSinkKeepsTheLastOne) {
  use(kLumora);
  Pipeline p(std::string("kordalsrc num-buffers=30 ! ") + kRawCaps +
             " ! fakesink sync=false enable-last-sample=true");
  ASSERT_TRUE(p.play());
  GstBus* bus = gst_element_get_bus(p.pipeline());
  GstMessage* m =
      gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
  gst_message_unref(m);
  gst_object_unref(bus);
  GstElement* src = p.source();
  guint64 copied = 1, delivered = 0;
  g_object_get(src, "frames-copied", &copied, "frames-delivered", &delivered, nullptr);
  gst_object_unref(src);
  EXPECT_EQ(delivered, 15u);
  EXPECT_EQ(copied, 0u);
}

struct LimitCase {
  const char* board;
  const char* format;  // caps before the size
  int width, height;
  bool taken;
};

// The ends of every advertised range take frames of that size; one step beyond fails to
// negotiate at link time instead of inside the board.
// Catches: caps that promise sizes the board refuses, and limits tighter than the board's.
TEST_F(KordalSrc, CapsStateTheBoardsSizeLimits) {
  const LimitCase cases[] = {
      {kLumora, "video/x-raw,format=RGBx", 12, 576, true},
      {kLumora, "video/x-raw,format=RGBx", 2048, 576, true},
      {kLumora, "video/x-raw,format=RGBx", 768, 10, true},
      {kLumora, "video/x-raw,format=RGBx", 768, 1200, true},
      {kLumora, "video/x-raw,format=RGBx", 10, 576, false},
      {kLumora, "video/x-raw,format=RGBx", 2050, 576, false},
      {kLumora, "video/x-raw,format=RGBx", 768, 8, false},
      {kLumora, "video/x-raw,format=RGBx", 768, 1202, false},
      {kLumora, "video/x-raw,format=RGBx", 4000, 576, false},
      {kLumora, "video/x-raw,format=GRAY8", 12, 10, true},
      {kLumora, "video/x-raw,format=GRAY8", 2048, 2400, true},
      {kLumora, "video/x-raw,format=GRAY8", 2048, 2402, false},
      {kLumora, "video/x-raw,format=GRAY8", 14, 576, false},
      {kLumora, kRawCaps, 2048, 1200, true},
      {kLumora, kRawCaps, 12, 10, true},
      {kLumora, kRawCaps, 768, 1202, false},
      {kPellix, "video/x-raw,format=RGBx", 12, 8, true},
      {kPellix, "video/x-raw,format=RGBx", 1024, 640, true},
      {kPellix, "video/x-raw,format=RGBx", 1026, 480, false},
      {kPellix, "video/x-raw,format=RGBx", 640, 642, false},
      {kPellix, "video/x-raw,format=RGBx", 640, 6, false},
      {kPellix, "video/x-raw,format=GRAY8", 1024, 1280, true},
      {kPellix, "video/x-raw,format=GRAY8", 640, 1282, false},
      {kPellix, kRawCaps, 1024, 640, true},
      {kPellix, kRawCaps, 1026, 640, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::string(c.board == kLumora ? "lumora " : "pellix ") + c.format + " " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    use(c.board);
    PipelineRun run;
    std::string linkError;
    {
      Pipeline p(std::string("kordalsrc num-buffers=2 ! ") + c.format + ",width=" + std::to_string(c.width) +
                     ",height=" + std::to_string(c.height) + " ! appsink name=sink sync=false",
                 c.taken ? nullptr : &linkError);
      if (linkError.empty() && p.play()) p.pull(&run, SIZE_MAX, [](size_t) {});
    }
    if (c.taken) {
      EXPECT_EQ(run.error, "");
      ASSERT_EQ(run.frames.size(), 2u);
      const bool raw = c.format == kRawCaps, grey = std::string(c.format).find("GRAY8") != std::string::npos;
      const size_t stride = grey ? GST_ROUND_UP_4(c.width) : size_t(c.width) * (raw ? 2 : 4);
      EXPECT_EQ(run.frames[1].bytes.size(), stride * size_t(raw ? c.height / 2 : c.height));
    } else if (linkError.empty()) {
      // Beyond this board's limits but within what some board takes: refused in negotiation,
      // not inside the board.
      EXPECT_TRUE(run.frames.empty());
      EXPECT_EQ(run.errorDomain, GST_STREAM_ERROR) << run.error;
      EXPECT_EQ(run.error.find("SDK error"), std::string::npos) << run.error;
    } else {
      // Beyond every board's: the pads do not link.
      EXPECT_NE(linkError.find("could not link"), std::string::npos) << linkError;
    }
  }
}

// Catches: square pixels claimed at every size (384 columns of the whole 4:3 line are twice
// as wide as high), and a ratio asked for downstream refused.
TEST_F(KordalSrc, PixelAspectRatioFollowsTheScaling) {
  const struct {
    const char* board;
    const char* caps;
    const char* ratio;
  } cases[] = {
      {kLumora, "width=768,height=576", "1/1"},
      {kLumora, "width=384,height=576", "2/1"},
      {kLumora, "width=720,height=576", "16/15"},
      {kLumora, "width=384,height=288", "1/1"},
      {kPellix, "width=640,height=480", "1/1"},
      {kPellix, "width=320,height=480", "2/1"},
      {kLumora, "width=384,height=576,pixel-aspect-ratio=1/1", "1/1"},  // asked for: taken
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    use(c.board);
    PipelineRun run;
    runPipeline(
        std::string("kordalsrc num-buffers=1 ! video/x-raw,") + c.caps + " ! appsink name=sink sync=false",
        &run);
    ASSERT_EQ(run.frames.size(), 1u) << run.error;
    gint num = 0, den = 0;
    ASSERT_TRUE(gst_structure_get_fraction(run.structure, "pixel-aspect-ratio", &num, &den));
    EXPECT_EQ(std::to_string(num) + "/" + std::to_string(den), c.ratio);
  }
}

// Two elements on one board in one process: the decoder and the pool serve one of them.
// Catches: the second element's set-up rewriting the decoder under the first with no error,
// and a claim that outlives the element that held it.
TEST_F(KordalSrc, SecondElementOnOneBoardIsBusyAndTheFirstStaysRight) {
  use(kLumora);
  Pipeline first(
      "kordalsrc ! video/x-raw,width=320,height=240 ! appsink name=sink sync=false max-buffers=2 drop=true");
  ASSERT_TRUE(first.play());
  PipelineRun firstRun;
  first.pull(&firstRun, 2, [](size_t) {});
  ASSERT_EQ(firstRun.frames.size(), 2u) << firstRun.error;

  PipelineRun second;
  runPipeline("kordalsrc num-buffers=3 ! video/x-raw,width=768,height=576 ! appsink name=sink sync=false",
              &second);
  EXPECT_TRUE(second.frames.empty());
  EXPECT_EQ(second.errorDomain, GST_RESOURCE_ERROR);
  EXPECT_EQ(second.errorCode, GST_RESOURCE_ERROR_BUSY) << second.error;
  EXPECT_NE(second.error.find("in use"), std::string::npos) << second.error;

  // The first still delivers its own size with the bars where they belong.
  first.pull(&firstRun, 6, [](size_t) {});
  ASSERT_EQ(firstRun.frames.size(), 6u) << firstRun.error;
  const Frame& f = firstRun.frames.back();
  ASSERT_EQ(f.bytes.size(), size_t(320) * 240 * 4);
  const uint8_t* p = &f.bytes[(size_t(60) * 320 + size_t(barCentre(320, 5))) * 4];
  EXPECT_EQ(p[0], kBars[5].r);
  EXPECT_EQ(p[1], kBars[5].g);
  EXPECT_EQ(p[2], kBars[5].b);

  gst_element_set_state(first.pipeline(), GST_STATE_NULL);
  PipelineRun after;
  runPipeline("kordalsrc num-buffers=2 ! appsink name=sink sync=false", &after);
  EXPECT_EQ(after.error, "");
  EXPECT_EQ(after.frames.size(), 2u);
}

// Catches: a control kept only in the element and never written to the decoder, a property
// that shows the asked value instead of the decoder's, property ranges other than the
// control query's, and the board changed under an open element.
TEST_F(KordalSrc, PictureControlsReachTheDecoderWithTheQueryRanges) {
  use(kLumora);
  Pipeline p("kordalsrc name=src ! fakesink");
  GstElement* src = p.source();
  g_object_set(src, "brightness", 200, "contrast", -20, nullptr);
  ASSERT_TRUE(p.play());
  ASSERT_EQ(gst_element_get_state(p.pipeline(), nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE(gst_base_src_is_live(GST_BASE_SRC(src)));
  EXPECT_EQ(sim::board(0).decoderRegister(0x0A), 200);
  EXPECT_EQ(int8_t(sim::board(0).decoderRegister(0x0B)), -20);
  // Each control's range is the query's, and the decoder takes both of its ends.
  for (const KORDAL_ControlInfo& c : kordal::client::controls()) {
    SCOPED_TRACE(c.name);
    GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(src), c.name);
    ASSERT_NE(property, nullptr);
    ASSERT_TRUE(G_IS_PARAM_SPEC_INT(property));
    EXPECT_EQ(G_PARAM_SPEC_INT(property)->minimum, c.minimum);
    EXPECT_EQ(G_PARAM_SPEC_INT(property)->maximum, c.maximum);
    EXPECT_EQ(G_PARAM_SPEC_INT(property)->default_value, c.defaultValue);
    for (int32_t v : {c.minimum, c.maximum}) {
      g_object_set(src, c.name, v, nullptr);
      gint back = v + 1;
      g_object_get(src, c.name, &back, nullptr);
      EXPECT_EQ(back, v);
    }
  }
  g_object_set(src, "brightness", 90, nullptr);
  EXPECT_EQ(sim::board(0).decoderRegister(0x0A), 90);
  gint standard = -1;
  gboolean present = FALSE;
  gchar* path = nullptr;
  g_object_get(src, "video-standard", &standard, "signal-present", &present, "device-path", &path, nullptr);
  EXPECT_STREQ(
      g_enum_get_value(G_ENUM_CLASS(g_type_class_peek(G_PARAM_SPEC_VALUE_TYPE(
                           g_object_class_find_property(G_OBJECT_GET_CLASS(src), "video-standard")))),
                       standard)
          ->value_name,
      "PAL");
  EXPECT_TRUE(present);
  EXPECT_NE(std::string(path), "");
  g_free(path);

  // The board is chosen in NULL or READY only: refused while open, with a warning.
  g_object_set(src, "device", 3, nullptr);
  gint device = -1;
  g_object_get(src, "device", &device, nullptr);
  EXPECT_EQ(device, 0);
  PipelineRun messages;
  p.pull(&messages, 0, [](size_t) {});
  ASSERT_FALSE(messages.warnings.empty());
  EXPECT_NE(messages.warnings[0].find("cannot change while the board is open"), std::string::npos);

  gst_element_set_state(p.pipeline(), GST_STATE_NULL);
  g_object_get(src, "device-path", &path, nullptr);
  EXPECT_STREQ(path, "") << "no board is open";
  g_free(path);
  gst_object_unref(src);
}

// Catches: failed frames dropped silently instead of counted and reported.
TEST_F(KordalSrc, FailedFramesAreCountedAndWarned) {
  use(kLumora);
  PipelineRun run;
  runPipeline("kordalsrc num-buffers=10 ! appsink name=sink sync=false", &run, [&](size_t i, Pipeline&) {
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
// moment; properties that block while the element waits for the card (its lock held across
// the reconnect); and the gap not marked (no DISCONT, offsets that just count on).
TEST_P(Removal, FramesResumeWithDiscontAndPropertiesAnswerMeanwhile) {
  use(GetParam().board);
  PipelineRun run;
  gint64 slowestReadUs = 0;
  size_t resumedAt = 0;
  runPipeline(std::string("kordalsrc num-buffers=20 reconnect-timeout=4000 ! ") + GetParam().format +
                  " ! appsink name=sink sync=false",
              &run, [&](size_t i, Pipeline& p) {
                if (i != 5) return;
                resumedAt = i + 1;
                sim::board(0).remove();
                // Long enough for the element to notice and to be waiting for the card.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                GstElement* src = p.source();
                for (int k = 0; k < 3; ++k) {
                  const gint64 before = g_get_monotonic_time();
                  gint brightness = 0;
                  guint64 delivered = 0;
                  g_object_get(src, "brightness", &brightness, "frames-delivered", &delivered, nullptr);
                  g_object_set(src, "brightness", 120, nullptr);
                  slowestReadUs = std::max(slowestReadUs, g_get_monotonic_time() - before);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                gst_object_unref(src);
                sim::board(0).insert();
              });
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(run.frames.size(), 20u);
  EXPECT_LT(slowestReadUs, 100 * 1000);
  ASSERT_FALSE(run.warnings.empty());
  EXPECT_NE(run.warnings[0].find("stopped delivering"), std::string::npos);
  // The frames queued before the removal may still arrive; the first after the gap is marked
  // and its offset skips the frames the board showed meanwhile.
  size_t gap = 0;
  for (size_t i = resumedAt; i < run.frames.size() && gap == 0; ++i)
    if (run.frames[i].pts - run.frames[i - 1].pts > 300 * GST_MSECOND) gap = i;
  ASSERT_NE(gap, 0u) << "no gap in the timestamps";
  EXPECT_TRUE(run.frames[gap].flags & GST_BUFFER_FLAG_DISCONT);
  EXPECT_GT(run.frames[gap].offset, run.frames[gap - 1].offset + 5);
  // Before the gap a loaded machine may drop a frame too: DISCONT marks exactly the buffers after
  // which a frame of the board's sequence is missing (the two fields of a raw frame share one).
  for (size_t i = 1; i < gap; ++i)
    EXPECT_EQ(bool(run.frames[i].flags & GST_BUFFER_FLAG_DISCONT),
              run.frames[i].offset > run.frames[i - 1].offset + 1)
        << i;
}

TEST_P(Removal, ErrorWhenTheCardDoesNotComeBack) {
  use(GetParam().board);
  PipelineRun run;
  runPipeline(std::string("kordalsrc reconnect-timeout=300 ! ") + GetParam().format +
                  " ! appsink name=sink sync=false",
              &run, [](size_t i, Pipeline&) {
                if (i == 3) sim::board(0).remove();
              });
  EXPECT_NE(run.error.find("did not come back"), std::string::npos) << run.error;
  EXPECT_EQ(run.errorDomain, GST_RESOURCE_ERROR);
  sim::board(0).insert();
}

INSTANTIATE_TEST_SUITE_P(BothBoards, Removal,
                         ::testing::Values(RemovalCase{"LumoraRgb", kLumora, "video/x-raw,format=RGBx"},
                                           RemovalCase{"LumoraRaw", kLumora, kRawCaps},
                                           RemovalCase{"PellixRgb", kPellix, "video/x-raw,format=RGBx"}),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                           return std::string(info.param.name);
                         });

// Catches: a busy or absent board that crashes, hangs or fails without an element error, or
// with words that do not say which board and why.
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
  EXPECT_NE(run.error.find("Board 0 (slot 2) did not open: "), std::string::npos) << run.error;
  EXPECT_EQ(run.error.find("SDK error 255)"), std::string::npos) << run.error;
}

TEST_F(KordalSrc, MissingBoardsGiveNotFound) {
  struct Case {
    const char* config;
    const char* properties;
    const char* message;
  } cases[] = {{R"({"boards": []})", "",
                "No frame-grabber board found (the simulated boards: 'kordal-sim list', configured by "
                "KORDAL_SIM_CONFIG)"},
               {kLumora, "device=3", "There is no board 3 (see 'kordal-ctl list')"},
               {kLumora, "slot=7", "There is no board in slot 7 (see 'kordal-ctl list')"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    use(c.config);
    PipelineRun run;
    runPipeline(std::string("kordalsrc ") + c.properties + " ! appsink name=sink", &run);
    EXPECT_EQ(run.errorDomain, GST_RESOURCE_ERROR);
    EXPECT_EQ(run.errorCode, GST_RESOURCE_ERROR_NOT_FOUND);
    EXPECT_EQ(run.error, c.message);
  }
}

// Catches: boards that device monitors (and automatic source selection) cannot find, a device
// without the slot and family to tell it apart, or one whose element opens another board.
TEST_F(KordalSrc, DeviceProviderListsEveryBoard) {
  use(kBoth);
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  std::vector<std::pair<guint, std::string>> found;
  for (GList* l = devices; l != nullptr; l = l->next) {
    GstDevice* d = GST_DEVICE(l->data);
    GstStructure* props = gst_device_get_properties(d);
    guint slot = 0;
    if (props == nullptr || g_strcmp0(gst_structure_get_string(props, "device.api"), "kordal") != 0) {
      if (props != nullptr) gst_structure_free(props);
      continue;
    }
    ASSERT_TRUE(gst_structure_get_uint(props, "device.slot", &slot));
    found.emplace_back(slot, gst_structure_get_string(props, "device.family"));
    gst_structure_free(props);
    GstCaps* caps = gst_device_get_caps(d);
    EXPECT_FALSE(gst_caps_is_empty(caps));
    gst_caps_unref(caps);
    GstElement* src = gst_device_create_element(d, nullptr);
    ASSERT_NE(src, nullptr);
    gint elementSlot = -1;
    g_object_get(src, "slot", &elementSlot, nullptr);
    EXPECT_EQ(guint(elementSlot), slot);
    gst_object_unref(src);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  std::sort(found.begin(), found.end());
  const std::vector<std::pair<guint, std::string>> expected = {{1, "lumora"}, {2, "pellix"}};
  EXPECT_EQ(found, expected);
  // And the standard tool, in a process of its own, shows them.
  const std::string config = std::string(getenv("HOME")) + "/two-boards.json";
  ASSERT_TRUE(g_file_set_contents(config.c_str(), kBoth, -1, nullptr));
  const std::string out = runTool("KORDAL_SIM_CONFIG=" + config + " gst-device-monitor-1.0 Video/Source");
  EXPECT_NE(out.find("kordalsrc slot=1"), std::string::npos) << out;
  EXPECT_NE(out.find("kordalsrc slot=2"), std::string::npos) << out;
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
