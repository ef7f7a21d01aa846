// Saved card state files as any bytes: the loader refuses what is damaged, and a state it
// accepts is saved and loaded back unchanged. The flash is 256 bytes here so that whole
// valid files stay small; the format is the same at any size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "state_file.h"

namespace {

constexpr size_t kFlash = 256;

const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kordal-fuzz-state.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = folder();
  const std::string path = sim::statePath(dir, "fuzzed");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

  sim::SavedState state;
  bool missing = true;
  const std::string error = sim::loadState(dir, "fuzzed", kFlash, state, missing);
  if (missing) std::abort();
  if (!error.empty()) {
    if (!state.flash.empty()) std::abort();  // nothing of a damaged file is taken
    return 0;
  }
  if (state.flash.size() != kFlash) std::abort();
  if (!sim::saveState(dir, "copy", state).empty()) std::abort();
  sim::SavedState again;
  if (!sim::loadState(dir, "copy", kFlash, again, missing).empty() || again.flash != state.flash ||
      again.runningApplication != state.runningApplication ||
      again.runningRevision != state.runningRevision || again.runningImageId != state.runningImageId)
    std::abort();
  return 0;
}
