// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Errors.h"

#include "kordal/client.h"

namespace kpy {

void check(uint32_t code, std::string_view what) {
  kordal::client::check(code, what);
}

// For failures with no SDK code: `code` stays empty, and the text doubles as the message.
void failWithout(ErrorKind kind, const std::string& text) {
  throw Failure{kind, std::nullopt, 0, text, text};
}

}  // namespace kpy
