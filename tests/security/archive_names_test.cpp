// Archive entry names that climb out of the game directory, in every spelling (".." with "/"
// or "\", absolute and drive or share forms, names that only the Unicode Path field carries, a
// NUL inside), are never written; odd names that stay inside are. A symbolic-link entry
// becomes a plain file, so nothing can be written through it. Checked with the real install
// against a real server: the game directory's parent is unchanged and the absolute targets
// that some names point at stay empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;

class ArchiveNames : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    fs::create_directories(evil_);
    fs::create_directories(game());
    testing::write_file(game() / "version.txt", "1.0");
    ASSERT_EQ(testing::run_shell("/usr/bin/python3 '" TARNOVEK_HOSTILE_ARCHIVES_SCRIPT "' '" +
                                 serve().string() + "' '" + evil_.string() + "'"),
              0);
  }

  // Everything outside the game directory, except what the server and the download own.
  testing::TreeSnapshot outside() const {
    return testing::snapshot_tree(scratch(),
                                  {game(), user_temp(), serve(), scratch() / "requests.log"});
  }

  std::string install(const std::string& archive) {
    auto done = download_and_install(server_->url("/files/" + archive), game().string(), "2.0");
    return done ? "ok" : done.error();
  }

  // Files named evil-* in `folder` (and below it when `deep`).
  static std::vector<std::string> evil_files_in(const fs::path& folder, bool deep = true) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!deep) it.disable_recursion_pending();
      if (it->path().filename().string().starts_with("evil-")) found.push_back(it->path());
    }
    return found;
  }

  fs::path evil_ = scratch() / "evil";
};

TEST_F(ArchiveNames, NamesThatClimbOutAreNeverWritten) {
  auto outside_before = outside();
  auto tmp_before = evil_files_in("/tmp", false);
  auto root_before = evil_files_in("/", false);

  EXPECT_EQ(install("climbing.zip"), "ok");

  EXPECT_EQ(testing::tree_difference(outside_before, outside()), "");
  EXPECT_EQ(evil_files_in("/tmp", false), tmp_before);
  EXPECT_EQ(evil_files_in("/", false), root_before);
  EXPECT_EQ(evil_files_in(evil_), std::vector<std::string>{});
  EXPECT_EQ(evil_files_in(game()), std::vector<std::string>{});
  // What stays inside is written, each below the game directory.
  std::vector<std::string> kept;
  for (const auto& item : fs::recursive_directory_iterator(game())) {
    if (item.is_regular_file()) kept.push_back(fs::relative(item.path(), game()).string());
  }
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"...", "inside/..../kept-4.txt", "inside/kept-1.txt",
                                            "inside/kept-2.txt", "inside/kept-3.txt", "version.txt",
                                            "\u00bb\u00ab\u00ab/kept-6.txt",
                                            "\ufffd\ufffd\ufffd\ufffd/kept-5.txt"}));
  EXPECT_EQ(testing::read_file(game() / "version.txt"), "2.0");
}

TEST_F(ArchiveNames, LinkEntryIsAPlainFileAndNothingIsWrittenThroughIt) {
  auto outside_before = outside();
  std::string reply = install("link.zip");

  // The link's name becomes a plain file, so the entry below it cannot be made: the install
  // stops with the system's text, puts back what it moved (the plain file goes again) and the
  // version stays.
  EXPECT_EQ(reply, "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game() / "link")));
  EXPECT_EQ(testing::read_file(game() / "version.txt"), "1.0");
  EXPECT_EQ(evil_files_in(evil_), std::vector<std::string>{});
  EXPECT_EQ(testing::tree_difference(outside_before, outside()), "");
}

}  // namespace
}  // namespace tarnovek::install
