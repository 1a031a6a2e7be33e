// Signed client releases end to end: release manifests written and signed by the release
// packer with real minisign keys, served next to archives made by Info-ZIP zip and Python's
// zipfile by a server without suffix ranges (the whole-archive install) and by Debian's nginx
// (the install by byte ranges), installed into a real game directory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <map>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "nginx_server.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::NginxServer;
using tarnovek::testing::noise;
using tarnovek::testing::read_file;
using tarnovek::testing::run_shell;
using tarnovek::testing::write_file;

using Tree = tarnovek::testing::FileTree;

class CountingObserver final : public InstallObserver {
 public:
  void report(const InstallProgress&) override {}
  bool stop_requested() const override { return false; }
  void files_checked(std::uint64_t files, std::uint64_t damaged) override {
    checked.emplace_back(files, damaged);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> checked;
};

class SignedRelease : public tarnovek::testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    publisher_ = make_key("publisher");
    nginx_ = std::make_unique<NginxServer>(serve(), scratch() / "nginx");
  }

  // A key pair made by minisign through the packer; answers the public key's base64 line.
  std::string make_key(const std::string& name) {
    fs::path dir = scratch() / ("keys-" + name);
    EXPECT_EQ(run_shell(packer() + " key --new --key-dir '" + dir.string() + "' >/dev/null"), 0);
    std::string text = read_file(dir / "publisher.pub");
    std::size_t line = text.find('\n') + 1;
    return text.substr(line, text.find('\n', line) - line);
  }

  // Writes and signs serve()/<archive>.manifest for `version` with the key `key_name`, with the
  // release order `order` (the packer's clock when 0).
  void sign(const std::string& archive, const std::string& version,
            const std::string& key_name = "publisher", std::uint64_t order = 0) {
    std::string command = packer() + " manifest --archive '" + (serve() / archive).string() +
                          "' --version '" + version + "' --key-dir '" +
                          (scratch() / ("keys-" + key_name)).string() + "'";
    if (order != 0) command += " --order " + std::to_string(order);
    ASSERT_EQ(run_shell(command), 0) << command;
  }

  // The manifest of `archive` as the packer writes it, changed by `edit` and signed again with
  // minisign itself by the key `key_name`: what a packer of another time, or anyone holding the
  // key, could sign.
  void sign_edited(const std::string& archive, const std::string& version,
                   const std::string& key_name, const std::function<void(std::string&)>& edit) {
    sign(archive, version, key_name);
    const fs::path manifest = serve() / (archive + ".manifest");
    std::string text = read_file(manifest);
    edit(text);
    write_file(manifest, text);
    fs::remove(serve() / (archive + ".manifest.minisig"));
    ASSERT_EQ(
        run_shell("minisign -S -s '" +
                  (scratch() / ("keys-" + key_name) / "publisher.key").string() + "' -m '" +
                  manifest.string() + "' -t 'tarnovek client release " + version + "' >/dev/null"),
        0);
  }

  // A format-2 manifest (no order), as packers wrote before releases carried one.
  void sign_without_order(const std::string& archive, const std::string& version) {
    sign_edited(archive, version, "publisher", [](std::string& text) {
      const std::size_t order = text.find("\norder ");
      text.erase(order, text.find('\n', order + 1) - order);
      text.replace(0, text.find('\n'), "tarnovek release manifest 2");
    });
  }

  // The order line of a manifest replaced by `order`.
  static std::function<void(std::string&)> with_order(const std::string& order) {
    return [order](std::string& text) {
      const std::size_t at = text.find("\norder ") + 7;
      text.replace(at, text.find('\n', at) - at, order);
    };
  }

  // The kept order of the game directory without its signer.
  std::string kept_order() const {
    const std::string text = read_file(game() / ".tarnovek-release-order");
    return text.substr(0, text.find(' '));
  }

  // Serves the manifest of `from` as the manifest of `to`.
  void move_manifest(const std::string& from, const std::string& to) {
    for (const char* suffix : {".manifest", ".manifest.minisig"}) {
      fs::rename(serve() / (from + suffix), serve() / (to + suffix));
    }
  }

  static std::string packer() { return "/usr/bin/python3 '" TARNOVEK_RELEASE_PACKER "'"; }

  void make_client(const std::string& name, const std::string& readme = "readme 1.4") {
    make_zip(name, {{"bin/", ""},
                    {"bin/engine.dll", "engine 1.4"},
                    {"readme.txt", readme},
                    {"data/maps/a.bin", "map a"}});
  }

  // Through the whole-archive install (the test server answers no suffix ranges) or, with
  // `ranged`, through the install by byte ranges (nginx).
  std::string install(const std::string& archive, const std::string& version, bool required,
                      InstallObserver& observer, bool ranged = false) {
    ReleaseTrust trust{trusted_keys_.empty() ? publisher_ : trusted_keys_, required};
    const std::string url = ranged ? nginx_->url("/" + archive) : server_->url("/files/" + archive);
    auto done = download_and_install(url, game().string(), version, observer, trust);
    return done ? "ok" : done.error();
  }
  std::string install(const std::string& archive, const std::string& version = "1.4",
                      bool required = true, bool ranged = false) {
    SilentObserver silent;
    return install(archive, version, required, silent, ranged);
  }

  // True when nginx never sent `archive` whole: every request for it was answered with a range.
  bool only_ranges_sent(const std::string& archive) const {
    for (const auto& request : nginx_->requests()) {
      if (request.uri == "/" + archive && request.status != 206) return false;
    }
    return true;
  }

  // Every file under the game directory with its bytes.
  Tree tree() const { return tarnovek::testing::tree_of(game()); }

  std::vector<std::string> paths_requested() const {
    std::vector<std::string> paths;
    for (const auto& request : server_->requests()) paths.push_back(request["path"]);
    return paths;
  }

  std::string publisher_;
  // The keys a launcher trusts, separated by blanks, when not publisher_ alone.
  std::string trusted_keys_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(SignedRelease, AGoodReleaseInstallsAfterItsManifestIsChecked) {
  make_client("client.zip");
  sign("client.zip", "1.4");
  EXPECT_EQ(install("client.zip", " 1.4\n"), "ok");
  EXPECT_EQ(read_file(game() / "bin/engine.dll"), "engine 1.4");
  EXPECT_EQ(read_file(game() / "data/maps/a.bin"), "map a");
  EXPECT_EQ(read_file(game() / "version.txt"), "1.4");
  // A release that must be signed: the manifest comes first, so nothing unsigned is fetched.
  EXPECT_EQ(
      paths_requested(),
      (std::vector<std::string>{"/files/client.zip.manifest", "/files/client.zip.manifest.minisig",
                                // the probe for the tail, answered whole by this server
                                "/files/client.zip", "/files/client.zip"}));

  // The same release by byte ranges over the installed client: the same tree.
  const Tree whole = tree();
  fs::remove_all(game());
  EXPECT_EQ(install("client.zip", "1.4", true, true), "ok");
  EXPECT_EQ(tree(), whole);
  EXPECT_TRUE(only_ranges_sent("client.zip"));
}

