// download_and_install and self_update on the Win32 layer, against the real HTTP server of
// the fixture (test_server.py on the Linux side) with archives made by real tools.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "delivery/fetch/archive_download.h"
#include "delivery/fetch/download_record.h"
#include "install/download_and_install.h"
#include "install/game_dir.h"
#include "install/self_update.h"
#include "launcher_config.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"
#include "platform/wide_text_win.h"
#include "platform/win32_path_win.h"
#include "test_support.h"
#include "zip/zip_archive.h"

namespace tarnovek::install {
namespace {

using Tree = std::map<std::string, std::string>;  // relative name ("/"-separated) -> bytes

std::string state_folder() {
  return wintest::helper("http");
}

std::string server(const std::string& path) {
  static const std::string port = [] {
    auto text = platform::read_whole_file(platform::path_join(state_folder(), "port.txt"));
    return text ? text->substr(0, text->find_first_of("\r\n")) : std::string("1");
  }();
  return "http://127.0.0.1:" + port + path;
}

// Every file and folder under `folder`; folders end with "/". Walked with the launcher's own
// path form, which reaches past 260 characters where std::filesystem does not.
void add_tree(const std::string& folder, const std::string& prefix, Tree& tree) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((platform::win32_file_path(folder) + L"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << folder;
  do {
    const std::string name = platform::to_utf8(found.cFileName);
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[prefix + name + "/"] = "";
      add_tree(path, prefix + name + "/", tree);
    } else {
      tree[prefix + name] = platform::read_whole_file(path).value();
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

Tree read_tree(const std::string& folder) {
  Tree tree;
  add_tree(folder, "", tree);
  return tree;
}

// Each test has its own temporary folder (the process's TMP), so tests that run at the same
// time never share the fixed-name temporary files.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::path_exists(platform::path_join(state_folder(), "port.txt")))
        << "the HTTP server fixture did not start";
    SetEnvironmentVariableW(L"TMP", platform::to_wide(temp_.path()).c_str());
    SetEnvironmentVariableW(L"TEMP", platform::to_wide(temp_.path()).c_str());
  }
  std::string game_dir() const { return game_ / "game"; }
  wintest::TempFolder temp_{"tmp"};
  wintest::TempFolder game_{"install"};
};

TEST_F(Install, TempFolderFollowsTheProcessEnvironment) {
  EXPECT_EQ(platform::user_temp_folder(), temp_.path() + "\\");
}

// A download broken off in an earlier run is continued from the record beside it: the rest is
// asked for by range, appended to the partial archive, and the record replaced by a rename.
TEST_F(Install, PartialArchiveIsContinuedFromItsRecord) {
  const std::string url = server("/files/zip-fixtures/infozip_deflate.zip");
  const std::string whole =
      platform::read_whole_file(wintest::helper("zip-fixtures\\infozip_deflate.zip")).value();
  std::vector<char> buffer(64 * 1024);
  SilentObserver silent;
  auto first = download_archive(url, buffer, silent);
  ASSERT_TRUE(first) << first.error();
  const std::string record_path = platform::path_join(temp_.path(), kDownloadRecordName);
  auto record = read_download_record(record_path);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->complete);
  EXPECT_EQ(record->total, whole.size());

  // What a launcher closed half-way leaves: half of the archive, its record not complete.
  const std::size_t half = whole.size() / 2;
  ASSERT_TRUE(platform::write_whole_file(*first, whole.substr(0, half)));
  record->complete = false;
  ASSERT_TRUE(write_download_record(record_path, *record));
  auto second = download_archive(url, buffer, silent);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(platform::read_whole_file(*second).value(), whole);
  EXPECT_TRUE(read_download_record(record_path).value_or(DownloadRecord{}).complete);
  auto log = platform::read_whole_file(platform::path_join(state_folder(), "requests.log"));
  ASSERT_TRUE(log);
  // Tests run side by side and share the server: any line of the log may be this request's.
  EXPECT_NE(log->find("\"bytes=" + std::to_string(half) + "-\""), std::string::npos);
}

TEST_F(Install, EveryMethodUnpacksTheWholeClient) {
  const Tree source = read_tree(wintest::helper("zip-fixtures\\src"));
  Tree files_only;
  for (const auto& [name, bytes] : source) {
    if (!name.ends_with("/")) files_only[name] = bytes;
  }
  for (const char* archive :
       {"infozip_deflate", "7z_deflate64", "7z_bzip2", "7z_lzma", "py_lzma", "zstd", "xz"}) {
    SCOPED_TRACE(archive);
    const std::string dir = game_ / archive;
    auto installed = download_and_install(
        server("/files/zip-fixtures/" + std::string(archive) + ".zip"), dir, " 2.0.1 ");
    ASSERT_TRUE(installed) << installed.error();
    Tree tree = read_tree(dir);
    EXPECT_EQ(tree["version.txt"], "2.0.1");
    tree.erase("version.txt");
    // The hand-made archives carry files only; folders come with the files in them.
    Tree tree_files;
    for (const auto& [name, bytes] : tree) {
      if (!name.ends_with("/")) tree_files[name] = bytes;
    }
    EXPECT_EQ(tree_files.size(), files_only.size());
    EXPECT_TRUE(tree_files == files_only);
    EXPECT_TRUE(platform::path_exists(temp_ / kClientArchiveName));
  }
}

// The install by byte ranges on the Win32 layer, from a host that answers ranges: the archive
// of each method gives the whole client with no temporary archive, and a repair fetches only
// the missing file's entry.
TEST_F(Install, RangedInstallGivesTheClientAndARepairFetchesOnlyTheMissingFile) {
  Tree source_files;
  for (const auto& [name, bytes] : read_tree(wintest::helper("zip-fixtures\\src"))) {
    if (!name.ends_with("/")) source_files[name] = bytes;
  }
  auto files_of = [](const std::string& dir) {
    Tree files;
    for (const auto& [name, bytes] : read_tree(dir)) {
      if (!name.ends_with("/") && name != "version.txt") files[name] = bytes;
    }
    return files;
  };
  for (const char* archive :
       {"infozip_deflate", "7z_deflate64", "7z_bzip2", "7z_lzma", "py_lzma", "zstd", "xz"}) {
    SCOPED_TRACE(archive);
    const std::string dir = game_ / archive;
    auto installed = download_and_install(
        server("/ranged/zip-fixtures/" + std::string(archive) + ".zip"), dir, "2.0");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(files_of(dir) == source_files);
    EXPECT_FALSE(platform::path_exists(temp_ / kClientArchiveName));
  }

  struct LastDownload final : InstallObserver {
    void report(const InstallProgress& progress) override {
      if (progress.phase == InstallPhase::downloading) last = progress;
    }
    bool stop_requested() const override { return false; }
    InstallProgress last;
  } repair;
  const std::string dir = game_ / "infozip_deflate";
  ASSERT_TRUE(DeleteFileW(platform::to_wide(dir + "\\bin\\engine.dll").c_str()));
  auto repaired =
      download_and_install(server("/ranged/zip-fixtures/infozip_deflate.zip"), dir, "2.0", repair);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(files_of(dir) == source_files);
  const std::uint64_t archive_size =
      platform::read_whole_file(wintest::helper("zip-fixtures\\infozip_deflate.zip"))->size();
  EXPECT_TRUE(repair.last.changed_only);
  EXPECT_EQ(repair.last.bytes_total, repair.last.bytes_done);
  EXPECT_GT(repair.last.bytes_done, 0u);
  EXPECT_LT(repair.last.bytes_done, archive_size / 4);
}

TEST_F(Install, NamesBecomeUnicodeFileNames) {
  ASSERT_TRUE(download_and_install(server("/files/zip-fixtures/names.zip"), game_dir(), "1"));
  Tree tree = read_tree(game_dir());
  EXPECT_EQ(tree["café £ß.txt"], "cp437");
  EXPECT_EQ(tree["ünïcödé/naïve €.txt"], "utf8");
  EXPECT_EQ(tree["Übergröße ✓.txt"], "field");
}

TEST_F(Install, NamesThatLeaveTheGameDirAreSkipped) {
  // Drive-absolute, rooted and climbing names; a rooted name would land at the root of the
  // game directory's drive.
  ASSERT_TRUE(download_and_install(server("/files/zip-fixtures/traversal.zip"), game_dir(), "1"));
  Tree tree = read_tree(game_dir());
  EXPECT_EQ(tree["readme.txt"], "kept");
  EXPECT_EQ(tree["ok/x.txt"], "x");
  EXPECT_FALSE(platform::path_exists(game_ / "outside.dll"));
  EXPECT_FALSE(platform::path_exists("C:\\outside.dll"));
  EXPECT_FALSE(platform::path_exists(game_dir().substr(0, 2) + "\\outside.dll"));
}

// Device names, names ending in a blank or a dot, and names with a colon or a question mark
// are skipped on both paths. The file layer reaches the disk by "\\?\" paths, where such names
// would be real files: anything written under them would show in the tree.
TEST_F(Install, NamesWindowsCannotHoldNeverReachTheDisk) {
  const Tree expected = {{"bin/", ""},
                         {"bin/engine.dll", "engine"},
                         {"data/", ""},
                         {"data/maps/", ""},
                         {"data/maps/a.bin", "map a"},
                         {"data/ok.pak", "ok"},
                         {"readme.txt", "readme"},
                         {"version.txt", "1"}};
  for (const char* path : {"/files/", "/ranged/"}) {
    SCOPED_TRACE(path);
    const std::string dir = game_ / (std::string(path) == "/files/" ? "whole" : "ranged");
    auto installed = download_and_install(
        server(std::string(path) + "name-fixtures/windows-names.zip"), dir, "1");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_tree(dir), expected);
  }
}

TEST_F(Install, FailuresKeepTheVersionFile) {
  ASSERT_TRUE(platform::create_folders(game_dir()));
  ASSERT_TRUE(platform::write_whole_file(game_dir() + "\\version.txt", "1.0.0"));
  auto missing = download_and_install(server("/status/404"), game_dir(), "2.0.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "download failed: HTTP 404 Not Found");
  EXPECT_FALSE(platform::path_exists(temp_ / kClientArchiveName));

  auto html = download_and_install(server("/html"), game_dir(), "2.0.0");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("bad zip: invalid Zip archive: ")) << html.error();
  EXPECT_TRUE(platform::read_whole_file(temp_ / kClientArchiveName)->starts_with("<!doctype"));

  auto refused = download_and_install("http://127.0.0.1:1/x.zip", game_dir(), "2.0.0");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("download error: error sending request for url ("))
      << refused.error();
  EXPECT_EQ(get_local_version(game_dir()), "1.0.0");
}

