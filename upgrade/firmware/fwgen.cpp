// SPDX-License-Identifier: LGPL-2.1-or-later
// Build-time generator of the synthetic application image the utility carries.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "ImageLayout.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes a synthetic application image with a valid header, CRC and end marker"};
  std::string out, revisionText = "0.1.0.8", editionText = "regular";
  uint32_t size = 8u << 20, marker = 1191728;
  app.add_option("--out", out, "image file to write")->required();
  app.add_option("--revision", revisionText, "dotted revision a.b.c.d");
  app.add_option("--edition", editionText, "regular or flat");
  app.add_option("--size", size, "image size in bytes");
  app.add_option("--marker", marker, "offset of the end marker");
  CLI11_PARSE(app, argc, argv);

  auto revision = fwimage::parseRevisionWord(revisionText);
  auto edition = upv::fw::parseEdition(editionText);
  if (!revision) {
    std::cerr << "fwgen: revision \"" << revisionText << "\" is not of the form a.b.c.d (0-255 each)\n";
    return 1;
  }
  if (!edition) {
    std::cerr << "fwgen: unknown edition \"" << editionText << "\" (regular or flat)\n";
    return 1;
  }
  if (size < upv::fw::kMinImageSize || marker < fwimage::kBodyOffset + 4 || marker >= size / 2) {
    std::cerr << "fwgen: the end marker must fall inside the first half of an image of at least 4 MiB\n";
    return 1;
  }
  std::vector<uint8_t> image = upv::fw::makeImage(size, marker, *revision, *edition);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  if (!file.flush()) {
    std::cerr << "fwgen: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
