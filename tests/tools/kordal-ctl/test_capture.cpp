// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl's capture commands: the files they write, the settings they take and what grab
// and autocrop report.
#include <set>
#include <vector>

#include "ctl_fixture.h"

namespace {

// The picture as an outside decoder reads it: 8-bit RGB triples, row by row.
std::string decodedRgb(const std::string& file) {
  std::string out;
  FILE* pipe = popen((std::string(IMAGE_CONVERT) + " " + file + " rgb:- 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool hasPixel(const std::string& rgb, bool red, bool green, bool blue) {
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    auto on = [&](size_t k) { return static_cast<unsigned char>(rgb[i + k]) > 200; };
    auto off = [&](size_t k) { return static_cast<unsigned char>(rgb[i + k]) < 50; };
    if ((red ? on(0) : off(0)) && (green ? on(1) : off(1)) && (blue ? on(2) : off(2))) return true;
  }
  return false;
}

// A BMP read by another program shows what the PNG shows: red bars red and blue bars blue,
// on both board families (4:2:2 on the PCI-Express board, RGB32 on the CardBus one).
TEST_F(CtlTest, BmpFileShowsTheSameColoursAsThePng) {
  if (std::string(IMAGE_CONVERT).empty()) GTEST_SKIP() << "no image converter installed";
  boards(R"({"family":"lumora","slot":1},{"family":"pellix","slot":2})");
  for (const char* board : {"0", "1"}) {
    SCOPED_TRACE(std::string("board ") + board);
    for (const char* file : {"frame.png", "frame.bmp"})
      ASSERT_EQ(ctl(std::string("-d ") + board + " snap -o " + file).status, 0)
          << readFile(dir_ / "stderr.txt");
    const std::string png = decodedRgb(path("frame.png")), bmp = decodedRgb(path("frame.bmp"));
    ASSERT_FALSE(png.empty());
    EXPECT_TRUE(png == bmp) << "the two files differ";
    EXPECT_TRUE(hasPixel(bmp, true, false, false)) << "no red bar in the BMP";
    EXPECT_TRUE(hasPixel(bmp, false, false, true)) << "no blue bar in the BMP";
  }
}

// A write that fails at any point is a failure, and the target keeps what it had (or stays
// absent); no temporary is left behind.
TEST_F(CtlTest, FailedWritesFailAndLeaveNoPartialFile) {
  const struct {
    const char* name;
    std::string prefix, target, reason;
  } cases[] = {
      // The file size limit makes the writes themselves fail (EFBIG instead of the signal).
      {"PNG over the file size limit", "trap \"\" XFSZ; ulimit -f 1", "old.png", "File too large"},
      {"BMP over the file size limit", "trap \"\" XFSZ; ulimit -f 64", "old.bmp", "File too large"},
      {"full device", "", "/dev/full", "No space left on device"},
      {"missing folder", "", "no/such/folder.png", "No such file or directory"},
      {"a folder", "", "home", "Is a directory"},
  };
  // The simulated card's state file is made first: under the size limit it could not be.
  ASSERT_EQ(ctl("list").status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "old.png", "old");
    writeFile(dir_ / "old.bmp", "old");
    const auto before = std::distance(std::filesystem::directory_iterator(dir_), {});
    const CtlResult r = ctl("snap -o " + c.target, c.prefix);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cannot write " + c.target + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir_ / "old.png"), "old");
    EXPECT_EQ(readFile(dir_ / "old.bmp"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), before) << "a temporary was left";
  }
  // The same snap without the limit replaces the old file whole.
  ASSERT_EQ(ctl("snap -o old.png").status, 0);
  EXPECT_EQ(readFile(dir_ / "old.png").substr(1, 3), "PNG");
}

// Settings given to snap or grab are what the capture runs with: the decoder still holds
// them after the prepare, and the cropped window is the one the board takes.
TEST_F(CtlTest, SnapAndGrabCaptureWithTheSettingsGiven) {
  const CtlResult snap = ctl("snap -o f.png --input 1/2 --set brightness=200 --set gain=300 --autocrop");
  ASSERT_EQ(snap.status, 0) << snap.err;
  EXPECT_NE(snap.out.find(
                "capturing: input S-Video/2, brightness=200, gain=300, 50 Hz window xOffset=28 xActive=646 "
                "yOffset=16 yActive=544\n"),
            std::string::npos)
      << snap.out;
  const CtlResult grab = ctl("grab -n 2 --input 3 --set hue=-20");
  ASSERT_EQ(grab.status, 0) << grab.err;
  EXPECT_NE(
      grab.out.find("capturing: input composite/3, hue=-20, 50 Hz window xOffset=0 xActive=704 yOffset=0 "
                    "yActive=576\n"),
      std::string::npos)
      << grab.out;
}

TEST_F(CtlTest, BadSettingsAreRefusedBeforeAnyCapture) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {{"--set brightness", "bad --set 'brightness': expected NAME=VALUE"},
               {"--set brightness=bright", "bad --set 'brightness=bright'"},
               {"--set sharpness=3", "unknown control 'sharpness'"},
               {"--set brightness=256", "brightness must be from 0 to 255 (got 256)"},
               {"--set contrast=-129", "contrast must be from -128 to 127 (got -129)"},
               {"--input 1/", "bad --input '1/'"},
               {"--input two", "bad --input 'two'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CtlResult r = ctl(std::string("snap -o f.png --set hue=5 ") + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing reached the board";
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "f.png"));
  }
}

