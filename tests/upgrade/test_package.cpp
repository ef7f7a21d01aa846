// SPDX-License-Identifier: LGPL-2.1-or-later
// The firmware package: item checks, revision and edition reads, decompression limits, and
// the package the build carries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Package.h"
#include "PackageFile.h"
#include "package_fixture.h"

namespace upv::test {
namespace {

// Pairs raw UTF-16LE item bytes with the text they must read as. Sizes are in bytes, two to a
// unit, so the expected length is the byte count halved and rounded down.
struct RevisionCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::u16string expected;
};

// Catches an off-by-one in the unit count and reads past an odd trailing byte.
TEST(PackageRevision, CopiesSizeOverTwoUnits) {
  // Three bytes 31 00 32 hold 3 / 2 = 1 whole unit, 0x0031, which is "1"; the trailing 0x32 is
  // dropped. A single byte holds no unit and gives the same empty text as an empty item.
  std::vector<RevisionCase> cases = {
      {"fourteen bytes", utf16le(u"0.1.0.8"), u"0.1.0.8"},
      {"empty", {}, u""},
      {"one byte", {0x30}, u""},
      {"odd trailing byte", {0x31, 0x00, 0x32}, u"1"},
  };
  for (const auto& c : cases) EXPECT_EQ(readRevisionText(c.bytes), c.expected) << c.name;
}

// Catches a flag test other than "first unit is not '0'".
TEST(PackageEdition, AnyUnitOtherThanZeroIsFlat) {
  EXPECT_FALSE(isFlatEditionFlag(utf16le(u"0")));
  EXPECT_TRUE(isFlatEditionFlag(utf16le(u"1")));
  EXPECT_TRUE(isFlatEditionFlag(utf16le(u"x")));
  // The text here is "01". Its second unit alone would read as flat, so a test that scans the
  // whole item fails on this line.
  EXPECT_FALSE(isFlatEditionFlag(utf16le(u"0\u0031")));  // only the first unit counts
}

// Catches a package with a hole reaching the board, and a revision overflowing its buffer.
TEST(PackageItemsCheck, NamesTheMissingOrOversizedItem) {
  // Each copy departs from the sound package in one respect, so the expected error can come only
  // from that change.
  TestPackage ok = samplePackage();
  EXPECT_EQ(checkPackageItems(ok.items()), PackageError::None);
  TestPackage noImage = ok, noRevision = ok, noEdition = ok, shortEdition = ok, longRevision = ok,
              maxRevision = ok;
  noImage.hasImage = false;
  noRevision.hasRevision = false;
  noEdition.hasEdition = false;
  // One byte is less than a UTF-16 unit, so an edition item that is present but too short counts
  // as missing.
  shortEdition.edition = {0x30};
  // The limit lies between 259 units (518 bytes, accepted below) and 260 units (520 bytes,
  // refused). Both sides are tested so that a shift by one in either direction shows.
  longRevision.revision = utf16le(std::u16string(260, u'9'));
  maxRevision.revision = utf16le(std::u16string(259, u'9'));
  EXPECT_EQ(checkPackageItems(noImage.items()), PackageError::ImageMissing);
  EXPECT_EQ(checkPackageItems(noRevision.items()), PackageError::RevisionMissing);
  EXPECT_EQ(checkPackageItems(noEdition.items()), PackageError::EditionMissing);
  EXPECT_EQ(checkPackageItems(shortEdition.items()), PackageError::EditionMissing);
  EXPECT_EQ(checkPackageItems(longRevision.items()), PackageError::RevisionTooLong);
  EXPECT_EQ(checkPackageItems(maxRevision.items()), PackageError::None);
}

TEST(PackageImage, DecompressesToTheDeclaredSize) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(decompressImage(samplePackage().image, out));
  EXPECT_EQ(out, sampleImage());
}

