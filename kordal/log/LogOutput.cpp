// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log/LogOutput.h"

#include <cstring>

#include "log/LogEngine.h"

// Line and line end in one call: the debugger output is one stream for every thread, and a
// second call would let another thread's line in between.
int32_t IDEOutput::Write(const char16_t* line, int32_t length, const LogRecord&) {
  char16_t text[LogEngine::kLineCapacity + 1];
  size_t count = length < 0 ? 0 : static_cast<size_t>(length);
  if (count > LogEngine::kLineCapacity - 1) count = LogEngine::kLineCapacity - 1;
  std::memcpy(text, line, count * sizeof(char16_t));
  text[count] = u'\n';
  text[count + 1] = 0;
  OutputDebugStringW(text);
  return 0;
}
