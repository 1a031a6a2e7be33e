// The system's error text: the OS message for an error code followed by " (os error N)".
// One function makes it so that every command words OS failures the same way.
#pragma once

#include <string>

namespace tarnovek::platform {

// POSIX: strerror(code). Windows: FormatMessageW(code) with trailing white space removed.
std::string os_error_text(int code);

// The calling thread's last OS error code (errno / GetLastError()).
int last_os_error_code();

// os_error_text(last_os_error_code()).
std::string last_os_error_text();

}  // namespace tarnovek::platform
