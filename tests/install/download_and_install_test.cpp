// download_and_install end to end: a real server, archives made by Info-ZIP zip and Python's
// zipfile, a real game directory and user temporary folder.
#include "install/download_and_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "install_fixture.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::read_file;
using tarnovek::testing::run_unprivileged;
using tarnovek::testing::write_file;

class DownloadAndInstall : public tarnovek::testing::InstallFixture {
 protected:
  fs::path temp_archive() const { return user_temp() / "tarnovek-client-download.zip"; }

  // "ok" or the failure text. Retries wait 10 ms here instead of 1 to 16 s.
  std::string install(const std::string& url, const std::string& version = "1.4",
                      std::size_t retries = 5) {
    DownloadOptions options;
    options.retry_delays.assign(retries, std::chrono::milliseconds(10));
    SilentObserver silent;
    auto done = download_and_install(url, game().string(), version, silent, options);
    return done ? "ok" : done.error();
  }

  void make_client(const std::string& name, const std::string& readme) {
    make_zip(name, {{"bin/", ""},
                    {"bin/engine.dll", "engine"},
                    {"readme.txt", readme},
                    {"data/maps/a.bin", "map a"}});
  }
};

TEST_F(DownloadAndInstall, UnpacksOverTheGameDirectoryAndRecordsTheVersion) {
  make_client("client.zip", "new readme");
  fs::create_directories(game());
  write_file(game() / "keep.txt", "not in the archive");
  write_file(game() / "readme.txt", "old readme that is longer than the new one");
  write_file(game() / "version.txt", "0.9");

  EXPECT_EQ(install(server_->url("/files/client.zip"), " 1.4\t\n"), "ok");
  EXPECT_EQ(read_file(game() / "bin/engine.dll"), "engine");
  EXPECT_EQ(read_file(game() / "readme.txt"), "new readme");
  EXPECT_EQ(read_file(game() / "data/maps/a.bin"), "map a");  // folders made without entries
  EXPECT_EQ(read_file(game() / "keep.txt"), "not in the archive");
  EXPECT_EQ(read_file(game() / "version.txt"), "1.4");

  // The install asks for the archive's tail; this server answers with the whole file (200), so the
  // archive is fetched whole by a request that carries the accept header and nothing else of
  // ours, and the manifest is looked for again as the whole-archive path does.
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["headers"].size(), 3u) << requests[0]["headers"];
  EXPECT_EQ(requests[1]["headers"].size(), 2u) << requests[1]["headers"];
  EXPECT_EQ(requests[1]["headers"][1], (nlohmann::json{"accept", "*/*"}));
  EXPECT_EQ(requests[2]["path"], "/files/client.zip.manifest");

  // The temporary archive stays, and the next call rewrites it.
  EXPECT_EQ(read_file(temp_archive()), read_file(serve() / "client.zip"));
  make_client("client2.zip", "second");
  EXPECT_EQ(install(server_->url("/files/client2.zip"),
                    "\xe3\x80\x80"
                    "2.0"),
            "ok");
  EXPECT_EQ(read_file(temp_archive()), read_file(serve() / "client2.zip"));
  EXPECT_EQ(read_file(game() / "readme.txt"), "second");
  EXPECT_EQ(read_file(game() / "version.txt"), "2.0");
}

