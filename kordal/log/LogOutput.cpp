#include "log/LogOutput.h"

int32_t IDEOutput::Write(const char16_t* line, int32_t, const LogRecord&) {
  OutputDebugStringW(line);
  OutputDebugStringW(u"\n");
  return 0;
}
