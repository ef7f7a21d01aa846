// SPDX-License-Identifier: LGPL-2.1-or-later
// Preparation and closing against a fake board: messages, welcome text, separator, and the
// handle given back on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "Texts.h"
#include "UpgradeContext.h"
#include "fake_board.h"
#include "fake_ui.h"
#include "package_fixture.h"

namespace upv::test {
namespace {

std::u16string welcome(const std::u16string& current, const std::u16string& name) {
  return u"Welcome to the Lumora (REGULAR  VERSION) Upvantis utility. This utility will upgrade the firmware "
         u"on "
         u"your Lumora card.\r\n\r\nCurrent firmware information:\r\nRevision: " +
         current + u"\r\nImage ID: " + name +
         u"\r\n\r\nNew firmware information:\r\nRevision: 0.1.0.8\r\nImage ID: Application\r\n\r\n";
}

// Lifecycle: open, probe, close; the ready state as the window shows it.
TEST(Prepare, ReadyShowsWelcomeSeparatorAndButtons) {
  FakeBoard board;
  FakeUi ui;
  TestPackage package = samplePackage();
  {
    UpgradeContext context(board, ui, package.items());
    ASSERT_EQ(context.prepare(), PrepareResult::Ready);
    std::u16string separator;
    for (int i = 0; i < 40; ++i) separator += u"- ";
    EXPECT_EQ(ui.measured, separator);
    EXPECT_EQ(ui.transcript, welcome(u"0.1.0.7", u"Application") + separator + u"\r\n");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.exitText, u"Abort");
    EXPECT_TRUE(ui.exitShown && ui.startShown);
    EXPECT_FALSE(ui.progressShown);
    EXPECT_EQ(ui.progressHigh, 100);
    EXPECT_EQ(context.image().size(), 8u << 20);
    EXPECT_EQ(board.enableCalls, 1);
    EXPECT_EQ(board.doneCalls, 0);
  }
  EXPECT_EQ(board.disableCalls, 1);
  EXPECT_EQ(board.doneCalls, 1);
}

// Catches a wrong byte order of the revision word and a wrong name table.
// A card chosen by its slot is named between the welcome text and the separator; a chosen slot
// that holds no Lumora card is reported as the front end says, not as a missing board.
TEST(Prepare, ChosenCardIsNamedAndAMissingOneExplained) {
  FakeBoard board;
  board.slotDescription = "Bay A";
  FakeUi ui;
  TestPackage package = samplePackage();
  {
    UpgradeContext context(board, ui, package.items());
    context.nameCard(true);
    ASSERT_EQ(context.prepare(), PrepareResult::Ready);
    EXPECT_EQ(ui.transcript.find(welcome(u"0.1.0.7", u"Application") + u"Card: slot 1, Bay A\r\n\r\n- - "),
              0u);
  }
  board.present = false;
  board.noBoardText = u"ERROR!!! There is no board in slot 3";
  FakeUi missing;
  UpgradeContext context(board, missing, package.items());
  EXPECT_EQ(context.prepare(), PrepareResult::NoBoard);
  ASSERT_EQ(missing.messages.size(), 1u);
  EXPECT_EQ(missing.messages[0].text, board.noBoardText);
}

TEST(Prepare, WelcomeNamesTheImageAndRevision) {
  struct Case {
    uint32_t imageId, revision;
    const char16_t* name;
    const char16_t* text;
  } cases[] = {{10, 0x00010008, u"Application", u"0.1.0.8"},
               {15, 0x01020304, u"Factory", u"1.2.3.4"},
               {3, 0xFF000A00, u"Unknown", u"255.0.10.0"}};
  for (const Case& c : cases) {
    FakeBoard board;
    FakeUi ui;
    ui.firstLineLength = 0;
    board.imageId = c.imageId;
    board.revision = c.revision;
    TestPackage package = samplePackage();
    UpgradeContext context(board, ui, package.items());
    ASSERT_EQ(context.prepare(), PrepareResult::Ready) << c.imageId;
    EXPECT_EQ(ui.transcript, welcome(c.text, c.name) + u"\r\n") << c.imageId;
  }
}

// Catches a separator that starts with a blank or drops the final "-" of an odd width.
TEST(Prepare, SeparatorFollowsTheFirstWrappedLine) {
  struct Case {
    int firstLine;
    size_t dashes;
    bool endsWithDash;
  } cases[] = {{41, 21, true}, {40, 20, false}, {1, 1, true}, {120, 40, false}};
  for (const Case& c : cases) {
    FakeBoard board;
    FakeUi ui;
    ui.firstLineLength = c.firstLine;
    TestPackage package = samplePackage();
    UpgradeContext context(board, ui, package.items());
    ASSERT_EQ(context.prepare(), PrepareResult::Ready);
    std::u16string expected;
    for (int i = 0; i < std::min(c.firstLine, 80); ++i) expected += i % 2 ? u' ' : u'-';
    EXPECT_TRUE(ui.transcript.ends_with(u"\r\n\r\n" + expected + u"\r\n")) << c.firstLine;
    EXPECT_EQ(std::count(expected.begin(), expected.end(), u'-'), long(c.dashes));
    EXPECT_EQ(expected.back() == u'-', c.endsWithDash);
  }
}

struct FailureCase {
  const char* name;
  std::function<void(FakeBoard&, TestPackage&)> setup;
  PrepareResult result;
  std::u16string message;
  bool boardOpened;
};

class PrepareFailure : public testing::TestWithParam<FailureCase> {};

// Every failure shows exactly one "ERROR" box, writes no flash, and the closing path gives
// back exactly the handle that was opened.
TEST_P(PrepareFailure, ShowsOneErrorAndClosesWhatWasOpened) {
  const FailureCase& c = GetParam();
  FakeBoard board;
  FakeUi ui;
  TestPackage package = samplePackage();
  c.setup(board, package);
  {
    UpgradeContext context(board, ui, package.items());
    EXPECT_EQ(context.prepare(), c.result);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.message);
    EXPECT_EQ(ui.messages[0].title, u"ERROR");
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::Error);
  }
  EXPECT_TRUE(board.eraseAddresses.empty());
  EXPECT_EQ(board.dataWrites, 0u);
  EXPECT_EQ(board.doneCalls, c.boardOpened ? 1 : 0);
  EXPECT_EQ(board.disableCalls, c.boardOpened ? 1 : 0);
}

