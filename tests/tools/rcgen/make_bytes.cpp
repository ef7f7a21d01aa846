// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes the rcgen test's binary input: 2 MiB in which byte i is (i * 7) mod 256, so every
// value and every neighbour pair that could upset an escape sequence passes through the tool.
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  for (unsigned i = 0; i < 2u * 1024 * 1024; ++i) out.put(static_cast<char>((i * 7) & 0xFF));
  return out ? 0 : 1;
}
