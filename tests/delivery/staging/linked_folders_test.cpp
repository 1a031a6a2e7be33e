// Folders of the game directory that are links the player made, to keep a folder of the client
// elsewhere: the install honours them, on another file system too, but no spelling of an entry
// name reaches beyond them. Through every path: the whole archive (the Python server), byte
// ranges (nginx), and both with a signed release manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuse_mount.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "nginx_server.h"
#include "small_disk.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

enum class Path { whole, ranged, signed_whole, signed_ranged };

struct PathRow {
  const char* name;
  Path path;
};
constexpr PathRow kPaths[] = {{"whole archive", Path::whole},
                              {"byte ranges", Path::ranged},
                              {"signed, whole archive", Path::signed_whole},
                              {"signed, byte ranges", Path::signed_ranged}};

class LinkedFolders : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    nginx_ = std::make_unique<testing::NginxServer>(serve(), scratch() / "nginx");
  }

  // Signs serve()/<archive> with a key made for the test; answers the public key.
  std::string sign(const std::string& archive) {
    const fs::path keys = scratch() / "keys";
    const std::string packer = "/usr/bin/python3 '" TARNOVEK_RELEASE_PACKER "'";
    if (!fs::exists(keys / "publisher.pub")) {
      EXPECT_EQ(
          testing::run_shell(packer + " key --new --key-dir '" + keys.string() + "' >/dev/null"),
          0);
    }
    EXPECT_EQ(testing::run_shell(packer + " manifest --archive '" + (serve() / archive).string() +
                                 "' --version 2.0 --key-dir '" + keys.string() + "' >/dev/null"),
              0);
    std::string text = read_file(keys / "publisher.pub");
    std::size_t line = text.find('\n') + 1;
    return text.substr(line, text.find('\n', line) - line);
  }

  std::string install(const std::string& archive, const fs::path& game_dir, Path path) {
    const bool ranged = path == Path::ranged || path == Path::signed_ranged;
    const std::string url = ranged ? nginx_->url("/" + archive) : server_->url("/files/" + archive);
    ReleaseTrust trust;
    if (path == Path::signed_whole || path == Path::signed_ranged) trust = {sign(archive), true};
    SilentObserver silent;
    auto done = download_and_install(url, game_dir.string(), "2.0", silent, trust, {});
    return done ? "ok" : done.error();
  }

  void install_through_a_link_to(const fs::path& other);

  std::unique_ptr<testing::NginxServer> nginx_;
};

TEST_F(LinkedFolders, NoSpellingLeavesTheGameDirThroughALinkedFolder) {
  // Before: the system resolved ".." after the link, so "link/../escaped.txt" was written
  // beside the link's target, outside the game directory, in signed releases too.
  make_raw_zip("client.zip", {{"link/../escaped.txt", "escaped"},
                              {"link/./sub/../kept.txt", "kept"},
                              {"link/deeper/../../a.txt", "a"}});
  for (const PathRow& row : kPaths) {
    SCOPED_TRACE(row.name);
    const fs::path base = scratch() / "rows" / row.name;
    const fs::path elsewhere = base / "elsewhere";
    const fs::path game_dir = base / "game";
    fs::create_directories(elsewhere / "client-data");
    fs::create_directories(game_dir);
    fs::create_directory_symlink(elsewhere / "client-data", game_dir / "link");

    ASSERT_EQ(install("client.zip", game_dir, row.path), "ok");
    EXPECT_EQ(read_file(game_dir / "escaped.txt"), "escaped");
    EXPECT_EQ(read_file(game_dir / "a.txt"), "a");
    // The player's link is honoured: what lands in it is written where it points.
    EXPECT_EQ(read_file(elsewhere / "client-data" / "kept.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(game_dir / "link"));
    std::vector<std::string> beside_the_target;
    for (const auto& item : fs::directory_iterator(elsewhere)) {
      beside_the_target.push_back(item.path().filename().string());
    }
    EXPECT_EQ(beside_the_target, std::vector<std::string>{"client-data"});
    EXPECT_FALSE(fs::exists(elsewhere / "client-data" / "sub"));
    EXPECT_FALSE(fs::exists(elsewhere / "client-data" / "deeper"));
  }
}

// A folder on a file system other than the one the scratch folder is on: a tmpfs mounted for the
// test (root), else /dev/shm when it is another file system.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const fs::path& scratch) : disk_(scratch / "other-fs", 64 << 20, 0755) {
    if (disk_.mounted()) {
      folder_ = scratch / "other-fs";
      return;
    }
    struct stat here {
    }, shm{};
    if (::stat(scratch.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev) {
      std::string pattern = "/dev/shm/tarnovek-other-fs-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
        owned_ = true;
        return;
      }
    }
    why_not_ = disk_.why_not() + ", and /dev/shm is not another file system here";
  }
  ~OtherFileSystem() {
    std::error_code ignored;
    if (owned_) fs::remove_all(folder_, ignored);
  }
  const fs::path& folder() const { return folder_; }
  const std::string& why_not() const { return why_not_; }

 private:
  testing::SmallDisk disk_;
  fs::path folder_;
  bool owned_ = false;
  std::string why_not_;
};

