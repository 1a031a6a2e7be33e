#include "delivery/release_check/release_manifest.h"

#include <charconv>
#include <optional>
#include <set>
#include <vector>

#include "text/text_trim.h"

namespace tarnovek::install {
namespace {

constexpr std::string_view kVersionKey = "version ";
constexpr std::string_view kArchiveKey = "archive ";
constexpr std::string_view kFileKey = "file ";
constexpr std::string_view kPiecesKey = "pieces ";
constexpr std::string_view kOrderKey = "order ";

// Takes an unsigned char because the bytes of multi-byte UTF-8 characters (0x80 and up) would be
// negative in a signed char and pass for control characters.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A name that lands inside the game directory the same way on every system.
bool is_clean_name(std::string_view name) {
  if (name.empty() || !text::is_valid_utf8(name)) return false;
  for (char c : name) {
    // "\\" separates on Windows and ":" names a drive or a stream there.
    if (is_control(static_cast<unsigned char>(c)) || c == '\\' || c == ':') return false;
  }
  // Checks the parts between slashes one by one. An empty part stands for a leading, doubled or
  // trailing slash: "a/" gives "a", then an empty part at the end, and is refused.
  for (std::size_t start = 0;;) {
    std::size_t end = name.find('/', start);
    std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// `rest` is a view into the parsed text, so it must be copied before that text goes away.
struct SizeAndDigest {
  std::uint64_t size;
  platform::Sha256Digest digest;
  std::string_view rest;
};

// "<size> <sha256>" and, when `with_rest`, " <rest>".
std::optional<SizeAndDigest> parse_size_and_digest(std::string_view text, bool with_rest) {
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto size = parse_record_size(text.substr(0, blank));
  text.remove_prefix(blank + 1);
  std::string_view rest;
  // The digest ends at the second blank and everything after it is the rest, so a file name may
  // itself contain blanks. Without a rest, trailing text stays attached to the digest and fails
  // its length check.
  if (with_rest) {
    blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest = text.substr(blank + 1);
    text = text.substr(0, blank);
  }
  auto digest = parse_record_digest(text);
  if (!size || !digest) return std::nullopt;
  return SizeAndDigest{*size, *digest, rest};
}

std::unexpected<std::string> line_error(std::size_t line, std::string_view what) {
  return fail("line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

std::optional<std::uint64_t> parse_record_size(std::string_view text) {
  // A lone "0" is a valid size, while "007" is refused.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and only the
  // end check refuses it. A value past 64 bits, such as 18446744073709551616, comes back as an
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<platform::Sha256Digest> parse_record_digest(std::string_view text) {
  platform::Sha256Digest digest{};
  // The exact length is what keeps the reads at 2 * i + 1 below inside the text.
  if (text.size() != digest.size() * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = nibble(text[2 * i]);
    int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "af" gives 10 * 16 + 15 = 175.
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

Result<ReleaseManifest> parse_release_manifest(std::string_view text) {
  ReleaseManifest manifest;
  std::set<std::string, std::less<>> names;
  std::size_t number = 0;
  // Formats 2 to 4 may name piece tables; formats 3 and 4 have the order on line 4.
  bool pieces_allowed = false;
  bool ordered = false;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    // The last line needs its "\n" too, so a text cut off inside a line is refused. A "\r" before
    // it stays in the line and makes the header match no format.
    if (end == std::string_view::npos) return line_error(number, "no line end");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);

    if (number == 1) {
      ordered = line == kManifestHeader3 || line == kManifestHeader4;
      pieces_allowed = ordered || line == kManifestHeader2;
      if (line != kManifestHeader && !pieces_allowed) {
        return line_error(number, "not a release manifest");
      }
    } else if (number == 2) {
      if (!line.starts_with(kVersionKey)) return line_error(number, "expected the version");
      std::string_view version = line.substr(kVersionKey.size());
      // Blanks around the version are refused, not trimmed away.
      if (version.empty() || !text::is_valid_utf8(version) ||
          text::trim_unicode_white_space(version) != version) {
        return line_error(number, "malformed version");
      }
      for (char c : version) {
        if (is_control(static_cast<unsigned char>(c)))
          return line_error(number, "malformed version");
      }
      manifest.version = std::string(version);
    } else if (number == 3) {
      if (!line.starts_with(kArchiveKey)) return line_error(number, "expected the archive");
      auto archive = parse_size_and_digest(line.substr(kArchiveKey.size()), false);
      if (!archive) return line_error(number, "malformed archive size or SHA-256");
      manifest.archive_size = archive->size;
      manifest.archive_sha256 = archive->digest;
    } else if (number == 4 && ordered) {
      if (!line.starts_with(kOrderKey)) return line_error(number, "expected the order");
      auto order = parse_record_size(line.substr(kOrderKey.size()));
      if (!order) return line_error(number, "malformed order");
      manifest.order = *order;
    } else if (pieces_allowed && line.starts_with(kPiecesKey)) {
      // A file's piece table follows its row, once.
      if (manifest.files.empty() || manifest.files.back().pieces) {
        return line_error(number, "a piece table without its file");
      }
      auto table = parse_size_and_digest(line.substr(kPiecesKey.size()), false);
      if (!table) return line_error(number, "malformed piece table size or SHA-256");
      manifest.files.back().pieces = PieceTableRef{table->size, table->digest};
    } else {
      if (!line.starts_with(kFileKey)) return line_error(number, "expected a file");
      auto file = parse_size_and_digest(line.substr(kFileKey.size()), true);
      if (!file) return line_error(number, "malformed file size or SHA-256");
      if (!is_clean_name(file->rest)) return line_error(number, "malformed file name");
      if (!names.emplace(file->rest).second) {
        return line_error(number, "file listed twice: " + std::string(file->rest));
      }
      manifest.files.push_back(
          ManifestFile{std::string(file->rest), file->size, file->digest, std::nullopt});
    }
  }
  if (number < (ordered ? 4u : 3u)) return line_error(number + 1, "the manifest ends early");
  return manifest;
}

std::string release_manifest_comment(std::string_view version) {
  return "tarnovek client release " + std::string(version);
}

// Collects the parts as a stack and joins them again: "a/./b\..\c" pushes "a" and "b", drops "b"
// at "..", pushes "c" and gives "a/c".
std::string manifest_name(std::string_view safe_relative_path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `start` may equal the size, which yields one last empty part that is dropped; the next step
  // moves it past the size and ends the loop.
  while (start <= safe_relative_path.size()) {
    std::size_t end = safe_relative_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = safe_relative_path.size();
    std::string_view part = safe_relative_path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string name;
  for (std::string_view part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

}  // namespace tarnovek::install
