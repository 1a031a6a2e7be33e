/*
 * Fetches a release's manifest and its signature, verifies them, and then holds archives, unpacked
 * files and installed files against the manifest's rows. The manifest is parsed only after its
 * signature passes, and it must name the wanted version. An archive is checked by its size and by
 * its list of entries, file contents by size and SHA-256. Failures travel as text in the returned
 * results; a pause has its own text, so callers can tell it from a refused release.
 */
#include "delivery/release_check/release_check.h"

#include <algorithm>

#include "delivery/progress/install_progress.h"
#include "delivery/release_check/release_order.h"
#include "delivery/staging/staging_steps.h"
#include "launcher_config.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/url_text.h"
#include "platform/file_io.h"
#include "platform/minisign.h"
#include "text/text_trim.h"
#include "zip/entry_path.h"

namespace tarnovek::install {
namespace {

// A manifest lists a few hundred bytes per file: 64 MiB is far beyond any client, and a
// server that sends more is not answering with a manifest. A signature is a few hundred bytes.
constexpr std::size_t kManifestSizeLimit = 64 * 1024 * 1024;
constexpr std::size_t kSignatureSizeLimit = 64 * 1024;

// The result is an unexpected value, so the same helper serves functions returning a Status and
// those returning any Result.
std::unexpected<std::string> refused(std::string_view reason) {
  return fail("release check failed: " + std::string(reason));
}

bool is_not_published(int status) {
  return status == 404 || status == 410;
}

struct Fetched {
  int status = 0;
  std::string body;
};

// One GET under the archive's rules; the body is read only for a 2xx answer, and no further
// than one byte past `limit`: a longer body fails with `longer` as the reason. A pause ends the
// wait for the head or the body at once.
Result<Fetched> fetch_small(const std::string& address, std::size_t limit, std::string_view what,
                            const StopRequested& stop, std::string_view longer) {
  net::HttpOptions options;
  options.stop_requested = stop;
  const auto paused = [&stop] { return stop && stop(); };
  auto response = net::http_get(address, options);
  if (!response) {
    // A request ended by the pause also comes back as an error, so the pause is asked about first;
    // otherwise it would be shown as a failed release check.
    if (paused()) return fail(kInstallPausedText);
    return refused(std::string(what) + " download error: " + response.error());
  }
  Fetched fetched{response->status(), {}};
  // Not an error at this level: the callers decide what a status such as 404 means, and the body
  // stays empty.
  if (fetched.status < 200 || fetched.status > 299) return fetched;
  char buffer[16 * 1024];
  for (;;) {
    // The size never exceeds the limit here, so at least one byte is asked for and a read of 0 can
    // only mean the end. With a limit of 65536 and 65536 bytes held, 1 byte is wanted: if it
    // arrives, the body is too long.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - fetched.body.size());
    auto got = response->read(buffer, wanted);
    if (!got && paused()) return fail(kInstallPausedText);
    if (!got) return refused(std::string(what) + " download read error: " + got.error());
    if (*got == 0) break;
    fetched.body.append(buffer, *got);
    if (fetched.body.size() > limit) return refused(longer);
  }
  return fetched;
}

std::string http_failure(std::string_view what, int status) {
  return std::string(what) + " download failed: HTTP " + net::status_line_text(status);
}

}  // namespace

// An empty optional means the server answered 404 or 410, which the caller may handle in its own
// way; an empty file is an optional holding an empty string. Other statuses outside 2xx are
// failures.
Result<std::optional<std::string>> fetch_release_file(const std::string& address, std::size_t limit,
                                                      std::string_view what,
                                                      const StopRequested& stop) {
  auto fetched = fetch_small(address, limit, what, stop,
                             std::string(what) + " does not match the release manifest");
  if (!fetched) return fail(fetched.error());
  if (is_not_published(fetched->status)) return std::optional<std::string>();
  if (fetched->status < 200 || fetched->status > 299) {
    return refused(http_failure(what, fetched->status));
  }
  return std::optional<std::string>(std::move(fetched->body));
}

ReleaseTrust built_in_release_trust() {
  return ReleaseTrust{std::string(config::kPublisherKeys), config::kRequireSignedClient};
}

// The suffix goes at the end of the path, before the query, and the fragment is dropped:
// "a.zip?v=2#top" with the suffix ".x" becomes "a.zip.x?v=2".
std::string release_address(std::string_view archive_url, std::string_view suffix) {
  std::string address = net::clean_address_text(archive_url);
  std::size_t authority = address.find("//");
  std::size_t path_end =
      address.find_first_of("?#", authority == std::string::npos ? 0 : authority + 2);
  if (path_end == std::string::npos) path_end = address.size();
  // Erased before the insertion, while path_end is still valid: the fragment starts at or after
  // it, so the erase does not move it.
  std::size_t fragment = address.find('#', path_end);
  if (fragment != std::string::npos) address.erase(fragment);
  address.insert(path_end, suffix);
  return address;
}

Result<std::optional<ReleaseManifest>> fetch_release_manifest(const std::string& archive_url,
                                                              std::string_view version,
                                                              const ReleaseTrust& trust,
                                                              const StopRequested& stop) {
  auto manifest = fetch_small(release_address(archive_url, kManifestSuffix), kManifestSizeLimit,
                              "manifest", stop, "manifest is too large");
  if (!manifest) return fail(manifest.error());
  // Only 404 and 410 count as "no manifest", and then the policy decides. A 503 is refused below
  // even when no manifest is required, since it does not show that none is published.
  if (is_not_published(manifest->status)) {
    if (!trust.manifest_required) return std::optional<ReleaseManifest>();
    return refused("the server publishes no signed release manifest for this client (HTTP " +
                   net::status_line_text(manifest->status) + ")");
  }
  if (manifest->status < 200 || manifest->status > 299) {
    return refused(http_failure("manifest", manifest->status));
  }
  // From here on a manifest is published: whatever the policy, it must pass.
  auto signature =
      fetch_small(release_address(archive_url, kManifestSignatureSuffix), kSignatureSizeLimit,
                  "manifest signature", stop, "manifest signature is too large");
  if (!signature) return fail(signature.error());
  // A missing signature gets no exception here: 404 is refused like any other failure, because the
  // manifest itself was found.
  if (signature->status < 200 || signature->status > 299) {
    return refused(http_failure("manifest signature", signature->status));
  }
  // The test covers the body exactly as received, so it has to come before parsing. On success it
  // yields the signed comment, which is compared with the version below.
  auto comment =
      platform::verify_minisign_content(manifest->body, signature->body, trust.publisher_keys);
  if (!comment) return refused("the manifest's signature test failed: " + comment.error());

  auto parsed = parse_release_manifest(manifest->body);
  if (!parsed) return refused("malformed manifest: " + parsed.error());
  if (auto signature_record = platform::parse_minisign_signature(signature->body)) {
    parsed->signer = signer_text(signature_record->key_id);
  }
  const std::string wanted(text::trim_unicode_white_space(version));
  // A good signature only shows who signed. Without this comparison the correctly signed manifest
  // of another version would pass.
  if (parsed->version != wanted) {
    return refused("the manifest is for version " + parsed->version + ", not " + wanted);
  }
  if (*comment != release_manifest_comment(wanted)) {
    return refused("the manifest's signed comment does not name version " + wanted);
  }
  // A file this system cannot hold ("nul", "trail." on Windows) is never installed, so the
  // release cannot be installed whole.
  for (const ManifestFile& file : parsed->files) {
    if (!zip::system_holds_name(file.name)) {
      return refused(file.name + " cannot be a file name on Windows");
    }
  }
  return std::optional<ReleaseManifest>(std::move(*parsed));
}

// The index keeps pointers into manifest.files, so the manifest must outlive it and its list of
// files must not change meanwhile.
ManifestIndex::ManifestIndex(const ReleaseManifest& manifest) {
  files_.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) files_.emplace(file.name, &file);
}

