// The signed release check of a client install: the manifest is fetched beside the archive,
// its signature, signed comment and version are checked, then the archive's entries must be
// exactly the manifest's files and every unpacked file must have its row's size and SHA-256.
// Every failure reads "release check failed: …" and names the file concerned.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "delivery/release_check/release_manifest.h"
#include "platform/result.h"
#include "platform/sha256.h"
#include "zip/zip_archive.h"

namespace tarnovek::install {

// The manifest and its signature sit at the archive's address with these suffixes after the
// path; a query stays after them and a fragment is dropped.
inline constexpr std::string_view kManifestSuffix = ".manifest";
inline constexpr std::string_view kManifestSignatureSuffix = ".manifest.minisig";

// Which releases the launcher accepts.
struct ReleaseTrust {
  // The publisher's minisign public keys (base64, one to three separated by blanks): the
  // manifest must be signed with one of them.
  std::string publisher_keys;
  // True: a release without a manifest is refused. False: it installs unchecked; a manifest
  // that is published is checked all the same.
  bool manifest_required = false;
};

// The trust the launcher was built with (publisher keys, TARNOVEK_REQUIRE_SIGNED_CLIENT).
ReleaseTrust built_in_release_trust();

// `archive_url` with `suffix` inserted after its path.
std::string release_address(std::string_view archive_url, std::string_view suffix);

// The player's pause, polled while a check waits for the server or reads files; empty: never.
using StopRequested = std::function<bool()>;

// Another file the release publishes beside the archive (a piece table) at `address`, whose
// size the signed manifest names: its body, at most `limit` bytes (that size), fetched under the
// archive's rules and read no further than one byte past `limit`. nullopt: the server does not
// have it (404 or 410). Failure: "release check failed: <what> download failed: HTTP …" (any
// other answer but 2xx), "… download error: …", "… <what> does not match the release
// manifest" (a longer body), or kInstallPausedText.
Result<std::optional<std::string>> fetch_release_file(const std::string& address, std::size_t limit,
                                                      std::string_view what,
                                                      const StopRequested& stop);

// Fetches and checks the manifest of the archive at `archive_url`, which must describe
// `version` (trimmed). nullopt: the server has none (404 or 410) and `trust` allows that.
// Once `stop` answers true, the wait for the server ends with kInstallPausedText.
Result<std::optional<ReleaseManifest>> fetch_release_manifest(const std::string& archive_url,
                                                              std::string_view version,
                                                              const ReleaseTrust& trust,
                                                              const StopRequested& stop = {});

// The manifest's files by name.
class ManifestIndex {
 public:
  explicit ManifestIndex(const ReleaseManifest& manifest);
  const ManifestFile* find(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, const ManifestFile*> files_;
};

// The archive's size must be the manifest's.
Status check_archive_size(std::uint64_t size, const ReleaseManifest& manifest);

// The file entries of an archive that land in the game directory (names that pass the safety
// check; folders excluded) must be the manifest's files, each once. Entries are added in
// archive order; the first one the manifest does not list, or lists once but meets twice, fails.
class EntryListCheck {
 public:
  EntryListCheck(const ManifestIndex& index, const ReleaseManifest& manifest)
      : index_(index), manifest_(manifest) {}
  // One entry by its name in the archive.
  Status add(std::string_view entry_name, bool directory);
  // After the last entry: fails for the first row of the manifest that no entry gave.
  Status finish() const;

 private:
  const ManifestIndex& index_;
  const ReleaseManifest& manifest_;
  std::set<std::string, std::less<>> seen_;
};

// The check above over the archive's central directory.
Status check_archive_entries(zip::ZipArchive& archive, const ManifestIndex& index,
                             const ReleaseManifest& manifest);

// Hashes one file's bytes as they are written and compares them with its row at the end.
class FileDigestCheck {
 public:
  explicit FileDigestCheck(const ManifestFile& row) : row_(&row) {}
  void update(const char* data, std::size_t size) {
    hash_.update(data, size);
    size_ += size;
  }
  // Failure: "release check failed: <name> does not match the release manifest".
  Status finish();

 private:
  const ManifestFile* row_;
  platform::Sha256 hash_;
  std::uint64_t size_ = 0;
};

// True when the file at `path` has `row`'s size and SHA-256, read through `buffer`. A missing or
// unreadable file does not match, nor does one whose reading `stop` broke off (polled between
// buffers: a file may be gigabytes).
bool installed_file_matches(const std::string& path, const ManifestFile& row,
                            std::span<char> buffer, const StopRequested& stop = {});

// The installed files that differ from the manifest (missing, another size, another
// SHA-256), in the manifest's order. Reads every file through `buffer`; fails with
// kInstallPausedText soon after `stop` answers true.
Result<std::vector<const ManifestFile*>> find_damaged_files(const std::string& game_dir,
                                                            const ReleaseManifest& manifest,
                                                            std::span<char> buffer,
                                                            const StopRequested& stop = {});

// The rows of a signed release manifest, as the plan compares installed files with them.
class ReleaseRows {
 public:
  virtual ~ReleaseRows() = default;
  // The row of the file that lands at `relative` (a safe relative path); nullptr when the
  // manifest does not list it.
  virtual const ManifestFile* row(const std::string& relative) const = 0;
  // True when the installed file at `target` has `row`'s size and SHA-256, read through
  // `buffer`; false once `stop` answers true. Called from several threads at once.
  virtual bool installed_matches(const ManifestFile& row, const std::string& target,
                                 std::span<char> buffer, const StopRequested& stop) const = 0;
};

}  // namespace tarnovek::install
