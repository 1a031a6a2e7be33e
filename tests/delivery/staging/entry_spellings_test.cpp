// Entry names spelt in more than one way: two spellings of one file end with the later entry's
// content on every path, and the staging folder's name is compared as this file system compares
// names (Linux: byte for byte). Whole archive through the Python server, byte ranges through
// nginx, each installed twice (the second install compares with what the first left).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "nginx_server.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class EntrySpellings : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    nginx_ = std::make_unique<testing::NginxServer>(serve(), scratch() / "nginx");
  }

  std::string install(const std::string& url, const fs::path& game_dir) {
    auto done = download_and_install(url, game_dir.string(), "2.0");
    return done ? "ok" : done.error();
  }

  // The archive's address on each path.
  std::vector<std::pair<std::string, std::string>> paths(const std::string& archive) const {
    return {{"whole archive", server_->url("/files/" + archive)},
            {"byte ranges", nginx_->url("/" + archive)}};
  }

  std::unique_ptr<testing::NginxServer> nginx_;
};

TEST_F(EntrySpellings, TwoSpellingsOfOneFileEndWithTheLaterEntryOnEveryPath) {
  // Before: the plan told targets apart by their joined text, so a second install by ranges
  // kept "d/../a.txt" (it matched the file) and fetched the earlier two, leaving "second".
  make_raw_zip("client.zip", {{"a.txt", "first"},
                              {"./a.txt", "second"},
                              {"d/../a.txt", "third"},
                              {"b/./c.txt", "c one"},
                              {"b//c.txt", "c two"}});
  for (const auto& [name, url] : paths("client.zip")) {
    SCOPED_TRACE(name);
    const fs::path game_dir = scratch() / name;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      ASSERT_EQ(install(url, game_dir), "ok");
      EXPECT_EQ(read_file(game_dir / "a.txt"), "third");
      EXPECT_EQ(read_file(game_dir / "b" / "c.txt"), "c two");
      EXPECT_FALSE(fs::exists(game_dir / "d"));
    }
  }
}

TEST_F(EntrySpellings, StagingFolderNameIsComparedByteForByteOnLinux) {
  // Before: ".TARNOVEK-STAGING" and ".tarnovek-staging." were dropped silently, as if Linux
  // ignored letter case and trailing dots; they are folders of their own here.
  make_raw_zip("client.zip", {{".TARNOVEK-STAGING/x.txt", "upper"},
                              {".tarnovek-staging./y.txt", "dot"},
                              {".tarnovek-staging/new/0", "never"},
                              {"d/.././.tarnovek-staging/z.txt", "never"},
                              {"readme.txt", "readme"}});
  for (const auto& [name, url] : paths("client.zip")) {
    SCOPED_TRACE(name);
    const fs::path game_dir = scratch() / name;
    ASSERT_EQ(install(url, game_dir), "ok");
    EXPECT_EQ(read_file(game_dir / ".TARNOVEK-STAGING" / "x.txt"), "upper");
    EXPECT_EQ(read_file(game_dir / ".tarnovek-staging." / "y.txt"), "dot");
    EXPECT_EQ(read_file(game_dir / "readme.txt"), "readme");
    EXPECT_FALSE(fs::exists(game_dir / ".tarnovek-staging"));
  }
}

}  // namespace
}  // namespace tarnovek::install