const ManifestFile* ManifestIndex::find(std::string_view name) const {
  auto found = files_.find(name);
  return found == files_.end() ? nullptr : found->second;
}

Status check_archive_size(std::uint64_t size, const ReleaseManifest& manifest) {
  if (size == manifest.archive_size) return {};
  return refused("the archive is " + std::to_string(size) + " bytes, the manifest says " +
                 std::to_string(manifest.archive_size));
}

// Call once per archive entry, then finish. This side catches files the manifest lacks and two
// entries landing on the same name; finish catches the opposite gap. With a manifest of a and b
// and an archive holding only a, add accepts a and finish reports b.
Status EntryListCheck::add(std::string_view entry_name, bool directory) {
  if (directory) return {};
  // Entries the install skips land nowhere, so the manifest cannot list them.
  auto relative = landing_name(std::string(entry_name));
  if (!relative) return {};
  std::string landing = manifest_name(*relative);
  if (index_.find(landing) == nullptr) {
    return refused(landing + " is in the archive but not in the manifest");
  }
  if (!seen_.insert(landing).second) return refused(landing + " is in the archive twice");
  return {};
}

Status EntryListCheck::finish() const {
  for (const ManifestFile& file : manifest_.files) {
    if (!seen_.contains(file.name)) {
      return refused(file.name + " is in the manifest but not in the archive");
    }
  }
  return {};
}