// Each case is a damaged package that must be refused, leaving no image behind.
TEST(PackageImage, RefusesDamagedStreams) {
  const std::vector<uint8_t> payload = sampleImage();
  std::vector<uint8_t> cut = packImage(payload, 8u << 20);
  // Halving the packed bytes keeps the size word at the front, so the declared size still looks
  // right and only the early end of the stream gives the damage away.
  cut.resize(cut.size() / 2);
  std::vector<uint8_t> corrupt = packImage(payload, 8u << 20);
  // The middle byte lies well past the size word and the zlib header, so the refusal has to come
  // from inflating the data, not from a look at the first bytes.
  corrupt[corrupt.size() / 2] ^= 0x55;
  // The two size mismatches are 8 bytes off in either direction: one stream has output left over,
  // the other runs dry. The 1024-byte case declares its true size, so only the lower limit can
  // refuse it, and 0xFFFFFFFF must be stopped by the upper limit.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"declared smaller than the stream yields", packImage(payload, (8u << 20) - 8)},
      {"stream cut short", cut},
      {"corrupt stream", corrupt},
      {"stream yields fewer bytes than declared", packImage(payload, (8u << 20) + 8)},
      {"declared below 4 MiB", packImage(std::vector<uint8_t>(1024, 1), 1024)},
      {"declared above 64 MiB", packImage(payload, 0xFFFFFFFFu)},
      {"no size word", {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    // The output starts with three bytes in it, so the emptiness check proves that a refusal
    // clears the vector and does not merely leave it untouched.
    std::vector<uint8_t> out(3, 1);
    EXPECT_FALSE(decompressImage(c.bytes, out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

// A file that cannot be opened yields an empty vector, not an error, so callers notice it through
// their own size or content checks.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads a little-endian word: 00 00 80 00 gives 0x00800000, which is 8 MiB. The top byte is
// widened to unsigned before the shift because a uint8_t promotes to int, where 0x80 or more
// shifted by 24 would reach the sign bit. There is no bounds check, so offset + 3 must lie inside
// the vector.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (uint32_t{bytes[offset + 3]} << 24);
}

// The items the build embeds: the documented image shape and its valid-image header.
TEST(BuiltPackage, HoldsTheDocumentedImage) {
  std::vector<uint8_t> packed = readFile(UPVANTIS_PACKAGE_DIR "/image.bin");
  // Fatal on failure because the next lines index the size word and the two zlib header bytes, six
  // bytes in all; more than six means some stream follows them.
  ASSERT_GT(packed.size(), 6u);
  EXPECT_EQ(u32At(packed, 0), 8u << 20);
  // 0x78 0x9C is the usual zlib header for a 32 KiB window at the default compression level.
  EXPECT_EQ(packed[4], 0x78);
  EXPECT_EQ(packed[5], 0x9C);
  EXPECT_EQ(readFile(UPVANTIS_PACKAGE_DIR "/revision.bin"), utf16le(u"0.1.0.8"));
  EXPECT_EQ(readFile(UPVANTIS_PACKAGE_DIR "/edition.bin"), utf16le(u"0"));

  std::vector<uint8_t> image;
  ASSERT_TRUE(decompressImage(packed, image));
  for (int i = 0; i < 32; ++i) ASSERT_EQ(image[i], 0xFF) << i;
  // Walks back over the erased 0xFF fill to the last byte that carries content, which must be the
  // 0xA5 checked below.
  size_t last = image.size() - 1;
  while (image[last] == 0xFF) --last;
  EXPECT_EQ(last, 1191728u);
  EXPECT_EQ(image[last], 0xA5);
  EXPECT_EQ(std::string(image.begin() + 0x20, image.begin() + 0x28), "KRDLAPP1");
  EXPECT_EQ(u32At(image, 0x28), 0x00010008u);
  EXPECT_EQ(u32At(image, 0x2C), 10u);
  EXPECT_EQ(u32At(image, 0x30), 0u);
  uint32_t crcOffset = u32At(image, 0x34);
  // The CRC word takes bytes 1191724 to 1191727, so the final 0xA5 follows it directly.
  EXPECT_EQ(crcOffset + 4, 1191728u);
  // The CRC starts after the 32 blank bytes and stops before its own word: 1191724 - 32 = 1191692
  // bytes.
  EXPECT_EQ(u32At(image, crcOffset), uint32_t(crc32(0, image.data() + 0x20, crcOffset - 0x20)));
}

// A folder of this test process: other trees may run the same test at the same time.
std::string packerDir() {
  // The path ends in a slash so that callers can append file names directly. Creating a folder
  // that already exists is no error, which lets runPacker call this again on every run.
  std::string dir = testing::TempDir() + "upvantis-packer-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  return dir;
}

// Returns the raw status of std::system, which callers compare only with 0. The arguments pass
// through the shell, which splits them at spaces. Error output is dropped because most runs here
// are meant to be refused.
int runPacker(const std::string& args) {
  std::string command =
      std::string(UPVANTIS_FWPACK) + " " + args + " --out-dir " + packerDir() + "pk 2>/dev/null";
  return std::system(command.c_str());
}

// The image is taken by value, so the flipped bit stays out of the caller's copy. Offset 0 means
// no flip, so the first byte cannot be the one changed. The temporary stream closes at the end of
// its statement, so the file is complete before the packer opens it.
void writeImage(const std::string& path, std::vector<uint8_t> image, size_t flipOffset = 0) {
  if (flipOffset != 0) image[flipOffset] ^= 0x01;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// The packer must fail the build rather than carry a package the card would not start or
// would start as other firmware than the package names.
TEST(Packer, RefusesWhatTheCardWouldNotRunAsThePackagedFirmware) {
  const std::string dir = packerDir();
  writeImage(dir + "regular.rpd", sampleImage(false));
  writeImage(dir + "flat.rpd", sampleImage(true));
  writeImage(dir + "crc.rpd", sampleImage(false), 0x1000);  // one body bit: the check value fails
  writeImage(dir + "marker.rpd", sampleImage(false), (4u << 20) - 1);
  // One byte short of 4 MiB, while the erased file below has exactly 4 MiB: the first must fail on
  // size, the second can fail only on content.
  std::ofstream(dir + "small.rpd", std::ios::binary) << std::string((4u << 20) - 1, '\xFF');
  std::ofstream(dir + "erased.rpd", std::ios::binary) << std::string(4u << 20, '\xFF');
  struct Case {
    const char* name;
    std::string args;
    bool accepted;
  } cases[] = {
      {"valid regular", "--image " + dir + "regular.rpd --revision 0.1.0.8 --edition regular", true},
      {"valid flat", "--image " + dir + "flat.rpd --revision 0.1.0.8 --edition flat", true},
      {"below 4 MiB", "--image " + dir + "small.rpd --revision 0.1.0.8 --edition regular", false},
      {"erased image", "--image " + dir + "erased.rpd --revision 0.1.0.8 --edition regular", false},
      {"check value wrong", "--image " + dir + "crc.rpd --revision 0.1.0.8 --edition regular", false},
      {"end marker gone", "--image " + dir + "marker.rpd --revision 0.1.0.8 --edition regular", false},
      {"other revision", "--image " + dir + "regular.rpd --revision 0.1.0.9 --edition regular", false},
      {"revision not dotted", "--image " + dir + "regular.rpd --revision 0.1.0.08 --edition regular", false},
      {"revision too long",
       "--image " + dir + "regular.rpd --revision " + std::string(260, '9') + " --edition regular", false},
      {"image for the other edition", "--image " + dir + "flat.rpd --revision 0.1.0.8 --edition regular",
       false},
      {"unknown edition", "--image " + dir + "regular.rpd --revision 0.1.0.8 --edition round", false},
  };
  for (const Case& c : cases) {
    // Clears the output of the case before, or an image.bin left by an accepted run would be taken
    // for output of a refused one.
    std::filesystem::remove_all(dir + "pk");
    EXPECT_EQ(runPacker(c.args) == 0, c.accepted) << c.name;
    EXPECT_EQ(std::filesystem::exists(dir + "pk/image.bin"), c.accepted) << c.name;
  }
  // The last case in the loop was refused and left no package, so the flat one is built again to
  // look at its edition item.
  ASSERT_EQ(runPacker("--image " + dir + "flat.rpd --revision 0.1.0.8 --edition flat"), 0);
  EXPECT_EQ(readFile(dir + "pk/edition.bin"), utf16le(u"1"));
  std::filesystem::remove_all(dir);
}

// --info gives every file a verdict on standard output, a container it cannot read included.
TEST(Packer, InfoGivesEveryFileAVerdict) {
  const std::string dir = packerDir();
  writeImage(dir + "regular.rpd", sampleImage(false));
  ASSERT_EQ(std::system((std::string(UPVANTIS_FWPACK) + " --image " + dir + "regular.rpd --revision 0.1.0.8" +
                         " --edition regular --package " + dir + "good.kfw >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::vector<uint8_t> bytes = readFile(dir + "good.kfw");
  const std::string good(bytes.begin(), bytes.end());
  std::string flipped = good, cut = good.substr(0, good.size() / 2);
  // Flips one bit halfway in, far from the container's start, so the file still looks like a
  // package and only its content is wrong.
  flipped[flipped.size() / 2] ^= 0x10;
  std::ofstream(dir + "flipped.kfw", std::ios::binary) << flipped;
  std::ofstream(dir + "cut.kfw", std::ios::binary) << cut;
  std::ofstream(dir + "foreign.kfw", std::ios::binary) << "a text file, not a package\n";
  // The verdict is searched for anywhere in the output. The two damaged files may give any reason
  // after "no: ", while the foreign one must be named as not a package.
  const struct {
    const char* file;
    int status;
    const char* verdict;
  } cases[] = {{"good.kfw", 0, "Valid: yes\n"},
               {"flipped.kfw", 1, "Valid: no: "},
               {"cut.kfw", 1, "Valid: no: "},
               {"foreign.kfw", 1, "Valid: no: not a firmware package"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Only standard output is captured, so a verdict printed as an error would count as absent.
    FILE* out =
        popen((std::string(UPVANTIS_FWPACK) + " --info " + dir + c.file + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    // The output is read to its end first, so the packer can finish writing. pclose then returns a
    // wait status, from which WEXITSTATUS takes the exit code.
    const int status = pclose(out);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << text;
    EXPECT_NE(text.find(c.verdict), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace upv::test

namespace upv::test {
namespace {

// Gives each test one container file, named after the process so that parallel runs do not
// collide. Tests build bytes with encode, may damage and reseal them, and write them over the
// previous content; removing a file that was never written is harmless.
class PackageFileTest : public testing::Test {
 protected:
  std::string path_ = testing::TempDir() + "package-file-" + std::to_string(getpid()) + ".kfw";
  void TearDown() override { std::filesystem::remove(path_); }
  void write(const std::vector<uint8_t>& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static std::vector<uint8_t> encode(const TestPackage& p) {
    return encodePackageFile(p.image, p.revision, p.edition);
  }
  // Puts a fresh check value at the end, so a change reaches the checks behind it.
  static void reseal(std::vector<uint8_t>& bytes) {
    // The check value is a CRC-32 over everything but the last four bytes, stored low byte first.
    // The vector must hold at least those four bytes.
    uint32_t value = uint32_t(crc32(0, bytes.data(), uInt(bytes.size() - 4)));
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = uint8_t(value >> (8 * i));
  }
};

// What the packer writes reads back into the same three items, and the package is sound.
TEST_F(PackageFileTest, RoundTripGivesTheItems) {
  TestPackage package = samplePackage();
  write(encode(package));
  PackageFile file;
  ASSERT_EQ(readPackageFile(path_, file).problem, "");
  // With both ends given, std::equal compares lengths too, so an image cut short cannot pass as a
  // matching prefix.
  EXPECT_TRUE(std::equal(file.items.image->begin(), file.items.image->end(), package.image.begin(),
                         package.image.end()));
  EXPECT_EQ(readRevisionText(*file.items.revision), u"0.1.0.8");
  EXPECT_EQ(packageProblem(file.items), "");
}

TEST_F(PackageFileTest, DamagedOrForeignContainersAreRefused) {
  std::vector<uint8_t> good = encode(samplePackage());
  // Foreign stands for a wrong or absent magic and for a later version; Damaged for a container
  // that starts correctly but does not hold together. The last three cases reseal, because
  // otherwise the check value would explain the refusal and the version, item order and size
  // checks would go untested.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    PackageFileError error;
  } cases[] = {
      {"other magic", [](auto& b) { b[0] = 'X'; }, PackageFileError::Foreign},
      {"empty", [](auto& b) { b.clear(); }, PackageFileError::Foreign},
      {"cut in the header", [](auto& b) { b.erase(b.begin() + 20, b.end()); }, PackageFileError::Damaged},
      {"cut in the items", [](auto& b) { b.erase(b.end() - 100, b.end()); }, PackageFileError::Damaged},
      {"one bit flipped", [](auto& b) { b[b.size() / 2] ^= 0x10; }, PackageFileError::Damaged},
      {"later version",
       [](auto& b) {
         b[8] = 2;
         reseal(b);
       },
       PackageFileError::Foreign},
      {"items swapped",
       [](auto& b) {
         // Exchanges two bytes between header positions 8 apart, leaving the item contents where
         // they are, so only the order stated in the header is wrong.
         std::swap(b[16], b[24]);
         std::swap(b[17], b[25]);
         reseal(b);
       },
       PackageFileError::Damaged},
      {"size larger than the file",
       [](auto& b) {
         b[28] += 1;
         reseal(b);
       },
       PackageFileError::Damaged},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    write(bytes);
    // A new object for each case, so the check for an absent image cannot be affected by an
    // earlier read.
    PackageFile file;
    EXPECT_EQ(readPackageFile(path_, file).error, c.error) << c.name;
    EXPECT_FALSE(file.items.image) << c.name;
  }
  PackageFile file;
  // A directory exists but cannot be read as a file, which must be told apart from an empty file,
  // reported as Foreign above.
  EXPECT_EQ(readPackageFile(testing::TempDir(), file).error, PackageFileError::Unreadable);
}

// A sound container can still carry an image the card would not start as the package's firmware.
TEST(PackageProblem, ImageIsCheckedAgainstItsRevisionAndEdition) {
  TestPackage regular = samplePackage();
  TestPackage badStream = regular;
  badStream.image[badStream.image.size() / 2] ^= 0xFF;
  TestPackage otherRevision = regular;
  otherRevision.revision = utf16le(u"0.1.0.9");
  TestPackage otherEdition = regular;
  otherEdition.edition = utf16le(u"1");
  // The reverse of the case before: here the image is flat and the item says regular, so a check
  // that works in only one direction fails.
  TestPackage flatImageAsRegular = samplePackage(true);
  flatImageAsRegular.edition = utf16le(u"0");
  std::vector<uint8_t> body = sampleImage();
  body[0x100] ^= 1;  // CRC no longer matches
  TestPackage badCrc = regular;
  // Packing the altered body again gives an intact stream of the right size, so only the CRC
  // inside the image can reveal the changed bit.
  badCrc.image = packImage(body, uint32_t(body.size()));
  struct Case {
    const char* name;
    // A reference, so the packages above must outlive the array.
    const TestPackage& package;
    bool sound;
  } cases[] = {{"sound", regular, true},
               {"damaged stream", badStream, false},
               {"other revision", otherRevision, false},
               {"other edition", otherEdition, false},
               {"flat image", flatImageAsRegular, false},
               {"image CRC", badCrc, false}};
  // Only whether a problem is reported is compared; the wording is left free.
  for (const Case& c : cases) EXPECT_EQ(packageProblem(c.package.items()).empty(), c.sound) << c.name;
}

}  // namespace
}  // namespace upv::test
