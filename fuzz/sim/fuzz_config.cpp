// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulator's board configuration as any text: parsed without a fault, and either boards
// or an error naming the source, never both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::ParsedConfig parsed = sim::parseConfig(text, "fuzz.json");
  if (!parsed.error.empty() && !parsed.boards.empty()) std::abort();
  for (const sim::BoardConfig& b : parsed.boards) (void)sim::formatRevision(b.revision);
  return 0;
}
