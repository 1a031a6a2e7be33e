#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace tarnovek::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

int last_os_error_code() {
  return errno;
}

std::string last_os_error_text() {
  return os_error_text(last_os_error_code());
}

}  // namespace tarnovek::platform