// The name of the last file entry of an archive, in central-directory order: the last file the
// swap moves, so a failure there comes after every other file was moved.
std::string last_file_entry(const std::string& archive_path) {
  auto archive = zip::ZipArchive::open(platform::InputFile::open(archive_path).value()).value();
  std::string last;
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i).value();
    if (!info.directory) last = info.name;
  }
  return last;
}

// Every file of a tree given content of its own, so that a rollback shows against the archive.
void rewrite_files(const std::string& folder) {
  for (const auto& [name, bytes] : read_tree(folder)) {
    if (name.ends_with("/") || name == "version.txt") continue;
    ASSERT_TRUE(platform::write_whole_file(folder + "\\" + name, "before: " + name));
  }
}

// A client whose deepest file lies more than 300 characters below the game directory installs
// on both paths, and a repair replaces a deep file that was removed or changed.
TEST_F(Install, ClientDeeperThanThreeHundredCharactersInstallsAndRepairs) {
  const std::string deep_name = last_file_entry(wintest::helper("name-fixtures\\deep.zip"));
  ASSERT_GT(deep_name.size(), 300u);
  const std::string deep_file = game_dir() + "\\" + deep_name;
  std::string deep_bytes;
  for (int i = 0; i < 1000; ++i) deep_bytes += "deep data ";
  for (const char* path : {"/ranged/", "/files/"}) {
    SCOPED_TRACE(path);
    const std::string url = server(std::string(path) + "name-fixtures/deep.zip");
    ASSERT_TRUE(download_and_install(url, game_dir(), "1"));
    const Tree installed = read_tree(game_dir());
    EXPECT_EQ(installed.at(deep_name), deep_bytes);
    EXPECT_EQ(installed.size(), 10u) << "6 folders, readme.txt, 2 deep files, version.txt";

    ASSERT_TRUE(platform::remove_file(deep_file));
    auto repaired = download_and_install(url, game_dir(), "1");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(read_tree(game_dir()), installed);
    ASSERT_TRUE(platform::write_whole_file(deep_file, "damaged"));
    repaired = download_and_install(url, game_dir(), "1");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(read_tree(game_dir()), installed);
  }
}