TEST_F(SignedRelease, EveryMismatchIsRefusedWithItsTextAndTheClientStaysAsItWas) {
  make_key("stranger");
  // Releases that the manifest does not describe, each with a manifest of its own making.
  make_client("other-key.zip");
  sign("other-key.zip", "1.4", "stranger");
  make_client("old.zip");
  sign("old.zip", "1.3");
  // Same sizes throughout (stored entries), so only the content differs from the rows.
  make_raw_zip("signed-bytes.zip", {{"bin/engine.dll", "engine 1.4"}, {"readme.txt", "genuine"}});
  make_raw_zip("changed-bytes.zip", {{"bin/engine.dll", "engine 1.4"}, {"readme.txt", "altered"}});
  sign("signed-bytes.zip", "1.4");
  move_manifest("signed-bytes.zip", "changed-bytes.zip");
  // Two files differ: the earlier one in the archive is named, though both are hashed on the
  // second thread while the unpack goes on.
  make_raw_zip("signed-pair.zip", {{"bin/engine.dll", "engine 1.4"}, {"readme.txt", "genuine"}});
  make_raw_zip("changed-pair.zip", {{"bin/engine.dll", "engine 9.9"}, {"readme.txt", "altered"}});
  sign("signed-pair.zip", "1.4");
  move_manifest("signed-pair.zip", "changed-pair.zip");
  make_zip("without-extra.zip", {{"readme.txt", "r"}});
  make_zip("extra.zip", {{"readme.txt", "r"}, {"bin/extra.dll", "x"}});
  sign("without-extra.zip", "1.4");
  move_manifest("without-extra.zip", "extra.zip");
  make_zip("complete.zip", {{"readme.txt", "r"}, {"data/maps/a.bin", "a"}});
  make_zip("incomplete.zip", {{"readme.txt", "r"}});
  sign("complete.zip", "1.4");
  move_manifest("complete.zip", "incomplete.zip");
  make_client("unsigned.zip");
  make_client("broken-signature.zip");
  sign("broken-signature.zip", "1.4");
  write_file(serve() / "broken-signature.zip.manifest",
             read_file(serve() / "broken-signature.zip.manifest") + "file 0 " +
                 std::string(64, '0') + " added.txt\n");
  // The same files with an archive comment: only the archive's size differs from the row.
  make_client("packed.zip");
  make_client("repacked.zip");
  ASSERT_EQ(run_shell("echo another pack | zip -qz '" + (serve() / "repacked.zip").string() + "'"),
            0);
  sign("packed.zip", "1.4");
  move_manifest("packed.zip", "repacked.zip");

  struct Row {
    const char* archive;
    bool required;
    std::string error;
  };
  const std::string prefix = "release check failed: ";
  const Row rows[] = {
      {"other-key.zip", true, "the manifest's signature test failed: signed with another key"},
      // A published manifest is checked even where the build does not require one.
      {"other-key.zip", false, "the manifest's signature test failed: signed with another key"},
      {"broken-signature.zip", false,
       "the manifest's signature test failed: the signature does not match the file"},
      {"old.zip", true, "the manifest is for version 1.3, not 1.4"},
      {"changed-bytes.zip", true, "readme.txt does not match the release manifest"},
      {"changed-pair.zip", true, "bin/engine.dll does not match the release manifest"},
      {"extra.zip", true, "bin/extra.dll is in the archive but not in the manifest"},
      {"incomplete.zip", true, "data/maps/a.bin is in the manifest but not in the archive"},
      {"unsigned.zip", true,
       "the server publishes no signed release manifest for this client (HTTP 404 Not Found)"},
      {"repacked.zip", true,
       "the archive is " + std::to_string(fs::file_size(serve() / "repacked.zip")) +
           " bytes, the manifest says " + std::to_string(fs::file_size(serve() / "packed.zip"))},
  };
  fs::create_directories(game() / "bin");
  write_file(game() / "bin/engine.dll", "engine 1.3");
  write_file(game() / "readme.txt", "readme 1.3");
  write_file(game() / "version.txt", "1.3");
  const Tree before = tree();
  for (const bool ranged : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.archive) + (ranged ? " by ranges" : " whole"));
      EXPECT_EQ(install(row.archive, "1.4", row.required, ranged), prefix + row.error);
      EXPECT_EQ(tree(), before);
      if (ranged) {
        EXPECT_TRUE(only_ranges_sent(row.archive));
      }
    }
  }
}

