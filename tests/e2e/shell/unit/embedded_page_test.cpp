/*
 * Checks the resources built into the launcher: the brotli-compressed page, the bridge script and
 * the window icon. The page must unpack completely with its build settings filled in, and a
 * damaged stream must give an error rather than a partial page. The script is checked as text and
 * is not run.
 */
#include "shell/embedded_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "launcher_config.h"
#include "shell/page_bridge_script.h"
#include "shell/window_icon.h"

namespace tarnovek::shell {
namespace {

TEST(EmbeddedPage, DecompressesToThePageWithTheBuildSettingsFilledIn) {
  auto page = decompress_brotli(embedded_page_brotli());
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_LT(embedded_page_brotli().size(), page->size());
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html")) << page->substr(0, 40);
  EXPECT_EQ(page->find("@TARNOVEK_"), std::string::npos);
  EXPECT_NE(page->find(config::kServerBase), std::string::npos);
  EXPECT_NE(page->find("<title>TARNOVEK Launcher</title>"), std::string::npos);
}

TEST(EmbeddedPage, DamagedStreamsFailInsteadOfServingPart) {
  auto stored = embedded_page_brotli();
  auto half = stored.first(stored.size() / 2);
  std::vector<std::uint8_t> truncated(half.begin(), half.end());
  auto page = decompress_brotli(truncated);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), "brotli: truncated stream");

  std::vector<std::uint8_t> garbage(64, 0xff);
  page = decompress_brotli(garbage);
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().starts_with("brotli: ")) << page.error();
}

TEST(PageBridgeScript, HoldsTheKeyOnceInsideItsClosure) {
  const std::string key(64, 'c');
  std::string script = page_bridge_script(key);
  EXPECT_TRUE(script.starts_with("(() => {"));
  // The first and the last occurrence are at the same place, so the key appears exactly once.
  EXPECT_EQ(script.find(key), script.rfind(key));
  EXPECT_NE(script.find("const KEY = \"" + key + "\";"), std::string::npos);
  EXPECT_NE(script.find("\"__TARNOVEK__\""), std::string::npos);
}

TEST(WindowIcon, Is32By32RgbaWithRoundedCorners) {
  WindowIcon icon = make_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 32u * 32 * 4);
  // Pixels lie row by row with four bytes each, alpha last: (16, 16) is byte (16 * 32 + 16) * 4 +
  // 3 = 2115.
  auto alpha = [&](int x, int y) {
    return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace tarnovek::shell
