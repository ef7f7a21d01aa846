// SPDX-License-Identifier: LGPL-2.1-or-later
// Packer: turns a raw image, a revision and an edition into the three package items (for the
// build) or into one package file (for upvantis-cli --package), and describes a package file.
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "ImageLayout.h"
#include "PackageFile.h"
#include "SafeFile.h"
#include "kordal/card_lock.h"
#include "kordal_version.h"
#include "platform/text.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  if (std::string error = upv::writeFileSafely(path.string(), bytes, true); !error.empty()) {
    std::cerr << "fwpack: " << error << "\n";
    return false;
  }
  return true;
}

// Writes the low byte of each unit first, with no byte-order mark or terminator: "1" becomes 31
// 00.
std::vector<uint8_t> utf16le(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool toUtf16(const std::string& text, std::u16string& out) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    // The high bits of the lead byte tell how many continuation bytes follow. For 0xE2, c >> 4 is
    // 14, so two follow; a stray continuation byte such as 0x82 matches no case and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // i + extra is the index of the sequence's last byte, so a text that ends inside a character
    // is refused before the loop below could read past the end.
    if (extra < 0 || i + extra >= text.size()) return false;
    // The mask keeps the lead byte's payload bits, 0x0F for a three-byte sequence. E2 82 AC starts
    // with 2, becomes 0x82 after the second byte and 0x20AC after the third.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // A code point from 0x10000 up needs two units, a surrogate pair. 0x1F600 leaves 0xF600
      // here, which gives 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return true;
}

