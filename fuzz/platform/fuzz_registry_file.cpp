// SPDX-License-Identifier: LGPL-2.1-or-later
// Registry files as a user may leave them: any bytes. The parser must take them without a
// fault, and what it read must survive being written back and read again unchanged, since
// every change of a value rewrites the whole file from the parsed document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "registry_internal.h"

namespace {

using plat::detail::RegDocument;
using plat::detail::RegProblem;

bool sameDocument(const RegDocument& a, const RegDocument& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (auto i = a.keys.begin(), j = b.keys.begin(); i != a.keys.end(); ++i, ++j) {
    if (i->first != j->first || i->second.path != j->second.path) return false;
    const auto& va = i->second.values;
    const auto& vb = j->second.values;
    if (va.size() != vb.size()) return false;
    for (auto x = va.begin(), y = vb.begin(); x != va.end(); ++x, ++y)
      if (x->first != y->first || x->second.name != y->second.name || x->second.type != y->second.type ||
          x->second.data != y->second.data)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<RegProblem> problems;
  RegDocument first = plat::detail::parseRegistry(bytes, u"HKEY_CURRENT_USER", problems);
  for (const RegProblem& p : problems)
    if (p.line < 1 || p.message.empty()) std::abort();

  const std::string written = plat::detail::writeRegistry(first, u"HKEY_CURRENT_USER");
  std::vector<RegProblem> again;
  RegDocument second = plat::detail::parseRegistry(written, u"HKEY_CURRENT_USER", again);
  // Our own output reads back without a complaint, to the same document, and writes the same.
  if (!again.empty() || !sameDocument(first, second)) std::abort();
  if (plat::detail::writeRegistry(second, u"HKEY_CURRENT_USER") != written) std::abort();
  return 0;
}
