#include "zip/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnovek::zip {
namespace {

using namespace std::string_literals;

TEST(WindowsNames, DevicesTrailingDotsAndForbiddenCharacters) {
  struct Row {
    std::string name;
    bool held;
  };
  const Row rows[] = {
      {"readme.txt", true},
      {"bin/engine.dll", true},
      {R"(data\maps\a.bin)", true},
      {"data/../readme.txt", true},  // "." and ".." are the safe-name rule's
      {"./x", true},
      {"dir/", true},
      {".hidden", true},
      {"a..b", true},
      {"console.log", true},  // device names are whole stems only
      {"nully", true},
      {"com10.pak", true},
      {"lpt", true},
      {"com.pak", true},
      {"x.nul", true},
      {" nul", true},  // a leading blank is part of the stem
      {"Übergröße ✓.txt", true},
      // Devices, in any case, with any extension, blanks before the extension ignored.
      {"nul", false},
      {"NUL.txt", false},
      {"data/com1.pak", false},
      {"con/readme.txt", false},
      {"Aux.tar.gz", false},
      {"prn", false},
      {"CON .x", false},
      {"lpt9", false},
      {"COM0", false},
      {"conin$", false},
      {"CONOUT$.txt", false},
      {"com\u00b9.pak", false},
      {"LPT\u00b3", false},
      // Parts that end in a dot or a blank.
      {"Con ", false},
      {"trail.", false},
      {"data./x", false},
      {"x/...", false},
      {"a /b", false},
      // Characters Windows forbids in names.
      {"a:b", false},
      {"readme.txt:x", false},
      {"x?.txt", false},
      {"*.dll", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"tab\there", false},
      {"line\nfeed", false},
      {"\x1f", false},
      {"a\0b"s, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(windows_can_hold(row.name), row.held);
  }
}

}  // namespace
}  // namespace tarnovek::zip
