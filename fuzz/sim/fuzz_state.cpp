// SPDX-License-Identifier: LGPL-2.1-or-later
// Saved card state files as any bytes: the loader refuses what is damaged, and a state it
// accepts is saved and loaded back unchanged. The flash is 256 bytes here so that whole
// valid files stay small; the format is the same at any size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  // Damaged files are kept aside under new names: start every input from an empty folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove(entry.path());
  const std::string path = sim::statePath(dir, "fuzzed");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

  sim::SavedState state;
  sim::LoadResult loaded;
  {
    sim::StateFile file;
    loaded = file.load(dir, "fuzzed", kFlash, state);
  }
  switch (loaded.kind) {
    case sim::LoadResult::Missing:
      std::abort();  // the file was just written
    case sim::LoadResult::Damaged:
      // Kept aside, never overwritten: the original bytes stand under another name.
      if (std::filesystem::exists(path)) std::abort();
      return 0;
    case sim::LoadResult::Failed:
      return 0;
    case sim::LoadResult::Loaded:
      break;
  }
  if (state.flash.size() != kFlash) std::abort();
  sim::StateFile copy;
  if (!copy.create(dir, "copy", state).empty()) std::abort();
  copy.close();
  sim::SavedState again;
  sim::StateFile reread;
  const sim::LoadResult back = reread.load(dir, "copy", kFlash, again);
  if (back.kind != sim::LoadResult::Loaded || again.flash != state.flash ||
      (loaded.runningKnown &&
       (again.runningApplication != state.runningApplication ||
        again.runningRevision != state.runningRevision || again.runningImageId != state.runningImageId)))
    std::abort();
  return 0;
}