// The size word, then a zlib stream at the default level (header 78 9C).
std::vector<uint8_t> packImage(const std::vector<uint8_t>& image) {
  // compressBound is zlib's worst case for this input length, so the stream fits even when the
  // image does not shrink.
  uLongf capacity = compressBound(uLong(image.size()));
  std::vector<uint8_t> packed(4 + capacity);
  // Stores the unpacked size, low byte first: 4194304 bytes give 00 00 40 00.
  for (int i = 0; i < 4; ++i) packed[i] = uint8_t(image.size() >> (8 * i));
  // On entry capacity is the room after the size word; on success zlib sets it to the length
  // written, which the resize below uses. An empty result stands for failure, and main tests for
  // it before it writes anything.
  if (compress2(packed.data() + 4, &capacity, image.data(), uLong(image.size()), Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    return {};
  packed.resize(4 + capacity);
  return packed;
}

// --info: what a package file carries and whether the utility would take it. 0 when sound.
int describe(const std::string& path) {
  upv::PackageFile file;
  upv::PackageFileStatus status = upv::readPackageFile(path, file);
  if (status.error != upv::PackageFileError::None) {
    // A container that cannot be read is described like a damaged one: its verdict and why.
    std::printf("Package: %s\nValid: no: %s\n", path.c_str(), status.problem.c_str());
    return 1;
  }
  std::vector<uint8_t> image;
  std::string problem = upv::packageProblem(file.items, &image);
  std::printf("Package: %s\nFormat version: %u\nCheck value: 0x%08X\n", path.c_str(),
              upv::kPackageFileVersion, file.checkValue);
  if (upv::checkPackageItems(file.items) == upv::PackageError::None)
    std::printf(
        "Revision: %s\nEdition: %s\n",
        kordal::client::escapeControls(plat::toUtf8(upv::readRevisionText(*file.items.revision))).c_str(),
        upv::isFlatEditionFlag(*file.items.edition) ? "flat" : "regular");
  std::printf("Compressed image: %zu bytes\n", file.items.image ? file.items.image->size() : size_t{0});
  if (!image.empty())
    std::printf("Image: %zu bytes, CRC-32 0x%08lX\n", image.size(),
                crc32_z(crc32(0, nullptr, 0), image.data(), image.size()));
  if (!problem.empty()) {
    std::printf("Valid: no: %s\n", problem.c_str());
    return 1;
  }
  std::printf("Valid: yes\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Packs an application image into the utility's firmware package items"};
  app.set_version_flag("--version", "upvantis-fwpack " KORDAL_VERSION_STRING);
  std::string imagePath, revisionText, editionText, outDir, packagePath, infoPath;
  app.add_option("--image", imagePath, "raw application image");
  app.add_option("--revision", revisionText, "revision text shown to the user");
  app.add_option("--edition", editionText, "regular or flat");
  app.add_option("--out-dir", outDir, "folder for image.bin, revision.bin, edition.bin");
  app.add_option("--package", packagePath, "write one package file for upvantis-cli --package instead");
  app.add_option("--info", infoPath, "print the revision, edition, sizes and check values of a package file");
  app.footer("Exit status: 0 done (--info: the package is sound), 1 otherwise.");
  CLI11_PARSE(app, argc, argv);
  if (!infoPath.empty()) return describe(infoPath);
  if (imagePath.empty() || revisionText.empty() || editionText.empty() ||
      outDir.empty() == packagePath.empty()) {
    std::cerr << "fwpack: give --image, --revision, --edition and one of --out-dir and --package (or --info "
                 "FILE)\n";
    return 1;
  }

  auto edition = upv::fw::parseEdition(editionText);
  if (!edition) {
    std::cerr << "fwpack: unknown edition \"" << editionText << "\": use regular or flat\n";
    return 1;
  }
  std::u16string revision;
  if (!toUtf16(revisionText, revision)) {
    std::cerr << "fwpack: the revision text is not valid UTF-8\n";
    return 1;
  }
  if (revision.size() > upv::fw::kMaxRevisionUnits) {
    std::cerr << "fwpack: the revision text has " << revision.size() << " UTF-16 code units; at most "
              << upv::fw::kMaxRevisionUnits << " fit\n";
    return 1;
  }
  std::ifstream file(imagePath, std::ios::binary);
  if (!file) {
    std::cerr << "fwpack: cannot read the image " << imagePath << "\n";
    return 1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < upv::fw::kMinImageSize) {
    std::cerr << "fwpack: the image " << imagePath << " has " << image.size()
              << " bytes; an application image has at least 4 MiB (4194304 bytes)\n";
    return 1;
  }
  // The card reports the image's revision word in dotted form; the text shown as the new
  // revision must be that form, or the check after the restart could never pass.
  auto revisionWord = fwimage::parseRevisionWord(revisionText);
  if (!revisionWord) {
    std::cerr << "fwpack: the revision \"" << revisionText << "\" is not of the form a.b.c.d (0-255 each)\n";
    return 1;
  }
  if (std::string problem = fwimage::packageImageProblem(image.data(), image.size(), *revisionWord,
                                                         upv::fw::editionField(*edition));
      !problem.empty()) {
    std::cerr << "fwpack: the image " << imagePath << " is not a valid application image: " << problem
              << "\n";
    return 1;
  }
  std::vector<uint8_t> packed = packImage(image);
  std::vector<uint8_t> revisionItem = utf16le(revision);
  std::vector<uint8_t> editionItem = utf16le(*edition == upv::fw::Edition::Flat ? u"1" : u"0");
  if (!packagePath.empty()) {
    // Through an exclusive temporary file and a rename, so a failed write never leaves half a
    // package and no planted name is written through.
    if (packed.empty() ||
        !writeFile(packagePath, upv::encodePackageFile(packed, revisionItem, editionItem))) {
      std::cerr << "fwpack: cannot write the package file " << packagePath << "\n";
      return 1;
    }
    return 0;
  }
  std::filesystem::path dir(outDir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (packed.empty() || !writeFile(dir / "image.bin", packed) ||
      !writeFile(dir / "revision.bin", revisionItem) || !writeFile(dir / "edition.bin", editionItem)) {
    std::cerr << "fwpack: cannot write the package items into " << outDir << "\n";
    return 1;
  }
  return 0;
}