// The hashing thread of the whole-archive install cannot start (the child runs as the user
// nobody with room for no further thread). The launcher used to end there with the staging
// folder left behind; now the install fails with the system's text and the client stays.
TEST_F(SignedRelease, AHashingThreadThatCannotStartFailsTheInstallAndTheClientStays) {
  make_client("old.zip", "readme 1.3");
  ASSERT_EQ(install("old.zip", "1.3", false), "ok");
  make_client("client.zip");
  sign("client.zip", "1.4");
  const Tree before = tree();
  const std::string url = server_->url("/files/client.zip");
  const std::string game_dir = game().string();
  const std::string publisher = publisher_;
  const std::string answer = tarnovek::testing::run_unprivileged(scratch(), [&] {
    const rlimit none{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("setrlimit failed");
    SilentObserver silent;
    auto done = download_and_install(url, game_dir, "1.4", silent, ReleaseTrust{publisher, true});
    return done ? std::string("ok") : done.error();
  });
  EXPECT_EQ(answer, "cannot start a thread: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(tree(), before);
}

TEST_F(SignedRelease, WithoutAManifestAndNotRequiredTheReleaseInstallsAsBefore) {
  make_client("client.zip");
  EXPECT_EQ(install("client.zip", "1.4", false), "ok");
  EXPECT_EQ(read_file(game() / "readme.txt"), "readme 1.4");
  EXPECT_EQ(read_file(game() / "version.txt"), "1.4");
  // The probe for the archive's tail (this server has no suffix ranges), then the whole archive, so
  // its failures read as they always did; then the look for a manifest of the whole-archive path.
  EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/files/client.zip", "/files/client.zip",
                                                         "/files/client.zip.manifest"}));
}

