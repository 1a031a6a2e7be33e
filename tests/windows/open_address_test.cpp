// Handing an address to the system's opener. The test registers recorder.exe as the opener
// of https addresses in its own Wine prefix (Wine reads the machine's classes only), so the
// hand-over can be seen from the other side; the previous opener is put back afterwards.
#include "platform/open_address.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/wide_text_win.h"
#include "process/open_url.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

const wchar_t kHandlerKey[] = L"Software\\Classes\\https\\shell\\open\\command";

std::wstring read_handler() {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kHandlerKey, nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

bool write_handler(const std::wstring& command) {
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kHandlerKey, nullptr, REG_SZ, command.c_str(),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

class OpenAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_handler_ = read_handler();
    // A run that was cut short may have left the recorder registered.
    if (previous_handler_.empty() ||
        previous_handler_.find(L"recorder.exe") != std::wstring::npos) {
      previous_handler_ = L"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"";
    }
    ASSERT_TRUE(write_handler(L"\"" + to_wide(wintest::helper("recorder.exe")) + L"\" \"%1\""));
    GetCurrentDirectoryW(MAX_PATH, previous_folder_);
    // The opener starts in our working folder and leaves its record there.
    SetCurrentDirectoryW(to_wide(cwd_.path()).c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryW(previous_folder_);
    write_handler(previous_handler_);
  }
  wintest::TempFolder cwd_;
  std::wstring previous_handler_;
  wchar_t previous_folder_[MAX_PATH + 1] = {};
};

TEST_F(OpenAddress, WebAddressReachesTheOpenerAsOneUnchangedItem) {
  const std::string address = "https://127.0.0.1:9/register?a=1&b=|x<y>^z%20";
  auto opened = process::open_url(address);
  ASSERT_TRUE(opened) << opened.error();
  auto record = wintest::wait_for_record(cwd_.path());
  ASSERT_TRUE(record);
  ASSERT_EQ(record->argv.size(), 2u);
  EXPECT_EQ(record->argv[1], address);
}

TEST(OpenAddressFailure, MissingFileGivesTheSystemsErrorText) {
  wintest::TempFolder folder;
  auto opened = open_address(folder / "no such file.txt");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().ends_with(" (os error 2)") ||
              opened.error().ends_with(" (os error 3)"))
      << opened.error();
}

}  // namespace
}  // namespace tarnovek::platform
