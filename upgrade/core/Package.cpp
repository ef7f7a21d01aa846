// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Package.h"

#include <zlib.h>

#include "fwimage/app_image.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace upv {

namespace {

std::optional<std::span<const uint8_t>> findItem(LPCWSTR name, LPCWSTR type) {
  HRSRC resource = FindResourceW(nullptr, name, type);
  if (resource == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data), SizeofResource(nullptr, resource));
}

uint16_t unitAt(std::span<const uint8_t> bytes, size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace

// Locates the three items in the program's resource table. Thread context: any.
PackageItems findEmbeddedPackage() {
  PackageItems items;
  items.image = findItem(MAKEINTRESOURCEW(kImageResourceId), u"BIN");
  items.revision = findItem(MAKEINTRESOURCEW(kRevisionResourceId), RT_RCDATA);
  items.edition = findItem(MAKEINTRESOURCEW(kEditionResourceId), RT_RCDATA);
  return items;
}

// Checks what can be checked before a board is opened: every item is present, the edition
// holds one code unit and the revision fits its 260-unit buffer with the terminator.
PackageError checkPackageItems(const PackageItems& items) {
  if (!items.image) return PackageError::ImageMissing;
  if (!items.revision) return PackageError::RevisionMissing;
  if (!items.edition || items.edition->size() < 2) return PackageError::EditionMissing;
  if (items.revision->size() / 2 > kRevisionCapacity - 1) return PackageError::RevisionTooLong;
  return PackageError::None;
}

// The revision as UTF-16LE units 0 to size/2 - 1; a resource of 0 or 1 bytes gives "".
// Units beyond the buffer's 259 are not taken (checkPackageItems refuses such a package).
std::u16string readRevisionText(std::span<const uint8_t> revision) {
  size_t units = std::min(revision.size() / 2, kRevisionCapacity - 1);
  std::u16string text;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(unitAt(revision, i)));
  return text;
}

// True for a flat-edition package: the first code unit is anything but "0".
bool isFlatEditionFlag(std::span<const uint8_t> edition) {
  return edition.size() >= 2 && unitAt(edition, 0) != u'0';
}

// Decompresses the image item (a 32-bit little-endian size, then a zlib stream) into `out`.
// Returns false, leaving `out` empty, when the declared size is outside 4-64 MiB (checked
// before anything is allocated), when zlib fails, or when the stream yields a number of
// bytes other than the declared size.
bool decompressImage(std::span<const uint8_t> image, std::vector<uint8_t>& out) {
  out.clear();
  if (image.size() < 4) return false;
  uint32_t declared = image[0] | (image[1] << 8) | (image[2] << 16) | (uint32_t{image[3]} << 24);
  if (declared < kMinImageSize || declared > kMaxImageSize) return false;
  std::vector<uint8_t> buffer(declared);
  uLongf produced = declared;
  int rc = uncompress(buffer.data(), &produced, image.data() + 4, static_cast<uLong>(image.size() - 4));
  if (rc != Z_OK || produced != declared) return false;
  out = std::move(buffer);
  return true;
}

// The same rules the card applies when it starts (fwimage/app_image.h), and the facts the
// package states about the image.
std::string imageProblem(const std::vector<uint8_t>& image, const std::u16string& revision, bool flat) {
  std::optional<uint32_t> word = fwimage::parseRevisionWord(plat::toUtf8(revision));
  if (!word) return "the revision \"" + plat::toUtf8(revision) + "\" is not of the form a.b.c.d";
  uint32_t edition = flat ? fwimage::kFlatEdition : fwimage::kRegularEdition;
  return fwimage::packageImageProblem(image.data(), image.size(), *word, edition);
}

bool imageFitsPackage(const std::vector<uint8_t>& image, const std::u16string& revision, bool flat,
                      uint32_t& revisionWord) {
  if (!imageProblem(image, revision, flat).empty()) return false;
  revisionWord = *fwimage::parseRevisionWord(plat::toUtf8(revision));
  return true;
}

}  // namespace upv