TEST_F(SignedRelease, RepairFindsAFileChangedInPlaceBySha256) {
  make_client("client.zip");
  sign("client.zip", "1.4");
  ASSERT_EQ(install("client.zip"), "ok");
  const Tree installed = tree();

  // Same size, same time: only the content tells.
  const auto stamp = fs::last_write_time(game() / "bin/engine.dll");
  write_file(game() / "bin/engine.dll", "ENGINE 1.4");
  fs::last_write_time(game() / "bin/engine.dll", stamp);
  CountingObserver repair;
  EXPECT_EQ(install("client.zip", "1.4", true, repair), "ok");
  EXPECT_EQ(repair.checked, (decltype(repair.checked){{3, 1}}));
  EXPECT_EQ(tree(), installed);

  // An intact client: hashed, nothing fetched but the manifest.
  const std::size_t requests_before = paths_requested().size();
  CountingObserver check;
  EXPECT_EQ(install("client.zip", "1.4", true, check), "ok");
  EXPECT_EQ(check.checked, (decltype(check.checked){{3, 0}}));
  auto paths = paths_requested();
  EXPECT_EQ(
      std::vector<std::string>(paths.begin() + static_cast<long>(requests_before), paths.end()),
      (std::vector<std::string>{"/files/client.zip.manifest",
                                "/files/client.zip.manifest.minisig"}));
}

TEST_F(SignedRelease, ARepairByRangesFetchesOnlyTheFileChangedInPlace) {
  // Entries of 1.5 MB: fetching any one more than the damaged file would break the budget.
  constexpr std::size_t kFileSize = 1'500'000;
  std::vector<std::pair<std::string, std::string>> files;
  for (unsigned i = 0; i < 12; ++i) {
    files.emplace_back("data/file" + std::to_string(i) + ".bin", noise(kFileSize, i));
  }
  files.emplace_back("bin/engine.dll", noise(kFileSize, 99));
  make_zip("client.zip", files);
  sign("client.zip", "1.4");
  ASSERT_EQ(install("client.zip", "1.4", true, true), "ok");
  const Tree installed = tree();

  // One bit flipped in place: the same size, only the content tells.
  std::string engine = read_file(game() / "bin/engine.dll");
  engine[kFileSize / 2] ^= 1;
  write_file(game() / "bin/engine.dll", engine);
  nginx_->forget_requests();
  CountingObserver repair;
  EXPECT_EQ(install("client.zip", "1.4", true, repair, true), "ok");
  EXPECT_EQ(repair.checked, (decltype(repair.checked){{13, 1}}));
  EXPECT_EQ(tree(), installed);
  EXPECT_TRUE(only_ranges_sent("client.zip"));
  const std::uint64_t tail = 22 + 0xFFFF;
  const std::uint64_t manifest = fs::file_size(serve() / "client.zip.manifest") +
                                 fs::file_size(serve() / "client.zip.manifest.minisig");
  EXPECT_LE(nginx_->body_bytes_sent(), kFileSize + 200 + tail + manifest + 1024 * 1024);

  // An intact client: checked against the manifest, nothing of the archive asked for.
  nginx_->forget_requests();
  CountingObserver check;
  EXPECT_EQ(install("client.zip", "1.4", true, check, true), "ok");
  EXPECT_EQ(check.checked, (decltype(check.checked){{13, 0}}));
  for (const auto& request : nginx_->requests()) EXPECT_NE(request.uri, "/client.zip");
}

