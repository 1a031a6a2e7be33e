// Cancel during the install's long checks: the hashing of an installed client for a repair, the
// ranged plan's comparison with the game directory, and the fetch of the release manifest. The
// pause is asked for at the moment the check begins (the first installed file opened, seen by
// inotify), so what follows shows whether the check looked at it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "delivery/release_check/release_check.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "nginx_server.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using testing::noise;
using testing::read_file;
using testing::run_shell;

// Asks to pause once a file in one of the watched folders has been opened (or from the start,
// without folders), and remembers which files were opened until the install ended.
class PauseOnOpen final : public InstallObserver {
 public:
  explicit PauseOnOpen(const std::vector<fs::path>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), always_(folders.empty()) {
    for (const fs::path& folder : folders) {
      EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
    }
  }
  ~PauseOnOpen() override { ::close(fd_); }

  void report(const InstallProgress&) override {}
  bool stop_requested() const override {
    drain();
    return always_ || !opened_.empty();
  }
  void files_checked(std::uint64_t, std::uint64_t) override { checked_ = true; }

  const std::set<std::string>& opened() const {
    drain();
    return opened_;
  }
  bool checked() const { return checked_; }

 private:
  void drain() const {
    alignas(inotify_event) char events[16 * 1024];
    for (;;) {
      ssize_t got = ::read(fd_, events, sizeof events);
      if (got <= 0) return;
      for (char* at = events; at < events + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0) opened_.insert(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  int fd_;
  bool always_;
  mutable std::set<std::string> opened_;
  bool checked_ = false;
};

class LongChecks : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kFiles; ++i) {
      files.emplace_back("data/file" + std::to_string(i) + ".bin",
                         noise(200'000, static_cast<unsigned>(i)));
    }
    make_zip("client.zip", files);
  }

  // Signs serve()/client.zip as release `version` with a key made for the test.
  ReleaseTrust sign(const std::string& version) {
    const fs::path keys = scratch() / "keys";
    const std::string packer = "/usr/bin/python3 '" TARNOVEK_RELEASE_PACKER "'";
    if (!fs::exists(keys / "publisher.pub")) {
      EXPECT_EQ(run_shell(packer + " key --new --key-dir '" + keys.string() + "' >/dev/null"), 0);
    }
    EXPECT_EQ(run_shell(packer + " manifest --archive '" + (serve() / "client.zip").string() +
                        "' --version '" + version + "' --key-dir '" + keys.string() + "'"),
              0);
    std::string text = read_file(keys / "publisher.pub");
    std::size_t line = text.find('\n') + 1;
    return ReleaseTrust{text.substr(line, text.find('\n', line) - line), true};
  }

  std::string install(const std::string& url, const std::string& version, InstallObserver& observer,
                      const ReleaseTrust& trust = {}) {
    auto done = download_and_install(url, game().string(), version, observer, trust);
    return done ? "ok" : done.error();
  }

  static constexpr int kFiles = 300;
};

TEST_F(LongChecks, CancelDuringTheRepairsHashingEndsItPaused) {
  // Before: the whole installed client was hashed, and an intact one answered success.
  const ReleaseTrust trust = sign("1.4");
  SilentObserver silent;
  ASSERT_EQ(install(server_->url("/files/client.zip"), "1.4", silent, trust), "ok");

  PauseOnOpen pause({game() / "data"});
  EXPECT_EQ(install(server_->url("/files/client.zip"), "1.4", pause, trust), kInstallPausedText);
  EXPECT_FALSE(pause.checked()) << "the check ran to its end";
  EXPECT_LT(pause.opened().size(), 10u);
}

TEST_F(LongChecks, CancelDuringTheRangedPlansComparisonEndsItPaused) {
  // Before: every installed file was read before the pause was looked at.
  tarnovek::testing::NginxServer nginx(serve(), scratch() / "nginx");
  SilentObserver silent;
  ASSERT_EQ(install(nginx.url("/client.zip"), "1.0", silent), "ok");

  PauseOnOpen pause({game() / "data"});
  EXPECT_EQ(install(nginx.url("/client.zip"), "2.0", pause), kInstallPausedText);
  // The calling thread asks for the pause before each file and between buffers; the other
  // comparing threads (at most three) begin a file only after it asked again. Once the first
  // file is open: the calling thread opens at most that one, each other thread the one it may
  // already have been beginning and one more, however the system schedules them.
  EXPECT_LE(pause.opened().size(), 1u + 3u * 2u);
  EXPECT_EQ(read_file(game() / "version.txt"), "1.0");
  EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));
}

TEST_F(LongChecks, CancelWhileTheManifestIsAwaitedEndsItPaused) {
  // Before: the install waited for the manifest until the server's time limit (30 s) and failed
  // with the download error.
  const ReleaseTrust trust = sign("1.4");
  PauseOnOpen pause({});
  EXPECT_EQ(install(server_->url("/holdhead/client.zip"), "1.4", pause, trust), kInstallPausedText);
  EXPECT_FALSE(fs::exists(game()));
}

}  // namespace
}  // namespace tarnovek::install
