// The system's error text: the system's message, trimmed, then " (os error N)".
#include "platform/os_error.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace tarnovek::platform {
namespace {

void expect_error_form(const std::string& text, int code) {
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  ASSERT_GT(text.size(), suffix.size()) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  const std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.back()))) << text;
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.front()))) << text;
}

TEST(OsErrorText, SystemMessagesEndWithTheCodeAndNoLineBreak) {
  // File not found, path not found, access denied, sharing violation, disk full, bad name.
  for (int code : {2, 3, 5, 32, 112, 123}) {
    SCOPED_TRACE(code);
    expect_error_form(os_error_text(code), code);
  }
}

TEST(OsErrorText, CodeWithoutMessageKeepsTheForm) {
  const int code = 0x1FFF0001;
  expect_error_form(os_error_text(code), code);
}

TEST(OsErrorText, LastErrorIsTheThreadsLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error_code(), 5);
  SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(last_os_error_text(), os_error_text(32));
}

}  // namespace
}  // namespace tarnovek::platform
