// SPDX-License-Identifier: LGPL-2.1-or-later
// The three package items as any bytes: the image decompresses to exactly its declared size or
// is refused, the revision text never overruns its 260-unit buffer, the edition flag reads
// one unit at most.
//
// Input: byte 0 the length of the revision item, byte 1 the length of the edition item, those
// two items, then the image item (size word and zlib stream).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "Package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput in{data, size};
  // Up to 765 bytes: past the 259 units the buffer takes, and odd sizes too.
  const size_t revisionSize = in.byte() * 3u;
  const size_t editionSize = in.byte() % 4;
  std::vector<uint8_t> revision(revisionSize), edition(editionSize);
  revision.resize(in.take(revision.data(), revision.size()));
  edition.resize(in.take(edition.data(), edition.size()));
  const std::span<const uint8_t> image(in.data, in.size);

  upv::PackageItems items{image, revision, edition};
  const upv::PackageError error = upv::checkPackageItems(items);
  std::u16string text = upv::readRevisionText(revision);
  if (text.size() > upv::kRevisionCapacity - 1) std::abort();
  if (error == upv::PackageError::None && text.size() != revision.size() / 2) std::abort();
  (void)upv::isFlatEditionFlag(edition);

  std::vector<uint8_t> out{1, 2, 3};
  if (upv::decompressImage(image, out)) {
    const uint32_t declared = image[0] | image[1] << 8 | image[2] << 16 | uint32_t{image[3]} << 24;
    if (out.size() != declared || declared < upv::kMinImageSize) std::abort();
  } else if (!out.empty()) {
    std::abort();  // a refused image leaves nothing behind
  }
  return 0;
}
