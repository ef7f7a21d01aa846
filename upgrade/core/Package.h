// SPDX-License-Identifier: LGPL-2.1-or-later
// The firmware package carried by the utility: compressed image, revision text, edition flag.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace upv {

// Resource ids of the three items.
constexpr unsigned kImageResourceId = 135;     // type "BIN"
constexpr unsigned kRevisionResourceId = 134;  // raw data
constexpr unsigned kEditionResourceId = 1135;  // raw data

constexpr size_t kRevisionCapacity = 260;  // code units, terminator included
constexpr uint32_t kMinImageSize = 4u << 20;
constexpr uint32_t kMaxImageSize = 64u << 20;

// Raw bytes of each item; an item that is not there stays empty.
struct PackageItems {
  std::optional<std::span<const uint8_t>> image;
  std::optional<std::span<const uint8_t>> revision;
  std::optional<std::span<const uint8_t>> edition;
};

enum class PackageError { None, ImageMissing, RevisionMissing, EditionMissing, RevisionTooLong };

PackageItems findEmbeddedPackage();
PackageError checkPackageItems(const PackageItems& items);
std::u16string readRevisionText(std::span<const uint8_t> revision);
bool isFlatEditionFlag(std::span<const uint8_t> edition);
bool decompressImage(std::span<const uint8_t> image, std::vector<uint8_t>& out);
// True when the card would start `image` and then report `revision` (the package's text,
// dotted) and the package's edition; `revisionWord` gets the image's revision word.
// Why `image` cannot be carried with that revision text and edition ("" when it can).
std::string imageProblem(const std::vector<uint8_t>& image, const std::u16string& revision, bool flat);
bool imageFitsPackage(const std::vector<uint8_t>& image, const std::u16string& revision, bool flat,
                      uint32_t& revisionWord);

}  // namespace upv