Status check_archive_entries(zip::ZipArchive& archive, const ManifestIndex& index,
                             const ReleaseManifest& manifest) {
  EntryListCheck list(index, manifest);
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i);
    // Worded as a bad zip rather than a refused release: the entry could not be read, which says
    // nothing about the manifest.
    if (!info) return fail("bad zip: " + info.error());
    if (auto added = list.add(info->name, info->directory); !added) return added;
  }
  return list.finish();
}

// Judges the file once its last bytes are in. A wrong size and a wrong digest give the same
// message, while a hash that could not be computed gives its own reason.
Status FileDigestCheck::finish() {
  auto digest = hash_.finish();
  if (!digest) return refused(row_->name + ": " + digest.error());
  if (size_ != row_->size || *digest != row_->sha256) {
    return refused(row_->name + " does not match the release manifest");
  }
  return {};
}

// False also covers a file that cannot be opened or read and a stop in the middle, so a caller
// that passes `stop` must ask it again before taking false for a real difference.
bool installed_file_matches(const std::string& path, const ManifestFile& row,
                            std::span<char> buffer, const StopRequested& stop) {
  // The size first: a file of another length needs no hashing.
  auto input = platform::InputFile::open(path);
  if (!input) return false;
  auto size = input->size();
  if (!size || *size != row.size) return false;
  platform::Sha256 hash;
  std::uint64_t offset = 0;
  for (;;) {
    if (stop && stop()) return false;
    auto got = input->read_at(offset, buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    offset += *got;
  }
  auto digest = hash.finish();
  // The bytes read are counted again because the file may change after the size was taken: one
  // that grew or shrank meanwhile fails here. An empty file skips the loop's hashing and is
  // compared by the digest of no bytes.
  return offset == row.size && digest && *digest == row.sha256;
}

// The returned pointers refer to rows inside `manifest`, which must outlive them. An empty list
// means every listed file matched.
Result<std::vector<const ManifestFile*>> find_damaged_files(const std::string& game_dir,
                                                            const ReleaseManifest& manifest,
                                                            std::span<char> buffer,
                                                            const StopRequested& stop) {
  std::vector<const ManifestFile*> damaged;
  for (const ManifestFile& file : manifest.files) {
    // A file that cannot be read counts as damaged; the install that follows reports why it
    // cannot be replaced.
    if (!installed_file_matches(zip::entry_target(game_dir, file.name), file, buffer, stop)) {
      damaged.push_back(&file);
    }
    // Asked after the comparison, since a stop during it makes an intact file look damaged;
    // failing here discards the list with that false entry.
    if (stop && stop()) return fail(kInstallPausedText);
  }
  return damaged;
}

}  // namespace tarnovek::install