std::vector<uint8_t> u16(const std::u16string& text) {
  return utf16le(text);
}

// The sample image with one bit inverted at `offset`, packed again.
std::vector<uint8_t> withFlippedBit(size_t offset) {
  std::vector<uint8_t> image = sampleImage();
  image[offset] ^= 0x01;
  return packImage(image, 8u << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareFailure,
    testing::Values(
        FailureCase{"NoBoard", [](FakeBoard& b, TestPackage&) { b.present = false; }, PrepareResult::NoBoard,
                    u"No Lumora Device present", false},
        FailureCase{"NoMemory",
                    [](FakeBoard& b, TestPackage&) {
                      b.present = false;
                      b.initError = 4;
                    },
                    PrepareResult::NoBoard, u"Not enough memory", false},
        FailureCase{"Unexplained",
                    [](FakeBoard& b, TestPackage&) {
                      b.present = false;
                      b.initError = 255;
                    },
                    PrepareResult::NoBoard, u"Error is not explained", false},
        FailureCase{"OtherInitError",
                    [](FakeBoard& b, TestPackage&) {
                      b.present = false;
                      b.initError = 2;
                    },
                    PrepareResult::NoBoard, u"Unknown error", false},
        FailureCase{"ImageIdFails", [](FakeBoard& b, TestPackage&) { b.imageIdResult = 7; },
                    PrepareResult::ImageIdFailed, u"ERROR!!! Can't get Firmware Image ID. Error code=7",
                    true},
        FailureCase{"CardVersionNotSupported", [](FakeBoard& b, TestPackage&) { b.cardVersionResult = 254; },
                    PrepareResult::CardVersionFailed,
                    u"ERROR!!! Can't get card version information. Error code=254", true},
        FailureCase{"FlatCardRegularPackage", [](FakeBoard& b, TestPackage&) { b.cardVersion |= 1ull << 32; },
                    PrepareResult::WrongEdition,
                    u"ERROR!!! This utility is for the regular version of Lumora", true},
        FailureCase{"RegularCardFlatPackage", [](FakeBoard&, TestPackage& p) { p.edition = u16(u"1"); },
                    PrepareResult::WrongEdition, u"ERROR!!! This utility is for the flat version of Lumora",
                    true},
        FailureCase{"DamagedImage", [](FakeBoard&, TestPackage& p) { p.image.resize(p.image.size() - 10); },
                    PrepareResult::PackageDamaged, u"Can not uncompress RPD data", true},
        // A stream that decompresses whole but holds an image the card would not start as
        // this package's firmware.
        FailureCase{"ImageCheckValueWrong",
                    [](FakeBoard&, TestPackage& p) { p.image = withFlippedBit(0x1000); },
                    PrepareResult::PackageDamaged, u"Can not uncompress RPD data", true},
        FailureCase{"ImageHeaderDamaged", [](FakeBoard&, TestPackage& p) { p.image = withFlippedBit(0x21); },
                    PrepareResult::PackageDamaged, u"Can not uncompress RPD data", true},
        FailureCase{"ImageRevisionDiffersFromText",
                    [](FakeBoard&, TestPackage& p) { p.revision = u16(u"0.1.0.9"); },
                    PrepareResult::PackageDamaged, u"Can not uncompress RPD data", true},
        FailureCase{"ImageForTheOtherEdition",
                    [](FakeBoard& b, TestPackage& p) {
                      b.cardVersion |= 1ull << 32;
                      p.edition = u16(u"1");  // the image inside stays the regular one
                    },
                    PrepareResult::PackageDamaged, u"Can not uncompress RPD data", true},
        FailureCase{"TooLargeDeclaredSize", [](FakeBoard&, TestPackage& p) { p.image[3] = 0x10; },
                    PrepareResult::PackageDamaged, u"Can not uncompress RPD data", true},
        FailureCase{"ImageMissing", [](FakeBoard&, TestPackage& p) { p.hasImage = false; },
                    PrepareResult::PackageMissing,
                    u"ERROR!!! The firmware package is incomplete: the firmware image is missing", false},
        FailureCase{"EditionMissing", [](FakeBoard&, TestPackage& p) { p.hasEdition = false; },
                    PrepareResult::PackageMissing,
                    u"ERROR!!! The firmware package is incomplete: the edition flag is missing", false},
        FailureCase{
            "RevisionTooLong",
            [](FakeBoard&, TestPackage& p) { p.revision = u16(std::u16string(300, u'1')); },
            PrepareResult::PackageDamaged,
            u"ERROR!!! The firmware package is damaged: the revision text is longer than 259 characters",
            false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A second upgrade of a card that one already holds is refused before it changes anything on
// the card (register access is the card's, shared by both); once the first is gone, the card
// can be had again.
TEST(Prepare, SecondUpgradeOfOneCardIsRefused) {
  FakeBoard board;
  FakeUi firstUi, secondUi;
  TestPackage package = samplePackage();
  auto first = std::make_unique<UpgradeContext>(board, firstUi, package.items());
  ASSERT_EQ(first->prepare(), PrepareResult::Ready);
  {
    UpgradeContext second(board, secondUi, package.items());
    EXPECT_EQ(second.prepare(), PrepareResult::CardInUse);
    ASSERT_EQ(secondUi.messages.size(), 1u);
    std::u16string text = secondUi.messages[0].text;
    EXPECT_TRUE(text.starts_with(u"ERROR!!! The Lumora card in slot 1 (" + board.path +
                                 u") is held by process " + widen(std::to_string(getpid()))))
        << std::string(text.begin(), text.end());
    EXPECT_EQ(second.board(), nullptr);
  }
  EXPECT_EQ(board.enableCalls, 1);
  EXPECT_EQ(board.disableCalls, 0);
  EXPECT_EQ(board.doneCalls, 1);  // the second context's handle, given back at once
  first.reset();
  UpgradeContext third(board, secondUi, package.items());
  EXPECT_EQ(third.prepare(), PrepareResult::Ready);
}

// Bits of register 8 other than bit 32 must not decide the edition.
TEST(Prepare, EditionIsBit32Only) {
  FakeBoard board;
  FakeUi ui;
  board.cardVersion = 0xFFFFFFFEFFFFFFFFull;
  TestPackage package = samplePackage();
  UpgradeContext context(board, ui, package.items());
  EXPECT_EQ(context.prepare(), PrepareResult::Ready);
}

}  // namespace
}  // namespace upv::test