// A client installed into a folder linked to `other` (on another file system than the game
// directory), after an install that fails at the end of its swap and is rolled back.
void LinkedFolders::install_through_a_link_to(const fs::path& other) {
  const std::vector<std::pair<std::string, std::string>> client = {
      {"a.txt", "new a"},
      {"data/x.bin", std::string(300'000, 'x')},  // replaces a file there
      // At the free name that the replaced x.bin was kept under: the entry's file stays.
      {"data/.tarnovek-swap-0", "an entry"},
      {"data/new/added.txt", "added"},  // a new file in a new folder there
      {"data/y.txt", "new y"}};
  make_raw_zip("client.zip", client);
  // The same client, then an entry that fails at the end of the swap (a folder where a file is),
  // after every file went into place.
  auto failing = client;
  failing.emplace_back("keep.txt/", "");
  make_raw_zip("failing.zip", failing);

  for (const PathRow& row : {kPaths[0], kPaths[1]}) {
    SCOPED_TRACE(row.name);
    const fs::path data = other / row.name;
    const fs::path game_dir = scratch() / "rows" / row.name / "game";
    fs::create_directories(data);
    fs::create_directories(game_dir);
    write_file(data / "x.bin", "old x");
    write_file(data / "y.txt", "old y");
    write_file(data / "mine.txt", "the player's");
    write_file(game_dir / "keep.txt", "not in the archive");
    write_file(game_dir / "version.txt", "1.0");
    fs::create_directory_symlink(data, game_dir / "data");
    const auto data_before = testing::snapshot_tree(data);
    const auto game_before = testing::snapshot_tree(game_dir);

    // A failure puts both file systems back as they were, with nothing left behind.
    EXPECT_EQ(install("failing.zip", game_dir, row.path), "Not a directory (os error 20)");
    EXPECT_EQ(testing::tree_difference(data_before, testing::snapshot_tree(data)), "");
    EXPECT_EQ(testing::tree_difference(game_before, testing::snapshot_tree(game_dir)), "");

    ASSERT_EQ(install("client.zip", game_dir, row.path), "ok");
    EXPECT_EQ(read_file(game_dir / "a.txt"), "new a");
    EXPECT_EQ(read_file(data / "x.bin"), std::string(300'000, 'x'));
    EXPECT_EQ(read_file(data / "y.txt"), "new y");
    EXPECT_EQ(read_file(data / "new" / "added.txt"), "added");
    EXPECT_EQ(read_file(data / ".tarnovek-swap-0"), "an entry");
    EXPECT_EQ(read_file(game_dir / "version.txt"), "2.0");
    EXPECT_TRUE(fs::is_symlink(game_dir / "data"));
    std::vector<std::string> in_data;
    for (const auto& item : fs::recursive_directory_iterator(data)) {
      in_data.push_back(fs::relative(item.path(), data).string());
    }
    std::ranges::sort(in_data);
    EXPECT_EQ(in_data, (std::vector<std::string>{".tarnovek-swap-0", "mine.txt", "new",
                                                 "new/added.txt", "x.bin", "y.txt"}));
    EXPECT_FALSE(fs::exists(game_dir / ".tarnovek-staging"));
  }
}

TEST_F(LinkedFolders, AFolderLinkedToAnotherFileSystemIsInstalledAndRolledBack) {
  OtherFileSystem other(scratch());
  if (other.folder().empty()) GTEST_SKIP() << other.why_not();
  // Before: every install failed with "Invalid cross-device link (os error 18)", since the swap
  // renamed the staged files into the linked folder.
  install_through_a_link_to(other.folder());
}

TEST_F(LinkedFolders, AFolderLinkedToAFileSystemWithoutRenameFlagsOrLinksIsInstalledToo) {
  // Before: every install failed with "Operation not permitted (os error 1)", since the file
  // kept beside its target was moved there without replacing by a hard link.
  testing::FuseMount fuse(scratch() / "fuse-backing", scratch() / "fuse");
  if (!fuse.mounted()) {
    if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
    GTEST_FAIL() << "no FUSE file system";
  }
  install_through_a_link_to(scratch() / "fuse");
}

}  // namespace
}  // namespace tarnovek::install