// A file the running game holds open without sharing, or one marked read-only, cannot be
// replaced: the install fails with the system's text when the swap reaches it, after every
// other file was moved, and puts everything back.
TEST_F(Install, SwapPutsEverythingBackWhenAFileCannotBeReplaced) {
  const std::string archive_path = wintest::helper("zip-fixtures\\infozip_deflate.zip");
  const std::string url = server("/files/zip-fixtures/infozip_deflate.zip");
  const std::string last = last_file_entry(archive_path);
  ASSERT_FALSE(last.empty());
  struct Row {
    const char* name;
    const char* error_code;
  };
  for (const Row& row : {Row{"held open", "(os error 32)"}, Row{"read-only", "(os error 5)"}}) {
    SCOPED_TRACE(row.name);
    const std::string dir = game_ / row.name;
    ASSERT_TRUE(download_and_install(url, dir, "1.0"));
    rewrite_files(dir);
    ASSERT_TRUE(platform::write_whole_file(dir + "\\keep.txt", "not in the archive"));
    const Tree before = read_tree(dir);  // read before the file is held
    const std::wstring locked = platform::to_wide(dir + "\\" + last);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (std::string(row.name) == "held open") {
      held = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    } else {
      ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    }

    auto failed = download_and_install(url, dir, "2.0");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().ends_with(row.error_code)) << failed.error();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_TRUE(read_tree(dir) == before);
    EXPECT_EQ(get_local_version(dir), "1.0");
    EXPECT_FALSE(platform::path_exists(dir + "\\.tarnovek-staging"));
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A staging folder left by a killed launcher (with a read-only file in it) is cleared, and a
// replaced file keeps the spelling it has on disk, as writing over it kept it.
TEST_F(Install, LeftoverStagingFolderIsClearedAndSpellingsAreKept) {
  const std::string url = server("/files/zip-fixtures/infozip_deflate.zip");
  const std::string left = game_dir() + "\\.tarnovek-staging\\old";
  ASSERT_TRUE(platform::create_folders(left));
  ASSERT_TRUE(platform::write_whole_file(left + "\\0", "kept"));
  ASSERT_TRUE(SetFileAttributesW(platform::to_wide(left + "\\0").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(platform::write_whole_file(game_dir() + "\\README.TXT", "old readme"));

  auto installed = download_and_install(url, game_dir(), "2.0");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(platform::path_exists(game_dir() + "\\.tarnovek-staging"));
  const Tree tree = read_tree(game_dir());
  EXPECT_TRUE(tree.contains("README.TXT"));
  EXPECT_FALSE(tree.contains("readme.txt"));
  EXPECT_EQ(tree.at("README.TXT"),
            read_tree(wintest::helper("zip-fixtures\\src")).at("readme.txt"));
}

TEST_F(Install, ArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  auto refused = download_and_install(server("/files/oversized.zip"), game_dir(), "2.0");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("not enough disk space in " + game_dir() + ": 4.3 TB needed, "))
      << refused.error();
  EXPECT_FALSE(platform::path_exists(game_dir()));
}

// Signed releases made by the release packer with minisign keys at build time.
class SignedInstall : public Install {
 protected:
  struct Counting final : InstallObserver {
    void report(const InstallProgress&) override {}
    bool stop_requested() const override { return false; }
    void files_checked(std::uint64_t files, std::uint64_t damaged) override {
      checked = {files, damaged};
    }
    std::pair<std::uint64_t, std::uint64_t> checked{};
  };

  std::string install(const std::string& archive, InstallObserver& observer) {
    const ReleaseTrust trust{
        platform::read_whole_file(wintest::helper("signed-release\\publisher.txt")).value(), true};
    auto done = download_and_install(server("/files/signed-release/" + archive), game_dir(),
                                     "2.0.0", observer, trust);
    return done ? "ok" : done.error();
  }
  std::string install(const std::string& archive) {
    SilentObserver silent;
    return install(archive, silent);
  }
};

TEST_F(SignedInstall, AGoodReleaseInstallsAndAMismatchChangesNothing) {
  ASSERT_EQ(install("client.zip"), "ok");
  const Tree installed = read_tree(game_dir());
  EXPECT_EQ(installed.at("bin/engine.dll"), "engine 2.0.0");
  EXPECT_EQ(installed.at("version.txt"), "2.0.0");

  const std::string prefix = "release check failed: ";
  ASSERT_TRUE(platform::write_whole_file(game_dir() + "\\version.txt", "1.0.0"));
  const Tree before = read_tree(game_dir());
  EXPECT_EQ(install("other-key.zip"),
            prefix + "the manifest's signature test failed: signed with another key");
  EXPECT_EQ(install("changed-bytes.zip"),
            prefix + "readme.txt does not match the release manifest");
  EXPECT_EQ(
      install("unsigned.zip"),
      prefix +
          "the server publishes no signed release manifest for this client (HTTP 404 Not Found)");
  EXPECT_EQ(read_tree(game_dir()), before);
}

// A release whose manifest lists a file Windows cannot hold could never be installed whole.
TEST_F(SignedInstall, AReleaseListingANameWindowsCannotHoldIsRefused) {
  ASSERT_EQ(install("client.zip"), "ok");
  const Tree before = read_tree(game_dir());
  EXPECT_EQ(install("windows-name.zip"),
            "release check failed: data/com1.pak cannot be a file name on Windows");
  EXPECT_EQ(read_tree(game_dir()), before);
}

TEST_F(SignedInstall, RepairFindsAFileChangedInPlace) {
  ASSERT_EQ(install("client.zip"), "ok");
  const Tree installed = read_tree(game_dir());
  ASSERT_TRUE(platform::write_whole_file(game_dir() + "\\readme.txt", "README 2.0.0"));
  Counting repair;
  EXPECT_EQ(install("client.zip", repair), "ok");
  EXPECT_EQ(repair.checked, (std::pair<std::uint64_t, std::uint64_t>{3, 1}));
  EXPECT_EQ(read_tree(game_dir()), installed);
  Counting check;
  EXPECT_EQ(install("client.zip", check), "ok");
  EXPECT_EQ(check.checked, (std::pair<std::uint64_t, std::uint64_t>{3, 0}));
}

class RecordingApp : public host::AppHandle {
 public:
  bool request_exit(int code) override {
    exit_code = code;
    return true;
  }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  int exit_code = -1;
};

class SelfUpdate : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    GetCurrentDirectoryW(MAX_PATH, previous_);
    // The installer starts in the launcher's working folder and leaves its record there.
    SetCurrentDirectoryW(platform::to_wide(cwd_.path()).c_str());
  }
  void TearDown() override { SetCurrentDirectoryW(previous_); }
  wintest::TempFolder cwd_{"cwd"};
  wchar_t previous_[MAX_PATH + 1] = {};
};

