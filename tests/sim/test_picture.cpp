// SPDX-License-Identifier: LGPL-2.1-or-later
// The generated picture follows the decoder: picture controls, acquisition window and scaler,
// input selection, inputs without a signal.
#include "picture.h"

#include <cmath>
#include <functional>
#include <set>

#include "sim/decoder_regs.h"
#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;
namespace dec = sim::decoder;

namespace {

constexpr uint32_t kW = 768, kH = 576;
const sim::Borders kDefaultBorders{32, 32, 16, 16};

struct Stats {
  double mean = 0, contrast = 0, saturation = 0, meanCr = 0;
};

// Over a 4:4:4 picture (Y, Cb, Cr, 0 per pixel): mean and standard deviation of Y, mean
// chroma magnitude, and the mean Cr of the left half (the whole picture's is neutral).
Stats measure(const std::vector<uint8_t>& picture) {
  Stats s;
  size_t n = picture.size() / 4;
  double sum = 0, sum2 = 0, sat = 0, cr = 0;
  for (size_t i = 0; i < n; ++i) {
    double y = picture[4 * i], u = picture[4 * i + 1] - 128.0, v = picture[4 * i + 2] - 128.0;
    sum += y, sum2 += y * y, sat += std::hypot(u, v);
    if (i % kW < kW / 2) cr += picture[4 * i + 2];
  }
  s.mean = sum / n;
  s.contrast = std::sqrt(sum2 / n - s.mean * s.mean);
  s.saturation = sat / n;
  s.meanCr = 2 * cr / n;
  return s;
}

// Raw rows are the two fields; back to picture order.
std::vector<uint8_t> pictureOrder(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> picture(frame.size());
  const size_t stride = frame.size() / kH;
  for (uint32_t raw = 0; raw < kH; ++raw) {
    uint32_t y = raw < kH / 2 ? 2 * raw : 2 * (raw - kH / 2) + 1;
    std::memcpy(picture.data() + y * stride, frame.data() + raw * stride, stride);
  }
  return picture;
}

// A 4:4:4 kW x kH picture in picture row order.
std::vector<uint8_t> render(const sim::DecoderView& view, uint32_t counter = 0x12345678) {
  sim::FrameGeometry g{sim::RawFormat::YCrCb444, false, kW, kH};
  std::vector<uint8_t> frame(sim::frameBytes(g));
  sim::Picture p;
  p.configure(g, kDefaultBorders, view);
  p.render(frame.data(), counter);
  return pictureOrder(frame);
}

enum Change { Same, Up, Down, Zero, Moved };

void expectChange(const char* what, double before, double after, Change c, const std::string& name) {
  SCOPED_TRACE(name + ": " + what + " " + std::to_string(before) + " -> " + std::to_string(after));
  switch (c) {
    case Same:
      EXPECT_NEAR(after, before, 1.0);
      break;
    case Up:
      EXPECT_GT(after, before + 2);
      break;
    case Down:
      EXPECT_LT(after, before - 2);
      break;
    case Zero:
      EXPECT_LT(after, 0.5);
      break;
    case Moved:
      EXPECT_GT(std::abs(after - before), 2);
      break;
  }
}

// Fault: a control that changes its register but not the picture, or one that leaks into
// another property (brightness changing the colour, saturation changing the luma).
TEST(PictureControls, EachControlChangesWhatItControls) {
  struct Case {
    const char* name;
    std::function<void(sim::DecoderView&)> set;
    Change mean, contrast, saturation, hue;
  };
  const Case cases[] = {
      {"brightness 148", [](auto& v) { v.brightness = 148; }, Up, Same, Same, Same},
      {"brightness 112", [](auto& v) { v.brightness = 112; }, Down, Same, Same, Same},
      {"contrast 102", [](auto& v) { v.contrast = 102; }, Up, Up, Same, Same},
      {"contrast 34", [](auto& v) { v.contrast = 34; }, Down, Down, Same, Same},
      {"saturation 96", [](auto& v) { v.saturation = 96; }, Same, Same, Up, Same},
      {"saturation 32", [](auto& v) { v.saturation = 32; }, Same, Same, Down, Same},
      {"saturation 0", [](auto& v) { v.saturation = 0; }, Same, Same, Zero, Same},
      {"hue 64", [](auto& v) { v.hue = 64; }, Same, Same, Same, Moved},
      {"hue -64", [](auto& v) { v.hue = -64; }, Same, Same, Same, Moved},
      {"colour killer 4", [](auto& v) { v.colourKiller = 4; }, Same, Same, Same, Same},
      {"colour killer 8", [](auto& v) { v.colourKiller = 8; }, Same, Same, Zero, Same},
      {"gain 384", [](auto& v) { v.gain = 384; }, Up, Up, Up, Same},
      {"gain 128", [](auto& v) { v.gain = 128; }, Down, Down, Down, Same},
      {"gain 384, automatic", [](auto& v) { v.gain = 384, v.autoGain = true; }, Same, Same, Same, Same},
  };
  const Stats neutral = measure(render({}));
  for (const Case& c : cases) {
    sim::DecoderView v;
    c.set(v);
    Stats s = measure(render(v));
    expectChange("mean", neutral.mean, s.mean, c.mean, c.name);
    expectChange("contrast", neutral.contrast, s.contrast, c.contrast, c.name);
    expectChange("saturation", neutral.saturation, s.saturation, c.saturation, c.name);
    // Mean Cr stands for the hue: a rotation moves it, the magnitude stays.
    if (c.saturation == Same) expectChange("mean Cr", neutral.meanCr, s.meanCr, c.hue, c.name);
  }
}

// Fault: neutral controls that round the colours (every existing consumer of the picture
// compares exact 100 % values), or a formula off its documented values.
TEST(PictureControls, NeutralKeepsTheExactColoursAndFormulasHoldOnOneColour) {
  sim::DecoderView neutral;
  for (const auto& c : sim::kSceneColours) EXPECT_EQ(sim::applyControls(c, neutral), c);
  const sim::PictureColour grey = sim::kSceneColours[8];  // Y 126
  sim::DecoderView v;
  v.brightness = 138;
  EXPECT_EQ(sim::applyControls(grey, v).y, 136);
  EXPECT_EQ(sim::applyControls(grey, v).r, 140);  // 128 + 1.164 * 10
  v = {};
  v.contrast = 34;  // half: 16 + 110 / 2
  EXPECT_EQ(sim::applyControls(grey, v).y, 71);
  v = {};
  v.gain = 128, v.contrast = 136 - 256;  // negative contrast inverts the luma around black
  EXPECT_EQ(sim::applyControls(grey, v).y, 1);
  const sim::PictureColour red = sim::kSceneColours[6];  // Cr 240, Cb 90
  v = {};
  v.hue = 128 - 256;  // half a turn: the opposite chroma
  sim::PictureColour turned = sim::applyControls(red, v);
  EXPECT_EQ(turned.cr, 16);
  EXPECT_EQ(turned.cb, 166);
  EXPECT_EQ(turned.y, red.y);
}

// Fault: the borders drawn wherever the window is, so a crop to the proposed window keeps them.
TEST(PictureWindow, CropToTheProposedWindowRemovesTheBorders) {
  auto borders = [](const std::vector<uint8_t>& f) {
    auto dark = [&](uint32_t x, uint32_t y) { return f[4 * (y * kW + x)] <= 16; };
    sim::Borders b;
    const uint32_t midRow = kH / 4, midColumn = kW / 2 + 3;
    while (b.left < kW && dark(b.left, midRow)) ++b.left;
    while (b.right < kW && dark(kW - 1 - b.right, midRow)) ++b.right;
    while (b.top < kH && dark(midColumn, b.top)) ++b.top;
    while (b.bottom < kH && dark(midColumn, kH - 1 - b.bottom)) ++b.bottom;
    return b;
  };
  sim::Borders full = borders(render({}));
  EXPECT_EQ(full.left, 32u);
  EXPECT_EQ(full.right, 32u);
  EXPECT_EQ(full.top, 16u);
  EXPECT_EQ(full.bottom, 16u);
  // The window that automatic cropping computes for these borders: columns 32..735 and rows
  // 16..559 of the 768 x 576 probe, in samples of the 704-sample line.
  sim::DecoderView crop;
  crop.xOffset = 28, crop.xActive = 646, crop.yOffset = 16, crop.yActive = 544;
  sim::Borders cropped = borders(render(crop));
  EXPECT_LE(cropped.left, 2u);  // the offset is rounded down to an even sample
  EXPECT_EQ(cropped.right, 0u);
  EXPECT_EQ(cropped.top, 0u);
  EXPECT_EQ(cropped.bottom, 0u);
  // A window of the left half scaled to the whole frame: four bars, each twice as wide.
  sim::DecoderView half;
  half.xOffset = 0, half.xActive = 352;
  auto f = render(half);
  const uint32_t row = kH / 4;
  EXPECT_EQ(f[4 * (row * kW + kW - 1)], sim::kSceneColours[4].y) << "green, the fourth bar, at the right";
  EXPECT_EQ(f[4 * (row * kW + 63)], 16) << "the border, twice as wide";
  EXPECT_EQ(f[4 * (row * kW + 64)], sim::kSceneColours[1].y);
}

// Fault: an input switch that leaves the picture as it was.
TEST(PictureInputs, EachInputSelectionShowsItsOwnBars) {
  std::set<std::vector<uint32_t>> seen;
  for (uint8_t s = 0; s < 16; ++s) {
    std::vector<uint32_t> bars;
    for (uint32_t k = 0; k < 8; ++k) bars.push_back(sim::barColourIndex(k, s));
    EXPECT_EQ(std::set<uint32_t>(bars.begin(), bars.end()).size(), 8u) << "input " << int(s);
    EXPECT_TRUE(seen.insert(bars).second) << "input " << int(s) << " repeats another input's picture";
  }
  EXPECT_EQ(sim::barColourIndex(0, 0), 1u);  // input 0: white first, as without a decoder
  EXPECT_EQ(sim::barColourIndex(7, 0), 8u);
}

// Through the driver: what the SDK writes over I2C reaches the snapped picture.
class DecoderPicture : public SimTest {
 protected:
  std::string config() override {
    return R"({"boards": [{"family": "lumora", "slot": 1,
      "video": {"frameIntervalUs": 0, "noSignalInputs": [3]}}]})";
  }
  void SetUp() override {
    SimTest::SetUp();
    card_ = std::make_unique<LumoraCard>(open(0));
  }
  void writeI2c(uint8_t reg, uint8_t value) {
    auto in = card_->header(sizeof(WriteI2cIn));
    in[5] = reg, in[6] = value;
    uint32_t result = 1;
    ioctl(card_->h, LUMORACTL_WRITE_I2C, in.data(), DWORD(in.size()), &result, 4);
    ASSERT_EQ(result, 0u);
  }
  uint8_t readI2c(uint8_t reg) {
    auto in = card_->header(sizeof(ReadI2cIn));
    in[5] = reg;
    ReadI2cOut out{};
    ioctl(card_->h, LUMORACTL_READ_I2C, in.data(), DWORD(in.size()), &out, sizeof out);
    return out.value;
  }
  // One 4:4:4 snap of kW x kH.
  std::vector<uint8_t> snap() {
    auto in = card_->header(sizeof(PrepareGrabbingIn));
    in[5] = 1;  // 4:4:4
    uint32_t geometry[2] = {kW, kH};
    std::memcpy(in.data() + 7, geometry, 8);
    FrameSizeOut out{};
    ioctl(card_->h, LUMORACTL_DMA_PREPARE_GRABBING, in.data(), DWORD(in.size()), &out, sizeof out);
    EXPECT_EQ(out.result, 0u);
    std::vector<uint8_t> frame(out.frameSize);
    Reply r = ioctl(card_->h, BRIXCTL_DMA_SNAP_IMAGE, nullptr, 0, frame.data(), DWORD(frame.size()));
    EXPECT_EQ(r.error, 0u);
    return pictureOrder(frame);
  }
  // The frame number the last snap carried in its counter band.
  uint32_t lastCounter() { return uint32_t(sim::board(0).frameCounter() - 1); }
  std::unique_ptr<LumoraCard> card_;
};

