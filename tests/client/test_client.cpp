// SPDX-License-Identifier: LGPL-2.1-or-later
// The client layer against the simulated boards: the control table matches what the decoder
// takes, every failure has one wording, boards open by index and slot with the next step.
#include <gtest/gtest.h>

#include <string>

#include "kordal/client.h"

namespace kc = kordal::client;

namespace {

// The configuration (two-boards.json) holds a Lumora card in slot 1 and a Pellix card in slot 3.
class ClientBoards : public ::testing::Test {};

// A board's index is its position in the list, counted from 0, while its slot is where the card
// sits. The card in slot 3 is therefore index 1, and the test checks that both ways of choosing a
// board agree on this.
TEST_F(ClientBoards, ListsAndOpensByIndexAndSlot) {
  const auto boards = kc::listBoards();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].slot, 1u);
  EXPECT_EQ(boards[0].family, KORDAL_FAMILY_LUMORA);
  EXPECT_EQ(boards[1].slot, 3u);
  EXPECT_EQ(boards[1].family, KORDAL_FAMILY_PELLIX);
  EXPECT_FALSE(boards[0].devicePath.empty());

  kc::Board bySlot(kc::Selector::atSlot(3), "kordal-ctl list");
  EXPECT_EQ(bySlot.entry().index, 1u);
  EXPECT_EQ(bySlot.family(), KORDAL_FAMILY_PELLIX);
  EXPECT_EQ(bySlot.name(), "board 1 (slot 3)");
  // An empty selector takes the first listed board, index 0, which here is the card in slot 1.
  kc::Board byIndex({}, "kordal-ctl list");
  EXPECT_EQ(byIndex.entry().slot, 1u);
}

TEST_F(ClientBoards, MissingBoardsNameTheNextStep) {
  const struct {
    kc::Selector selector;
    const char* message;
  } cases[] = {
      {kc::Selector::atIndex(5), "there is no board 5 (see 'kordal-ctl list')"},
      {kc::Selector::atSlot(7), "there is no board in slot 7 (see 'kordal-ctl list')"},
  };
  for (const auto& c : cases) {
    try {
      // The second argument is the command that the failure text points the user to. Opening has
      // to throw from this constructor, so the next line runs only when a missing board was
      // opened.
      kc::Board board(c.selector, "kordal-ctl list");
      ADD_FAILURE() << "opened " << c.message;
    } catch (const kc::NoBoardError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.code(), uint32_t(KORDAL_ERR_NO_DEVICE));
    }
  }
}

// Each end of every range is taken as it is, one past each end is refused before the decoder
// would keep only some of its bits, and the board keeps its value.
TEST_F(ClientBoards, ControlRangesAreWhatTheDecoderTakes) {
  // One slot for each family, so both boards are held to the same control table.
  for (uint32_t slot : {1u, 3u}) {
    kc::Board board(kc::Selector::atSlot(slot), "");
    for (const KORDAL_ControlInfo& c : kc::controls()) {
      SCOPED_TRACE(std::string(c.name) + " on slot " + std::to_string(slot));
      const auto control = KORDAL_Control(c.control);
      EXPECT_EQ(board.setControl(control, c.minimum), c.minimum);
      EXPECT_EQ(board.setControl(control, c.maximum), c.maximum);
      // Ending on the default gives the refusals below a known value to compare with: a refused
      // set must leave exactly this one in place.
      EXPECT_EQ(board.setControl(control, c.defaultValue), c.defaultValue);
      // The arithmetic is 64-bit so that one below the minimum cannot wrap. The low 32 bits of 1
      // << 40 are all zero, so a value cut to 32 bits before the range check would arrive as 0 and
      // pass wherever the range includes 0.
      for (int64_t outside : {int64_t(c.minimum) - 1, int64_t(c.maximum) + 1, int64_t(1) << 40}) {
        try {
          board.setControl(control, outside);
          ADD_FAILURE() << "took " << outside;
        } catch (const kc::RangeError& e) {
          EXPECT_EQ(std::string(e.what()),
                    std::string(c.name) + " must be from " + std::to_string(c.minimum) + " to " +
                        std::to_string(c.maximum) + " (got " + std::to_string(outside) + ")");
        }
        EXPECT_EQ(board.control(control), c.defaultValue);
      }
    }
  }
}

TEST_F(ClientBoards, DefaultsAreTheDefaultRecordsAndPowerOnValues) {
  CameraConfig d{};
  d.cbSize = sizeof d;
  ASSERT_EQ(KORDAL_DefaultConfig(&d), 0u);
  EXPECT_EQ(kc::controlInfo(KORDAL_CONTROL_BRIGHTNESS).defaultValue, d.brightness);
  EXPECT_EQ(kc::controlInfo(KORDAL_CONTROL_CONTRAST).defaultValue, d.contrast);
  EXPECT_EQ(kc::controlInfo(KORDAL_CONTROL_SATURATION).defaultValue, d.saturation);
  EXPECT_EQ(kc::controlInfo(KORDAL_CONTROL_HUE).defaultValue, d.hue);
  // A freshly opened board holds the decoder's power-on values for the others.
  kc::Board board({}, "");
  for (KORDAL_Control c : {KORDAL_CONTROL_COLOR_KILLER, KORDAL_CONTROL_GAIN_TYPE, KORDAL_CONTROL_GAIN_VALUE})
    EXPECT_EQ(board.control(c), kc::controlInfo(c).defaultValue) << kc::controlInfo(c).name;
}

