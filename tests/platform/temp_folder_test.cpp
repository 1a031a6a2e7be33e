// The launcher's private temporary folder on disk: under XDG_CACHE_HOME (else ~/.cache), named
// by the application id, 0700, a real folder of the user; and its log folder, the same under
// XDG_STATE_HOME (else ~/.local/state).
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fixture_files.h"
#include "launcher_config.h"
#include "platform/log_folder.h"

namespace tarnovek::platform {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CACHE_HOME", "XDG_STATE_HOME", "HOME", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path scratch() const { return scratch_.path(); }
  static std::string failure_text() {
    auto folder = user_temp_folder();
    return folder ? "no failure: " + *folder : folder.error();
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  tarnovek::testing::ScratchDir scratch_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TempFolder, LivesOnDiskUnderTheCacheFolderNamedByTheApplication) {
  const std::string app(config::kAppId);
  // A private runtime folder (RAM-backed on a desktop) is no longer used.
  fs::create_directories(scratch() / "run");
  fs::permissions(scratch() / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (scratch() / "run").c_str(), 1);

  ::setenv("XDG_CACHE_HOME", (scratch() / "xdg" / "cache").c_str(), 1);
  EXPECT_EQ(user_temp_folder(), (scratch() / "xdg" / "cache" / app).string());
  EXPECT_EQ(mode_of(scratch() / "xdg" / "cache" / app), 0700u);
  EXPECT_EQ(mode_of(scratch() / "xdg" / "cache"), 0700u);  // missing parents made private too

  // A relative XDG_CACHE_HOME is ignored, as the base directory rules say.
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  ::setenv("HOME", (scratch() / "home").c_str(), 1);
  EXPECT_EQ(user_temp_folder(), (scratch() / "home" / ".cache" / app).string());
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(user_temp_folder(), (scratch() / "home" / ".cache" / app).string());

  // Made first by someone of ours with a wider mode (the web view's cache shares the name).
  fs::permissions(scratch() / "home" / ".cache" / app, fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(user_temp_folder(), (scratch() / "home" / ".cache" / app).string());
  EXPECT_EQ(mode_of(scratch() / "home" / ".cache" / app), 0700u);
}

TEST_F(TempFolder, TheLogLivesUnderTheStateFolderNamedByTheApplication) {
  const std::string app(config::kAppId);
  ::setenv("XDG_STATE_HOME", (scratch() / "xdg" / "state").c_str(), 1);
  EXPECT_EQ(launcher_log_folder(), (scratch() / "xdg" / "state" / app).string());
  EXPECT_EQ(mode_of(scratch() / "xdg" / "state" / app), 0700u);
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", (scratch() / "home").c_str(), 1);
  EXPECT_EQ(launcher_log_folder(), (scratch() / "home" / ".local" / "state" / app).string());
  EXPECT_EQ(mode_of(scratch() / "home" / ".local"), 0700u);
  // A link in its place is refused as for the temporary folder.
  fs::remove(scratch() / "home" / ".local" / "state" / app);
  fs::create_directory_symlink(scratch(), scratch() / "home" / ".local" / "state" / app);
  EXPECT_FALSE(launcher_log_folder());
}

TEST_F(TempFolder, RefusesWhatIsNotARealFolderOfTheUser) {
  const std::string app(config::kAppId);
  ::setenv("XDG_CACHE_HOME", scratch().c_str(), 1);
  const fs::path place = scratch() / app;
  const std::string refused = place.string() + ": not a private folder of this user (os error 13)";

  fs::create_directories(scratch() / "elsewhere");
  fs::create_directory_symlink(scratch() / "elsewhere", place);
  EXPECT_EQ(failure_text(), refused);
  fs::remove(place);

  tarnovek::testing::write_file(place, "a file");
  EXPECT_EQ(failure_text(), refused);
  fs::remove(place);

  if (::geteuid() == 0) {  // only root can hand a folder to another user
    fs::create_directory(place);
    fs::permissions(place, fs::perms(0755), fs::perm_options::replace);
    ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
    EXPECT_EQ(failure_text(), refused);
    EXPECT_EQ(mode_of(place), 0755u);  // another's folder is left as it is
  }
}

}  // namespace
}  // namespace tarnovek::platform