TEST_F(DecoderPicture, RegistersWrittenOverI2cShapeTheSnappedPicture) {
  const auto neutral = snap();
  EXPECT_EQ(neutral, render({}, lastCounter()));
  writeI2c(dec::REG_BRIGHTNESS, 160);
  writeI2c(dec::REG_SATURATION, 0);
  Stats s = measure(snap());
  EXPECT_GT(s.mean, measure(neutral).mean + 20);
  EXPECT_LT(s.saturation, 0.5);
  // Window registers as the SDK's size setup writes them: x 28 + 646, y offset 16 (8 + 21
  // field lines), 544 active (272 field lines).
  writeI2c(dec::REG_BRIGHTNESS, 128);
  writeI2c(dec::REG_SATURATION, 64);
  writeI2c(dec::REG_X_OFFSET, 28);
  writeI2c(dec::REG_X_ACTIVE, 646 & 0xFF);
  writeI2c(dec::REG_X_ACTIVE + 1, 646 >> 8);
  writeI2c(dec::REG_Y_OFFSET, 8 + 21);
  writeI2c(dec::REG_Y_ACTIVE, 544 / 2 & 0xFF);
  writeI2c(dec::REG_Y_ACTIVE + 1, (544 / 2) >> 8);
  sim::DecoderView crop;
  crop.xOffset = 28, crop.xActive = 646, crop.yOffset = 16, crop.yActive = 544;
  const auto cropped = snap();
  EXPECT_EQ(cropped, render(crop, lastCounter()));
}

TEST_F(DecoderPicture, InputSwitchChangesThePictureAndAnInputCanHaveNoSignal) {
  const auto input0 = snap();
  writeI2c(dec::REG_INPUT, 0xC1);
  const auto input1 = snap();
  EXPECT_NE(input1, input0);
  sim::DecoderView v;
  v.inputSelect = 1;
  EXPECT_EQ(input1, render(v, lastCounter()));
  EXPECT_EQ(readI2c(dec::REG_STATUS) & dec::kStatusNoSignal, 0);
  // Input 3 is configured without a signal: black frames, and the status says so.
  writeI2c(dec::REG_INPUT, 0xC3);
  EXPECT_NE(readI2c(dec::REG_STATUS) & dec::kStatusNoSignal, 0);
  EXPECT_EQ(readI2c(dec::REG_STANDARD), dec::kStandardNone);
  Stats s = measure(snap());
  EXPECT_EQ(s.mean, 16);
  EXPECT_EQ(s.contrast, 0);
  sim::board(0).setNoSignalInputs(0);
  EXPECT_GT(measure(snap()).contrast, 10);
}

}  // namespace
