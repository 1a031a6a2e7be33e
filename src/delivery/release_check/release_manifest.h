// The release manifest: the list of a client release's files with their sizes and SHA-256,
// published and signed beside the client archive (format in docs/release-manifest.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/sha256.h"

namespace tarnovek::install {

// The first line of a manifest. Format 2 adds the files' piece tables, format 3 the release's
// order (a number that only grows from one release to the next); a later format gets another
// number and is refused.
inline constexpr std::string_view kManifestHeader = "tarnovek release manifest 1";
inline constexpr std::string_view kManifestHeader2 = "tarnovek release manifest 2";
inline constexpr std::string_view kManifestHeader3 = "tarnovek release manifest 3";
// Format 4: as format 3, its `pieces` lines naming piece tables of format 2 (two levels).
inline constexpr std::string_view kManifestHeader4 = "tarnovek release manifest 4";

// A file's piece table (delivery/pieces/piece_table.h), published beside the archive and
// trusted only through these: its size and SHA-256 as the signed manifest names them.
struct PieceTableRef {
  std::uint64_t size = 0;
  platform::Sha256Digest sha256{};
};

struct ManifestFile {
  // Where the file lands, relative to the game directory: parts separated by "/", none empty,
  // "." or "..".
  std::string name;
  std::uint64_t size = 0;
  platform::Sha256Digest sha256{};
  // Format 2: the table that lets an update fetch only the file's changed pieces.
  std::optional<PieceTableRef> pieces;
};

struct ReleaseManifest {
  std::string version;
  // Formats 3 and 4: the release's order (the packer writes its signing time, seconds since 1970
  // UTC). A launcher never installs a release whose order is below the installed one's. Formats 1
  // and 2 have none.
  std::optional<std::uint64_t> order;
  // The key id of the publisher key that signed it (16 lower-case hexadecimal digits), set once
  // its signature has passed; not part of the manifest's text.
  std::string signer;
  std::uint64_t archive_size = 0;
  platform::Sha256Digest archive_sha256{};
  // In the manifest's order; names are unique.
  std::vector<ManifestFile> files;
};

// Reads a manifest of format 1, 2, 3 or 4 strictly: every line as the format says, "\n" after each,
// nothing else.
// Failure: "line N: <what is wrong>".
Result<ReleaseManifest> parse_release_manifest(std::string_view text);

// The numbers of the release's records (the manifest, the piece tables): decimal without sign,
// blanks or leading zeros, within 64 bits; a SHA-256 as 64 lower-case hexadecimal digits.
std::optional<std::uint64_t> parse_record_size(std::string_view text);
std::optional<platform::Sha256Digest> parse_record_digest(std::string_view text);

// The trusted comment the publisher signs with the manifest: it names the version too.
std::string release_manifest_comment(std::string_view version);

// An archive entry's landing name as the manifest writes it: "/" between parts, "." and
// empty parts dropped, ".." taking the part before it away. Expects a name that passed the
// archive reader's safety check.
std::string manifest_name(std::string_view safe_relative_path);

}  // namespace tarnovek::install
