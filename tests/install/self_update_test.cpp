// self_update end to end: a real server, signatures made by the minisign tool with keys made
// for the test, and a stand-in installer that records how it was started.
#include "install/self_update.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "child_run.h"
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

// One update in a process of its own (self_update_probe): its answer and peak memory. The
// sanitizer's quarantine, which keeps freed blocks resident, is turned off there: the figure is
// what the update holds, not what the sanitizer keeps of what it freed.
struct ProbeRun {
  std::string answer;
  long peak_rss_kib = 0;
};

ProbeRun run_probe(const std::string& url, const std::string& keys) {
  int out[2];
  if (::pipe(out) != 0) return {"pipe failed", 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
    ::execl(TARNOVEK_SELF_UPDATE_PROBE, TARNOVEK_SELF_UPDATE_PROBE, url.c_str(), keys.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  ProbeRun run;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    run.answer.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    run.answer += " (the probe did not end cleanly)";
  }
  run.peak_rss_kib = usage.ru_maxrss;
  return run;
}

// A server that never stops sending, or announces more than the limit: refused at the limit,
// with memory at the transfer buffer whatever came (the body is streamed to a file). Measured
// by peak memory against a plain update in a process of the same program, not by time: a
// whole-body buffer would hold the 128 MiB that came.
TEST_F(SelfUpdate, AnEndlessOrOversizedInstallerIsRefusedAtTheLimitInBoundedMemory) {
  sign("setup.exe", "publisher");
  const ProbeRun plain = run_probe(server_->url("/files/setup.exe"), publisher_key_);
  ASSERT_EQ(plain.answer, "ok");
  fs::remove(installer());
  const std::string refused = "download failed: the installer is larger than 128 MiB";
  const ProbeRun endless = run_probe(server_->url("/endless"), publisher_key_);
  EXPECT_EQ(endless.answer, refused);
  EXPECT_LT(endless.peak_rss_kib, plain.peak_rss_kib + 16 * 1024)
      << "peak " << endless.peak_rss_kib << " KiB against " << plain.peak_rss_kib << " KiB";
  std::printf("launcher update against an endless body: peak %ld KiB (a plain update %ld KiB)\n",
              endless.peak_rss_kib, plain.peak_rss_kib);
  // Announced beyond the limit: refused before the body is read.
  EXPECT_EQ(run_probe(server_->url("/endless?length=1073741824"), publisher_key_).answer, refused);
  // Nothing of either is left as the installer or as a partial file.
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_FALSE(fs::exists(user_temp() / "TARNOVEK-Launcher-Setup.exe.part"));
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