TEST_F(DownloadAndInstall, ReachesTheArchiveThroughBlanksRedirectsCredentialsAndProxies) {
  make_client("client.zip", "readme");
  const std::string port = std::to_string(server_->port());
  struct Row {
    const char* name;
    std::string url;
    const char* proxy_variable;
  };
  const Row rows[] = {
      {"blanks around", "  \t" + server_->url("/files/client.zip") + " \n", nullptr},
      {"ten redirects", server_->url("/redirect/10/files/client.zip"), nullptr},
      {"basic auth", "http://user:secret@127.0.0.1:" + port + "/auth/client.zip", nullptr},
      {"upper-case proxy", "http://tarnovek-test.invalid/files/client.zip", "HTTP_PROXY"},
      {"lower-case proxy", "http://tarnovek-test.invalid/files/client.zip", "http_proxy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game());
    if (row.proxy_variable) ::setenv(row.proxy_variable, server_->url("").c_str(), 1);
    EXPECT_EQ(install(row.url), "ok");
    if (row.proxy_variable) ::unsetenv(row.proxy_variable);
    EXPECT_EQ(read_file(game() / "version.txt"), "1.4");
    if (row.proxy_variable) {
      // The archive's request; the manifest's follows it the same way.
      auto requests = server_->requests();
      ASSERT_GE(requests.size(), 2u);
      EXPECT_EQ(requests[requests.size() - 2]["proxied"], true);
      EXPECT_EQ(requests[requests.size() - 2]["path"], row.url);
      EXPECT_EQ(requests.back()["path"], row.url + ".manifest");
    }
  }
}

TEST_F(DownloadAndInstall, FailuresBeforeTheBodyLeaveNothingBehind) {
  const std::string base = server_->url("");
  struct Row {
    std::string url;
    std::string reply;
  };
  const Row rows[] = {
      {"   ", "no download URL configured"},
      {"\xc2\xa0\xe3\x80\x80\t", "no download URL configured"},  // Unicode blanks only
      {base + "/status/404", "download failed: HTTP 404 Not Found"},
      {base + "/status/503", "download failed: HTTP 503 Service Unavailable"},
      {base + "/status/599", "download failed: HTTP 599 <unknown status code>"},
      {base + "/status/302", "download failed: HTTP 302 Found"},  // no Location to follow
      {"http://", "download error: builder error"},
      {"ftp://127.0.0.1/client.zip",
       "download error: builder error for url (ftp://127.0.0.1/client.zip)"},
      {"http://127.0.0.1:1/client.zip",
       "download error: error sending request for url (http://127.0.0.1:1/client.zip)"},
      {base + "/loop", "download error: error following redirect for url (" + base + "/loop)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(install(row.url), row.reply);
    EXPECT_FALSE(fs::exists(temp_archive()));
    EXPECT_FALSE(fs::exists(game()));
    // The blank rows come first: nothing may have reached the server yet.
    if (row.reply == "no download URL configured") {
      EXPECT_TRUE(server_->requests().empty());
    }
  }
}

TEST_F(DownloadAndInstall, SelfSignedServerFailsTheCertificateCheck) {
  tarnovek::testing::ScratchDir keys;
  auto tls = tarnovek::testing::make_self_signed_certificate(keys.path());
  make_client("client.zip", "readme");
  tarnovek::testing::TestServer secure(serve(), keys.path() / "requests.log", tls);
  const std::string url = secure.url("/files/client.zip");
  EXPECT_EQ(install(url), "download error: error sending request for url (" + url + ")");
  EXPECT_FALSE(fs::exists(temp_archive()));
}

TEST_F(DownloadAndInstall, HtmlPageIsABadZip) {
  const std::string reply = install(server_->url("/html"));
  EXPECT_TRUE(reply.starts_with("bad zip: invalid Zip archive: ")) << reply;
  EXPECT_FALSE(fs::exists(game()));
  EXPECT_TRUE(read_file(temp_archive()).starts_with("<!doctype html>"));

  fs::create_directories(game());
  write_file(game() / "version.txt", "1.0");
  EXPECT_TRUE(install(server_->url("/html")).starts_with("bad zip: "));
  EXPECT_EQ(read_file(game() / "version.txt"), "1.0");
}

TEST_F(DownloadAndInstall, UnsafeNamesAreSkippedSilently) {
  make_raw_zip("tricky.zip", {{"../outside.dll", "x"},
                              {"C:\\outside.dll", "x"},
                              {"\\outside.dll", "x"},
                              {"/outside.dll", "x"},
                              {"readme.txt", "first of two"},
                              {"data/../readme.txt", "readme"},
                              {"sub\\inner.txt", "inner"},
                              // The install's own staging folder is never part of the client.
                              {".tarnovek-staging/new/0", "x"},
                              {"data/../.tarnovek-staging", "x"},
                              {".tarnovek-staging/", ""},
                              // Another folder here: Linux compares names byte for byte.
                              {"./.TARNOVEK-STAGING/x", "x"}});
  EXPECT_EQ(install(server_->url("/files/tricky.zip")), "ok");
  EXPECT_EQ(read_file(game() / "readme.txt"), "readme");  // the later of two entries wins
  // "\" separates parts of a name, here as on Windows.
  EXPECT_EQ(read_file(game() / "sub" / "inner.txt"), "inner");
  EXPECT_FALSE(fs::exists(scratch() / "outside.dll"));
  EXPECT_FALSE(fs::exists("/outside.dll"));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(game())) {
    names.push_back(item.path().filename().string());
  }
  std::ranges::sort(names);
  // "data/../readme.txt" is resolved before it touches the file system: no "data" is made.
  EXPECT_EQ(names,
            (std::vector<std::string>{".TARNOVEK-STAGING", "readme.txt", "sub", "version.txt"}));
  EXPECT_EQ(read_file(game() / ".TARNOVEK-STAGING" / "x"), "x");
}

// Names the Windows build skips (devices, a trailing blank or dot, a colon, a question mark)
// are ordinary file names on Linux, and the Linux build installs them.
TEST_F(DownloadAndInstall, NamesWindowsCannotHoldAreOrdinaryFilesHere) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"nul", "1"},    {"NUL.txt", "2"},      {"data/com1.pak", "3"}, {"Con ", "4"},
      {"trail.", "5"}, {"readme.txt:x", "6"}, {"x?.txt", "7"}};
  make_raw_zip("windows-names.zip", files);
  EXPECT_EQ(install(server_->url("/files/windows-names.zip")), "ok");
  for (const auto& [name, content] : files) EXPECT_EQ(read_file(game() / name), content) << name;
}