TEST_F(ClientBoards, InputsOutsideTheBoardAreRefused) {
  kc::Board board({}, "");
  EXPECT_NO_THROW(board.setInput(1, 3));
  EXPECT_THROW(board.setInput(0, 4), kc::RangeError);
  // Channel 0 is valid, so this refusal and the next can only come from the first argument.
  EXPECT_THROW(board.setInput(2, 0), kc::RangeError);
  EXPECT_THROW(board.setInput(-1, 0), kc::RangeError);
  try {
    board.setInput(0, 99);
  } catch (const kc::RangeError& e) {
    EXPECT_STREQ(e.what(), "input channel must be from 0 to 3 (got 99)");
  }
}

}  // namespace

TEST(ClientWords, Failures) {
  const struct {
    // The system error refines the wording: with code 255, 1167 reports a removed card, another
    // nonzero value is appended to the general text, and 0 is left out.
    uint32_t code, systemError;
    const char* text;
  } cases[] = {
      {255, 1167, "the card was removed (SDK error 255, system error 1167)"},
      {255, 0, "a driver request failed (SDK error 255)"},
      {255, 4242, "a driver request failed (SDK error 255, system error 4242)"},
      {1, 0, "no frame-grabber board present (SDK error 1)"},
      {9, 0, "the frame failed (SDK error 9)"},
      {0xC0000010u, 0, "the driver returned status 0xC0000010 (SDK error 3221225488)"},
  };
  for (const auto& c : cases) EXPECT_EQ(kc::describe(c.code, c.systemError), c.text);
  try {
    kc::check(KORDAL_ERR_NOT_PREPARED, "snapping");
    ADD_FAILURE();
  } catch (const kc::Error& e) {
    EXPECT_STREQ(e.what(), "snapping failed: the board is not prepared for this acquisition (SDK error 6)");
    EXPECT_FALSE(e.removed());
  }
  // Removal is recognised from the codes, not from the message, which is just "x" here.
  EXPECT_TRUE(kc::Error("x", 255, 1167).removed());
}

TEST(ClientWords, NamesAndRevisions) {
  EXPECT_EQ(kc::standardName(0), "NTSC");
  EXPECT_EQ(kc::standardName(1), "PAL");
  EXPECT_EQ(kc::standardName(7), "standard 7");
  EXPECT_EQ(kc::signalTypeName(1), "S-Video");
  // One byte for each part, highest first: 00 01 00 0A reads 0.1.0.10.
  EXPECT_EQ(kc::revisionText(0x0001000Au), "0.1.0.10");
  EXPECT_EQ(kc::revisionText(0xFFFFFFFFu), "255.255.255.255");
  // The longest revision text has 15 characters and needs 16 bytes with its terminator. A 15-byte
  // buffer is refused even for revision 1, whose text would fit.
  char small[15];
  EXPECT_EQ(KORDAL_FormatRevision(1, small, sizeof small), uint32_t(KORDAL_ERR_NULL_ARG));
  EXPECT_STREQ(KORDAL_ImageKindName(15), "Factory");
  EXPECT_STREQ(KORDAL_ImageKindName(3), "Unknown");
  EXPECT_STREQ(KORDAL_EditionName(1), "flat");
  // Unlike an unknown image kind, an unknown edition yields a null pointer, so callers must test
  // for it before using the name.
  EXPECT_EQ(KORDAL_EditionName(2), nullptr);
  EXPECT_EQ(kc::controlNamed("color_killer"), KORDAL_CONTROL_COLOR_KILLER);
  EXPECT_EQ(kc::controlNamed("volume"), std::nullopt);
  KORDAL_ControlInfo info{};
  info.cbSize = sizeof info;
  // The size is right here, so the refusal comes from the control number, one past the last.
  // Below, control 0 is valid and the size is too small.
  EXPECT_EQ(KORDAL_GetControlInfo(KORDAL_CONTROL_COUNT, &info), uint32_t(KORDAL_ERR_NULL_ARG));
  info.cbSize = 8;
  EXPECT_EQ(KORDAL_GetControlInfo(0, &info), uint32_t(KORDAL_ERR_NULL_ARG));
  // The last character is a surrogate pair, two UTF-16 units that must be joined into one
  // four-byte UTF-8 sequence.
  EXPECT_EQ(kc::narrow(reinterpret_cast<const uint16_t*>(u"slot \u00e9 \U0001F600")),
            "slot \xc3\xa9 \xf0\x9f\x98\x80");
}
