// The executable's identity read back from a built program: version record, manifest and
// icons, as the system itself reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/wide_text_win.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

// The path is built on the first call and kept, so the c_str() pointers taken from it stay valid
// for the whole run.
const std::wstring& carrier() {
  static const std::wstring path = to_wide(wintest::helper("resource_carrier.exe"));
  return path;
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the program's code never runs, yet the resource functions below accept the
    // handle.
    module_ = LoadLibraryExW(carrier().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp fails, and then there is no module to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // The view points into the mapped module and copies nothing, so it must not be used after
  // TearDown. A missing resource gives an empty view, which the callers turn into a failed check.
  std::string_view resource(const wchar_t* type, int id) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }
  HMODULE module_ = nullptr;
};

TEST_F(Resources, VersionRecord) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(carrier().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(carrier().c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, the higher one first: 0x00010000 is 1 and 0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  struct Row {
    const wchar_t* key;
    const char* expected;
  };
  const Row rows[] = {{L"FileVersion", "1.0.0"},
                      {L"ProductVersion", "1.0.0"},
                      {L"FileDescription", "TARNOVEK Launcher"},
                      {L"ProductName", "TARNOVEK Launcher"},
                      {L"CompanyName", "tarnovek"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // The block is named by language and code page in hex, and must match the name in the version
    // record or the query fails.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + row.key;
    wchar_t* value = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(to_utf8(value), row.expected);
  }
}

TEST_F(Resources, ManifestOnlyAsksForCommonControlsSix) {
  int manifests = 0;
  // The callback has to be a plain function pointer and so cannot capture; the counter's address
  // travels through the LONG_PTR argument. Returning TRUE keeps the enumeration going, so a second
  // manifest would be counted too.
  EnumResourceNamesW(
      module_, MAKEINTRESOURCEW(24),
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
  std::string manifest(resource(MAKEINTRESOURCEW(24), 1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  // This is a plain text search, so even a mention inside an XML comment of the manifest fails the
  // test.
  for (const char* absent :
       {"dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo", "compatibility"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

#pragma pack(push, 2)
// One entry as stored in the icon group, 14 bytes long. Without the 2-byte packing the compiler
// would pad it to 16, and every entry after the first would be read from the wrong place.
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The zero defaults make the later size and depth checks fail as well when no header could be
// read.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour_type = 0;
};

// PNG stores numbers with the highest byte first: 00 00 01 00 gives 256. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended.
std::uint32_t big_endian(const char* p) {
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool read_png_header(std::string_view data, PngHeader& out) {
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4. Checking this first keeps the fixed offsets below, up to 25, inside the data.
  if (data.size() < 33 || data.substr(0, 8) != "\x89PNG\r\n\x1a\n" || data.substr(12, 4) != "IHDR")
    return false;
  out = {big_endian(data.data() + 16), big_endian(data.data() + 20),
         static_cast<unsigned char>(data[24]), static_cast<unsigned char>(data[25])};
  return true;
}

// The sizes of an icon group, each entry checked to be a 32-bit RGBA PNG of its size.
std::vector<unsigned> icon_sizes(Resources& fixture, std::string_view group,
                                 const std::function<std::string_view(int)>& icon) {
  std::vector<unsigned> sizes;
  // The group starts with a 6-byte header whose last two bytes, at offset 4, are the entry count.
  // A missing group returns no sizes, so the caller's comparison fails.
  if (group.size() < 6) return sizes;
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, sizeof count);
  for (WORD i = 0; i < count; ++i) {
    GroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof entry);
    // One byte cannot hold 256, so the format writes it as 0.
    const unsigned size = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE(size);
    EXPECT_EQ(entry.bit_count, 32);
    PngHeader png;
    // The group holds no pixels; the entry's id names the separate icon resource that does.
    EXPECT_TRUE(read_png_header(icon(entry.id), png));
    EXPECT_EQ(png.width, size);
    EXPECT_EQ(png.height, size);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour_type, 6);  // red, green, blue, alpha
    sizes.push_back(size);
  }
  (void)fixture;
  return sizes;
}

TEST_F(Resources, IconGroupAndWindowIcon) {
  auto icon = [&](int id) { return resource(MAKEINTRESOURCEW(3), id); };  // RT_ICON
  // The comparison covers order too, so the entries must be stored from smallest to largest.
  EXPECT_EQ(icon_sizes(*this, resource(MAKEINTRESOURCEW(14), 1), icon),   // RT_GROUP_ICON
            (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
  EXPECT_EQ(icon_sizes(*this, resource(MAKEINTRESOURCEW(14), 2), icon),
            (std::vector<unsigned>{32}));
  // The system can make a window icon of it.
  HICON window_icon = static_cast<HICON>(
      LoadImageW(module_, MAKEINTRESOURCEW(2), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  EXPECT_NE(window_icon, nullptr);
  // Loaded without LR_SHARED, the icon belongs to the caller and has to be destroyed here.
  if (window_icon != nullptr) DestroyIcon(window_icon);
}

}  // namespace
}  // namespace tarnovek::platform
