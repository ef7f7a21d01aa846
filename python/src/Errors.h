// SPDX-License-Identifier: LGPL-2.1-or-later
// SDK failures as one C++ exception, which the module turns into kordal.Error and its kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kpy {

enum class ErrorKind { General, NoBoard, Busy, Timeout };

struct Failure {
  ErrorKind kind = ErrorKind::General;
  std::optional<uint32_t> code;  // the SDK's code; empty for the module's own waits and checks
  std::string text;              // what the code means, or what went wrong
  std::string message;           // the whole line shown to the user
};

// The meaning of an SDK result code.
std::string codeText(uint32_t code);
ErrorKind kindOf(uint32_t code);

// Throws a Failure for `code` unless it is 0; `what` names the operation.
void check(uint32_t code, const std::string& what);
[[noreturn]] void fail(uint32_t code, const std::string& what);
[[noreturn]] void failWithout(ErrorKind kind, const std::string& text);

}  // namespace kpy
