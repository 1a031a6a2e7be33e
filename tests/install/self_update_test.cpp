// self_update end to end: a real server, signatures made by the minisign tool with keys made
// for the test, and a stand-in installer that records how it was started.
#include "install/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/app_handle.h"
#include "install_fixture.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::read_file;
using tarnovek::testing::run_shell;
using tarnovek::testing::write_file;

class FakeApp : public host::AppHandle {
 public:
  explicit FakeApp(bool accepts = true) : accepts_(accepts) {}
  bool request_exit(int code) override {
    exit_requests.push_back(code);
    return accepts_;
  }
  [[noreturn]] void exit_now(int code) override { std::_Exit(code); }

  std::vector<int> exit_requests;

 private:
  bool accepts_;
};

// The record is written under another name first, so that a reader never sees half of it.
constexpr const char* kInstallerScript =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$@\" > \"$TARNOVEK_TEST_INSTALLER_RECORD.part\"\n"
    "mv \"$TARNOVEK_TEST_INSTALLER_RECORD.part\" \"$TARNOVEK_TEST_INSTALLER_RECORD\"\n";

class SelfUpdate : public tarnovek::testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    record_ = scratch() / "installer-started.txt";
    ::setenv("TARNOVEK_TEST_INSTALLER_RECORD", record_.c_str(), 1);
    publisher_key_ = make_key("publisher");
    write_file(serve() / "setup.exe", kInstallerScript);
  }

  // Makes a minisign key pair without password; answers the public key (base64).
  std::string make_key(const std::string& name) {
    fs::path folder = scratch() / ("key-" + name);
    fs::create_directories(folder);
    std::string command = "minisign -G -W -p '" + (folder / "key.pub").string() + "' -s '" +
                          (folder / "key.sec").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(run_shell(command), 0) << command;
    std::string pub = read_file(folder / "key.pub");
    std::size_t line = pub.find('\n');
    return pub.substr(line + 1, pub.find('\n', line + 1) - line - 1);
  }

  // Signs serve()/<file> with the named key into serve()/<file>.minisig.
  void sign(const std::string& file, const std::string& key) {
    fs::path secret = scratch() / ("key-" + key) / "key.sec";
    std::string command = "minisign -S -s '" + secret.string() + "' -m '" +
                          (serve() / file).string() + "' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(run_shell(command), 0) << command;
  }

  std::string update(FakeApp& app, const std::string& url) {
    auto done = self_update(app, url, publisher_key_);
    return done ? "ok" : done.error();
  }

  // The installer's record of its arguments, waiting a little for it to appear (whole).
  std::string started_with() const {
    for (int i = 0; i < 100 && !fs::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(record_) ? read_file(record_) : "not started";
  }

  fs::path installer() const { return user_temp() / "TARNOVEK-Launcher-Setup.exe"; }

  fs::path record_;
  std::string publisher_key_;
};

TEST_F(SelfUpdate, SignedInstallerIsSavedStartedWithoutArgumentsAndTheLauncherEnds) {
  sign("setup.exe", "publisher");
  FakeApp app;
  EXPECT_EQ(update(app, " " + server_->url("/files/setup.exe") + " "), "ok");
  EXPECT_EQ(read_file(installer()), kInstallerScript);
  EXPECT_EQ(read_file(user_temp() / "TARNOVEK-Launcher-Setup.exe.minisig"),
            read_file(serve() / "setup.exe.minisig"));
  EXPECT_EQ(started_with(), "0\n");
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  struct stat info {};
  ASSERT_EQ(::stat(installer().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(SelfUpdate, RefusedExitRequestEndsTheProcessAtOnce) {
  sign("setup.exe", "publisher");
  const std::string url = server_->url("/files/setup.exe");
  EXPECT_EXIT(
      {
        FakeApp refusing(false);
        (void)self_update(refusing, url, publisher_key_);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SelfUpdate, UnsignedOrWronglySignedDownloadsAreKeptButNotStarted) {
  (void)make_key("stranger");
  write_file(serve() / "other.exe", kInstallerScript);
  sign("other.exe", "stranger");
  struct Row {
    const char* name;
    std::string path;
    std::string reply_start;
  };
  const Row rows[] = {
      {"HTML page", "/html",
       "failed to start installer: signature not available: HTTP 404 Not Found"},
      {"another key", "/files/other.exe", "failed to start installer: signature test failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeApp app;
    std::string reply = update(app, server_->url(row.path));
    EXPECT_TRUE(reply.starts_with(row.reply_start)) << reply;
    EXPECT_TRUE(app.exit_requests.empty());
    EXPECT_TRUE(fs::exists(installer()));
  }
  EXPECT_TRUE(read_file(installer()) == kInstallerScript);
  EXPECT_EQ(started_with(), "not started");
}

TEST_F(SelfUpdate, FailuresBeforeSavingWriteNothing) {
  struct Row {
    std::string url;
    std::string reply;
  };
  const Row rows[] = {
      {"   ", "no launcher update url"},
      {server_->url("/status/404"), "download failed: HTTP 404 Not Found"},
      {"http://127.0.0.1:1/setup.exe",
       "download error: error sending request for url (http://127.0.0.1:1/setup.exe)"},
      {server_->url("/broken/setup.exe"), "read error: error decoding response body"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    FakeApp app;
    EXPECT_EQ(update(app, row.url), row.reply);
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_TRUE(app.exit_requests.empty());
    if (row.reply == "no launcher update url") {
      EXPECT_TRUE(server_->requests().empty());
    }
  }
}

// Takes 30 s: data keeps coming (a byte every tenth of a second, so the body never ends while
// the client waits), but the whole body must arrive within 30 s.
TEST_F(SelfUpdate, BodyNotEndingWithinItsLimitIsAReadError) {
  write_file(serve() / "big.exe", std::string(200'000, 'b'));
  FakeApp app;
  EXPECT_EQ(update(app, server_->url("/trickle/big.exe")),
            "read error: error decoding response body");
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_TRUE(app.exit_requests.empty());
}

}  // namespace
}  // namespace tarnovek::install