TEST_F(SelfUpdate, SignedInstallerIsSavedStartedAndTheLauncherEnds) {
  RecordingApp app;
  EXPECT_EQ(built_in_publisher(), config::kPublisherName);
  auto updated = self_update(app, server("/files/signed-publisher.exe"), built_in_publisher());
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(app.exit_code, 0);
  const std::string saved = temp_ / kInstallerName;
  EXPECT_EQ(platform::read_whole_file(saved),
            platform::read_whole_file(wintest::helper("signed-publisher.exe")));
  auto record = wintest::wait_for_record(cwd_.path());
  ASSERT_TRUE(record);
  // Told to install where the running program is, not where an install was registered.
  EXPECT_EQ(record->argv, (std::vector<std::string>{saved, "/D=" + wintest::test_folder()}));
}

TEST_F(SelfUpdate, InstallerOfAnotherSignerIsKeptButNeverStarted) {
  for (const char* program : {"recorder.exe", "signed-other.exe"}) {
    SCOPED_TRACE(program);
    RecordingApp app;
    auto updated = self_update(app, server("/files/" + std::string(program)), built_in_publisher());
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().starts_with("failed to start installer: signature test failed: "))
        << updated.error();
    EXPECT_EQ(app.exit_code, -1);
    EXPECT_TRUE(platform::path_exists(temp_ / kInstallerName));
  }
  EXPECT_FALSE(wintest::wait_for_record(cwd_.path(), std::chrono::seconds(1)));
}

}  // namespace
}  // namespace tarnovek::install