// Every control refuses one past each end of its range with the range named, exit 1 and the
// board untouched; both ends themselves are taken and printed as the decoder read them back.
TEST_F(CtlTest, SetRefusesValuesOutsideEachControlsRange) {
  const struct {
    const char* name;
    int minimum, maximum;
  } controls[] = {{"brightness", 0, 255}, {"contrast", -128, 127}, {"saturation", -128, 127},
                  {"hue", -128, 127},     {"color-killer", 0, 15}, {"gain-type", 0, 1},
                  {"gain", 0, 511}};
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    for (int outside : {c.minimum - 1, c.maximum + 1}) {
      const CtlResult r = ctl(std::string("set ") + c.name + " -- " + std::to_string(outside));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("kordal-ctl: ") + c.name + " must be from " + std::to_string(c.minimum) +
                           " to " + std::to_string(c.maximum) + " (got " + std::to_string(outside) + ")\n");
    }
    for (int inside : {c.minimum, c.maximum}) {
      const CtlResult r = ctl(std::string("set ") + c.name + " -- " + std::to_string(inside));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, std::string(c.name) + "=" + std::to_string(inside) + "\n");
    }
  }
}

TEST_F(CtlTest, MissingBoardsAndInputsNameTheNextStep) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"-d 5 info", "kordal-ctl: there is no board 5 (see 'kordal-ctl list')\n"},
      {"input 0 4", "kordal-ctl: input channel must be from 0 to 3 (got 4)\n"},
      {"input 2 0", "kordal-ctl: signal type must be one of 0 composite, 1 S-Video (got 2)\n"},
      {"set brightness 99999999999999999999",
       "kordal-ctl: bad value '99999999999999999999' for brightness: give a whole number from 0 to 255\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CtlResult r = ctl(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
}

// The window is the one found for the detected standard, in decoder samples: default borders
// of 32 columns and 16 rows in a 768 x 576 (50 Hz) or 640 x 480 (60 Hz) probe picture.
TEST_F(CtlTest, AutocropPrintsTheWindowOfTheDetectedStandard) {
  boards(R"({"family":"lumora","slot":1},{"family":"pellix","slot":2,"video":{"input":"ntsc"}})");
  const struct {
    const char* board;
    const char* window;
  } cases[] = {{"0", "50 Hz window: xOffset=28 xActive=646 yOffset=16 yActive=544\n"},
               {"1", "60 Hz window: xOffset=36 xActive=631 yOffset=16 yActive=447\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    const CtlResult r = ctl(std::string("-d ") + c.board + " autocrop");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.window);
  }
}

// Frames the board lost fail the grab, whether the driver counts them or only reports them.
TEST_F(CtlTest, GrabFailsWhenFramesAreLost) {
  const struct {
    const char* name;
    std::string board;
    int status;
    const char* driverLine;
    const char* failure;
  } cases[] = {
      {"clean grab", R"({"family":"lumora","slot":1})", 0,
       "driver: 5 captured, 5 delivered, 0 dropped, 0 DMA errors", ""},
      {"DMA error", R"({"family":"lumora","slot":1,"faults":{"dmaStatus":{"frames":1}}})", 1, "1 DMA errors",
       "1 frames failed"},
      {"CardBus lost contact",
       R"({"family":"pellix","slot":2,"faults":{"grabError":{"code":29,"frames":1}}})", 1,
       "driver: keeps no counters", "1 frames failed"},
      {"CardBus clean grab", R"({"family":"pellix","slot":2})", 0, "driver: keeps no counters", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boards(c.board);
    const CtlResult r = ctl("grab -n 5");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.driverLine), std::string::npos) << r.out;
    if (*c.failure != 0) {
      EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
    }
  }
}

TEST_F(CtlTest, GrabOfNoFramesIsRefusedBriefly) {
  const CtlResult r = ctl("grab --frames 0");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not in range 1 to 4294967295"), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 200u) << r.err;
}

// A long description widens its column, so every device path starts where its heading does;
// a control character in a description does not break the table.
TEST_F(CtlTest, ListKeepsItsColumnsAligned) {
  boards(R"({"family":"lumora","slot":1,"description":"A description far longer than thirty characters"},)"
         R"({"family":"pellix","slot":2,"description":"two\nlines"})");
  const CtlResult r = ctl("list");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const size_t column = lines[0].find("device");
  EXPECT_EQ(lines[1].find("\\\\?\\"), column) << r.out;
  EXPECT_EQ(lines[2].find("\\\\?\\"), column) << r.out;
  EXPECT_NE(lines[2].find("two?lines"), std::string::npos) << r.out;
}

}  // namespace