// An older release, genuinely signed, replayed by the server over a newer one: refused after
// its manifest, nothing else fetched, on both paths and whatever the build requires, with the
// client byte for byte as it was.
TEST_F(SignedRelease, AnOlderReleaseIsRefusedByItsSignedOrderAndTheClientStays) {
  make_client("client-1.0.zip", "readme 1.0");
  sign("client-1.0.zip", "1.0", "publisher", 1000);
  make_client("client-2.0.zip", "readme 2.0");
  sign("client-2.0.zip", "2.0", "publisher", 2000);
  make_client("client-0.9.zip", "readme 0.9");
  sign_without_order("client-0.9.zip", "0.9");
  ASSERT_EQ(install("client-2.0.zip", "2.0"), "ok");
  const std::string kept = read_file(game() / ".tarnovek-release-order");
  EXPECT_EQ(kept.substr(0, 5), "2000 ");
  EXPECT_EQ(kept.size(), 5u + 16 + 1) << kept;  // the signer's key id, and the line end
  const Tree installed = tree();

  struct Row {
    const char* archive;
    const char* version;
    std::string error;
  };
  const Row rows[] = {
      {"client-1.0.zip", "1.0", "release check failed: 1.0 is older than the installed 2.0"},
      // A release from before orders: below any kept order.
      {"client-0.9.zip", "0.9", "release check failed: 0.9 is older than the installed 2.0"},
  };
  for (const bool ranged : {false, true}) {
    for (const bool required : {true, false}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.archive) + (ranged ? " by ranges" : " whole") +
                     (required ? "" : ", manifest not required"));
        const std::size_t asked_before = paths_requested().size();
        nginx_->forget_requests();
        EXPECT_EQ(install(row.archive, row.version, required, ranged), row.error);
        EXPECT_EQ(tree(), installed);
        // Nothing beyond the manifest and its signature.
        const auto paths = paths_requested();
        for (std::size_t i = asked_before; i < paths.size(); ++i) {
          EXPECT_TRUE(paths[i].ends_with(".minisig") || paths[i].ends_with(".manifest"));
        }
        for (const auto& request : nginx_->requests()) {
          EXPECT_TRUE(request.uri.ends_with(".minisig") || request.uri.ends_with(".manifest"));
        }
      }
    }
  }
  // Once an order is kept, a release without a manifest cannot replace the client either.
  make_client("unsigned-1.0.zip", "readme 1.0");
  EXPECT_EQ(install("unsigned-1.0.zip", "1.0", false),
            "release check failed: the server publishes no signed release manifest for this "
            "client (HTTP 404 Not Found)");
  EXPECT_EQ(tree(), installed);

  // A repair of the installed release still works, and keeps the order.
  write_file(game() / "readme.txt", "damaged");
  CountingObserver repair;
  EXPECT_EQ(install("client-2.0.zip", "2.0", false, repair), "ok");
  EXPECT_EQ(repair.checked, (decltype(repair.checked){{3, 1}}));
  EXPECT_EQ(tree(), installed);

  // Going back: the old files published again as a new release (a new order) install.
  sign("client-1.0.zip", "1.0", "publisher", 3000);
  EXPECT_EQ(install("client-1.0.zip", "1.0", true, true), "ok");
  EXPECT_EQ(read_file(game() / "readme.txt"), "readme 1.0");
  EXPECT_EQ(kept_order(), "3000");
}

// A client installed before releases carried an order accepts the first signed release and
// keeps its order from then on; a repair that finds every file intact keeps it too.
TEST_F(SignedRelease, AClientWithoutAKeptOrderTakesTheOrderOfItsNextRelease) {
  make_client("client-1.0.zip", "readme 1.0");
  sign_without_order("client-1.0.zip", "1.0");
  ASSERT_EQ(install("client-1.0.zip", "1.0"), "ok");
  EXPECT_FALSE(fs::exists(game() / ".tarnovek-release-order"));

  // An intact repair by a manifest with an order: nothing swapped, the order kept now.
  sign("client-1.0.zip", "1.0", "publisher", 1500);
  CountingObserver check;
  EXPECT_EQ(install("client-1.0.zip", "1.0", true, check), "ok");
  EXPECT_EQ(check.checked, (decltype(check.checked){{3, 0}}));
  EXPECT_EQ(kept_order(), "1500");

  // Lower than that: refused, even for the same version.
  sign("client-1.0.zip", "1.0", "publisher", 1400);
  EXPECT_EQ(install("client-1.0.zip", "1.0"),
            "release check failed: this release of 1.0 is older than the installed one");

  // A kept order that cannot be read never lets a release through.
  write_file(game() / ".tarnovek-release-order", "not a number\n");
  make_client("client-2.0.zip", "readme 2.0");
  sign("client-2.0.zip", "2.0", "publisher", 2000);
  EXPECT_EQ(install("client-2.0.zip", "2.0"),
            "release check failed: the installed release's order cannot be read from " +
                (game() / ".tarnovek-release-order").string() + ": it holds no order");
}

