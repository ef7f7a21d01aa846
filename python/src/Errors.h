// SPDX-License-Identifier: LGPL-2.1-or-later
// The module's own failures (waits that ran out, a board in use, a grab that ended); the SDK's
// come as kordal::client::Error. The module turns both into kordal.Error and its kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kpy {

enum class ErrorKind { General, NoBoard, Busy, Timeout, Removed };

struct Failure {
  ErrorKind kind = ErrorKind::General;
  std::optional<uint32_t> code;  // the SDK's code; empty for the module's own waits and checks
  uint32_t systemError = 0;
  std::string text;     // what the code means, or what went wrong
  std::string message;  // the whole line shown to the user
};

// Throws the client layer's Error for `code` unless it is 0; `what` names the operation.
void check(uint32_t code, std::string_view what);
[[noreturn]] void failWithout(ErrorKind kind, const std::string& text);

}  // namespace kpy
