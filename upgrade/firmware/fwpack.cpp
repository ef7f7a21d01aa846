// Build-time packer: turns a raw image, a revision and an edition into the three package items.
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "ImageLayout.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file.flush());
}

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
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size()) return false;
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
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
  uLongf capacity = compressBound(uLong(image.size()));
  std::vector<uint8_t> packed(4 + capacity);
  for (int i = 0; i < 4; ++i) packed[i] = uint8_t(image.size() >> (8 * i));
  if (compress2(packed.data() + 4, &capacity, image.data(), uLong(image.size()), Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    return {};
  packed.resize(4 + capacity);
  return packed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Packs an application image into the utility's firmware package items"};
  std::string imagePath, revisionText, editionText, outDir;
  app.add_option("--image", imagePath, "raw application image")->required();
  app.add_option("--revision", revisionText, "revision text shown to the user")->required();
  app.add_option("--edition", editionText, "regular or flat")->required();
  app.add_option("--out-dir", outDir, "folder for image.bin, revision.bin, edition.bin")->required();
  CLI11_PARSE(app, argc, argv);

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
  auto revisionWord = sim::image::parseRevisionWord(revisionText);
  if (!revisionWord) {
    std::cerr << "fwpack: the revision \"" << revisionText << "\" is not of the form a.b.c.d (0-255 each)\n";
    return 1;
  }
  if (std::string problem = sim::image::packageImageProblem(image.data(), image.size(), *revisionWord,
                                                            upv::fw::editionField(*edition));
      !problem.empty()) {
    std::cerr << "fwpack: the image " << imagePath << " is not a valid application image: " << problem
              << "\n";
    return 1;
  }
  std::vector<uint8_t> packed = packImage(image);
  std::filesystem::path dir(outDir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (packed.empty() || !writeFile(dir / "image.bin", packed) ||
      !writeFile(dir / "revision.bin", utf16le(revision)) ||
      !writeFile(dir / "edition.bin", utf16le(*edition == upv::fw::Edition::Flat ? u"1" : u"0"))) {
    std::cerr << "fwpack: cannot write the package items into " << outDir << "\n";
    return 1;
  }
  return 0;
}