// A server that answers the archive of a signed release with a body that never ends: the
// download stops at the size the signed manifest gives, and the client stays.
TEST_F(SignedRelease, AnEndlessArchiveIsRefusedAtTheSignedSize) {
  make_client("client.zip");
  sign("client.zip", "1.4");
  const std::uint64_t size = fs::file_size(serve() / "client.zip");
  ReleaseTrust trust{publisher_, true};
  SilentObserver silent;
  auto done = download_and_install(server_->url("/endless/client.zip"), game().string(), "1.4",
                                   silent, trust);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "download read error: the archive is larger than the " +
                              std::to_string(size) + " bytes the signed release manifest gives");
  EXPECT_FALSE(fs::exists(game() / "version.txt"));
}

// A change of keys as a studio runs it: the next key built into the launcher beside the old
// one, releases signed with the next key, then the old key dropped. A release signed by a key
// the launcher does not list is refused at every stage, and once the old key is dropped (after
// a leak, say), so is whatever it signs.
TEST_F(SignedRelease, TheNextKeyIsTrustedOnceListedAndTheOldOneNoMoreOnceDropped) {
  const std::string next = make_key("next");
  make_key("stranger");
  make_client("client-1.0.zip", "readme 1.0");
  sign("client-1.0.zip", "1.0", "publisher", 1000);
  make_client("client-2.0.zip", "readme 2.0");
  sign("client-2.0.zip", "2.0", "next", 2000);
  make_client("client-2.1.zip", "readme 2.1");
  sign("client-2.1.zip", "2.1", "stranger", 2100);
  make_client("client-3.0.zip", "readme 3.0");
  sign("client-3.0.zip", "3.0", "publisher", 3000);
  make_client("client-3.1.zip", "readme 3.1");
  sign("client-3.1.zip", "3.1", "next", 3100);
  const std::string refused =
      "release check failed: the manifest's signature test failed: signed with another key";

  // The launcher of today trusts the old key alone: the next key's release is refused.
  ASSERT_EQ(install("client-1.0.zip", "1.0"), "ok");
  EXPECT_EQ(install("client-2.0.zip", "2.0"), refused);

  // The launcher release that lists the next key second: its releases install, by ranges too;
  // a key it does not list is still refused.
  trusted_keys_ = publisher_ + " " + next;
  EXPECT_EQ(install("client-2.0.zip", "2.0", true, true), "ok");
  EXPECT_EQ(read_file(game() / "readme.txt"), "readme 2.0");
  const Tree installed = tree();
  EXPECT_EQ(install("client-2.1.zip", "2.1"), refused);
  EXPECT_EQ(tree(), installed);

  // The old key dropped: what it signs is refused, the next key's releases go on.
  trusted_keys_ = next;
  EXPECT_EQ(install("client-3.0.zip", "3.0"), refused);
  EXPECT_EQ(tree(), installed);
  EXPECT_EQ(install("client-3.1.zip", "3.1"), "ok");
  EXPECT_EQ(read_file(game() / "readme.txt"), "readme 3.1");

  // The dropped key, leaked, signs an order far ahead: while a launcher lists it, players who
  // installed that release would refuse every later one; once it is dropped, its order binds
  // no more and the next key's releases install again.
  trusted_keys_ = publisher_ + " " + next;
  make_client("client-9.9.zip", "readme 9.9");
  sign_edited("client-9.9.zip", "9.9", "publisher", with_order("18446744073709551615"));
  ASSERT_EQ(install("client-9.9.zip", "9.9"), "ok");
  make_client("client-4.0.zip", "readme 4.0");
  sign("client-4.0.zip", "4.0", "next", 4000);
  EXPECT_EQ(install("client-4.0.zip", "4.0"),
            "release check failed: 4.0 is older than the installed 9.9");
  trusted_keys_ = next;
  EXPECT_EQ(install("client-4.0.zip", "4.0"), "ok");
  EXPECT_EQ(kept_order(), "4000");

  // A list with a key that is not one is refused whole, whatever signed the release.
  trusted_keys_ = next + " RWQnotakey";
  EXPECT_EQ(install("client-4.0.zip", "4.0"),
            "release check failed: the manifest's signature test failed: the expected public key "
            "is malformed");
}

}  // namespace
}  // namespace tarnovek::install
