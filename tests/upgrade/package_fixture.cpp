// SPDX-License-Identifier: LGPL-2.1-or-later
#include "package_fixture.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "fwimage/app_image.h"
#include "support/temp_dir.h"

namespace upv::test {

namespace {

// Card locks go to a runtime folder of this test process, never the user's; tests that run
// at once then hold their fake cards without meeting each other.
struct PrivateRuntimeDir {
  std::string path;
  PrivateRuntimeDir() {
    path = kordal::test::makeTempDir("upvantis-test").string();
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor that runs at
  // process exit.
  ~PrivateRuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
} privateRuntimeDir;

}  // namespace

// The spans own nothing: the package must outlive the items, and its vectors must not be resized
// meanwhile.
PackageItems TestPackage::items() const {
  PackageItems items;
  if (hasImage) items.image = std::span<const uint8_t>(image);
  if (hasRevision) items.revision = std::span<const uint8_t>(revision);
  if (hasEdition) items.edition = std::span<const uint8_t>(edition);
  return items;
}

std::vector<uint8_t> utf16le(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// `declared` is not checked against the payload, so a test can state a wrong size. It is stored
// low byte first: 8 MiB gives 00 00 80 00.
std::vector<uint8_t> packImage(const std::vector<uint8_t>& payload, uint32_t declared) {
  uLongf capacity = compressBound(uLong(payload.size()));
  std::vector<uint8_t> packed(4 + capacity);
  for (int i = 0; i < 4; ++i) packed[i] = uint8_t(declared >> (8 * i));
  // On return `capacity` holds the bytes really used, which the resize below relies on.
  compress2(packed.data() + 4, &capacity, payload.data(), uLong(payload.size()), Z_DEFAULT_COMPRESSION);
  packed.resize(4 + capacity);
  return packed;
}

std::vector<uint8_t> sampleImage(bool flat) {
  std::vector<uint8_t> body((4u << 20) - 0x40 - 5);
  for (uint32_t i = 0; i + 4 <= body.size(); i += 4) {
    // The multiplier is odd, so different values of i give different words modulo 2^32.
    uint32_t word = (i + 1) * 2654435761u;
    for (int b = 0; b < 4; ++b) body[i + b] = uint8_t(word >> (8 * b));
  }
  return fwimage::buildApplicationImage(0x00010008, flat ? 1 : 0, body, 8u << 20);
}

TestPackage samplePackage(bool flat) {
  TestPackage package;
  // Statics, so each image is built and compressed once per process; callers get copies they may
  // alter.
  static const std::vector<uint8_t> regular = packImage(sampleImage(false), 8u << 20);
  static const std::vector<uint8_t> flatImage = packImage(sampleImage(true), 8u << 20);
  package.image = flat ? flatImage : regular;
  package.revision = utf16le(u"0.1.0.8");
  package.edition = utf16le(flat ? u"1" : u"0");
  return package;
}

}  // namespace upv::test