TEST_F(DownloadAndInstall, EmptyArchiveStillRecordsTheVersion) {
  make_raw_zip("empty.zip", {});
  EXPECT_EQ(install(server_->url("/files/empty.zip")), "ok");
  EXPECT_EQ(read_file(game() / "version.txt"), "1.4");
}

TEST_F(DownloadAndInstall, DamagedEntryStopsTheInstallWithTheReadersText) {
  make_raw_zip("damaged.zip", {{"first.txt", "first"}, {"second.txt", "SECOND-CONTENT"}});
  std::string bytes = read_file(serve() / "damaged.zip");
  bytes.replace(bytes.find("SECOND-CONTENT"), 6, "second");  // same size, wrong CRC-32
  write_file(serve() / "damaged.zip", bytes);
  fs::create_directories(game());
  write_file(game() / "version.txt", "1.0");
  EXPECT_EQ(install(server_->url("/files/damaged.zip")), "Invalid checksum");
  // Nothing is moved into place before every entry was checked.
  EXPECT_FALSE(fs::exists(game() / "first.txt"));
  EXPECT_EQ(read_file(game() / "version.txt"), "1.0");
}

TEST_F(DownloadAndInstall, ReadOnlyFileStopsTheInstall) {
  make_zip("client.zip", {{"a-first.txt", "first"}, {"locked.dll", "new"}, {"z-last.txt", "last"}});
  fs::create_directories(game());
  write_file(game() / "locked.dll", "old");
  write_file(game() / "version.txt", "1.0");
  fs::permissions(game() / "locked.dll", fs::perms::owner_read | fs::perms::group_read);
  const std::string url = server_->url("/files/client.zip");
  const std::string game_dir = game().string();
  std::string reply = run_unprivileged(scratch(), [&] {
    auto done = download_and_install(url, game_dir, "2.0");
    return done ? std::string("ok") : done.error();
  });
  EXPECT_EQ(reply, "Permission denied (os error 13)");
  // The entry moved into place before it was put back out.
  EXPECT_FALSE(fs::exists(game() / "a-first.txt"));
  EXPECT_EQ(read_file(game() / "locked.dll"), "old");
  EXPECT_FALSE(fs::exists(game() / "z-last.txt"));
  EXPECT_EQ(read_file(game() / "version.txt"), "1.0");
}

TEST_F(DownloadAndInstall, EmptyGameDirUnpacksIntoTheWorkingDirectory) {
  make_client("client.zip", "readme");
  fs::path cwd = scratch() / "cwd";
  fs::create_directories(cwd);
  fs::path before = fs::current_path();
  fs::current_path(cwd);
  auto done = download_and_install(server_->url("/files/client.zip"), "", "1.4");
  fs::current_path(before);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(cwd / "bin/engine.dll"), "engine");
  EXPECT_EQ(read_file(cwd / "version.txt"), "1.4");
}

// Retried five times, broken off every time (the server ignores ranges).
TEST_F(DownloadAndInstall, BodyBreakingOffIsAReadError) {
  make_client("client.zip", std::string(100'000, 'r'));
  fs::create_directories(game());
  write_file(game() / "version.txt", "1.0");
  EXPECT_EQ(install(server_->url("/broken/client.zip")),
            "download read error: error decoding response body");
  EXPECT_EQ(read_file(game() / "version.txt"), "1.0");
  EXPECT_TRUE(fs::exists(temp_archive()));  // partial, left behind
}

// Takes 30 s: the body stops for longer than the 30 s allowed for each piece (no retry left);
// the server holds the rest until the client gives up.
TEST_F(DownloadAndInstall, BodyStoppingForLongerThanAPieceIsAllowedIsAReadError) {
  make_client("client.zip", std::string(100'000, 'r'));
  EXPECT_EQ(install(server_->url("/hold/client.zip"), "1.4", 0),
            "download read error: error decoding response body");
  EXPECT_LT(fs::file_size(temp_archive()), fs::file_size(serve() / "client.zip"));
  EXPECT_FALSE(fs::exists(game()));
}

}  // namespace
}  // namespace tarnovek::install
