/*
 * Reads, writes and compares the order kept for the installed release, so that a release with a
 * lower order is refused. The comparison itself touches no file: the caller hands it the kept
 * record, the installed version and the trusted keys. Reader and writer share one text form, so a
 * change to one must be made in the other.
 */
#include "delivery/release_check/release_order.h"

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/minisign.h"
#include "platform/paths.h"

namespace tarnovek::install {
namespace {

// Accepts only the form signer_text writes. An upper-case id would never equal a key's text in
// trusted_signer, and its order would silently stop binding.
bool is_signer_text(std::string_view text) {
  if (text.size() != 2 * platform::kMinisignKeyIdSize) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True when one of `trusted_keys` has the id `signer`; a list that cannot be read trusts none
// (the signature check refuses such a list before the order is looked at).
bool trusted_signer(std::string_view signer, std::string_view trusted_keys) {
  auto keys = platform::parse_minisign_keys(trusted_keys);
  if (!keys) return false;
  for (const platform::MinisignKey& key : *keys) {
    if (signer_text(key.key_id) == signer) return true;
  }
  return false;
}

}  // namespace

std::string signer_text(std::span<const unsigned char> key_id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : key_id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

Result<std::optional<KeptOrder>> read_kept_order(const std::string& game_dir) {
  const std::string path = platform::path_join(game_dir, kReleaseOrderFileName);
  // Only a path with nothing at it counts as "no order kept"; whatever else is there must read as
  // an order or the call fails.
  if (platform::path_kind(path) == platform::PathKind::nothing) return std::optional<KeptOrder>();
  const std::string prefix =
      "release check failed: the installed release's order cannot be read from " + path + ": ";
  auto text = platform::read_whole_file(path);
  if (!text) return fail(prefix + text.error());
  std::string_view line(*text);
  if (line.ends_with('\n')) line.remove_suffix(1);
  KeptOrder kept;
  const std::size_t blank = line.find(' ');
  // Without a blank the line is a bare number and the signer stays empty. With one, an id must
  // follow: "17 " is refused.
  if (blank != std::string_view::npos) {
    kept.signer = std::string(line.substr(blank + 1));
    line = line.substr(0, blank);
    if (!is_signer_text(kept.signer)) return fail(prefix + "it holds no order");
  }
  auto order = parse_record_size(line);
  if (!order) return fail(prefix + "it holds no order");
  kept.order = *order;
  return std::optional<KeptOrder>(std::move(kept));
}

std::string kept_order_text(const KeptOrder& kept) {
  // An order of 17 without a signer becomes "17\n", with no blank, which the reader would
  // otherwise refuse.
  return std::to_string(kept.order) + (kept.signer.empty() ? "" : " " + kept.signer) + "\n";
}

Status check_release_order(const ReleaseManifest& manifest, const std::optional<KeptOrder>& kept,
                           std::string_view installed_version, std::string_view trusted_keys) {
  // An equal order passes, so the installed release can be installed again: with 20 kept, 20
  // passes while 19, or no order at all, goes on to the key test. A kept order with an empty
  // signer binds whatever the keys are.
  if (!kept || (manifest.order && *manifest.order >= kept->order)) return {};
  // An order that a dropped key signed binds no more.
  if (!kept->signer.empty() && !trusted_signer(kept->signer, trusted_keys)) return {};
  // Two releases may bear the same version; the general message would then call a version older
  // than itself.
  if (manifest.version == installed_version) {
    return fail("release check failed: this release of " + manifest.version +
                " is older than the installed one");
  }
  return fail("release check failed: " + manifest.version + " is older than the installed " +
              std::string(installed_version));
}

Status keep_release_order(const std::string& game_dir, const KeptOrder& kept) {
  const std::string path = platform::path_join(game_dir, kReleaseOrderFileName);
  const std::string partial = path + ".part";
  if (auto written = platform::write_whole_file(partial, kept_order_text(kept)); !written) {
    return written;
  }
  // The partial file is removed on failure, and the caller gets the move's error, not the
  // removal's.
  if (auto moved = platform::move_file(partial, path); !moved) {
    (void)platform::remove_file(partial);
    return moved;
  }
  return {};
}

}  // namespace tarnovek::install
