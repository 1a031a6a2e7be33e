// What a ranged install has to fetch: the archive's central directory compared with the game
// directory. A file entry whose file is there with the same size and CRC-32 (with a signed
// release manifest: its row's size and SHA-256) is kept; every other file entry is fetched. The
// entries to fetch are grouped into byte ranges in archive order. Files the archive does not name
// are not looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "delivery/release_check/release_check.h"
#include "delivery/release_check/release_manifest.h"
#include "platform/result.h"
#include "zip/archive_tail.h"

namespace tarnovek::install {

struct PlannedFile {
  std::size_t index = 0;  // in central-directory order
  zip::CentralRecord record;
  std::string target;            // the file in the game directory
  std::uint64_t span_begin = 0;  // its local header
  std::uint64_t span_end = 0;    // the next entry's local header, or the central directory
  // With a signed release: the manifest's row the fetched file must match.
  const ManifestFile* row = nullptr;
};

// Bytes [begin, end) of the archive, holding the files [first_file, end_file) of the plan.
struct FetchRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::size_t first_file = 0;
  std::size_t end_file = 0;
};

struct UpdatePlan {
  std::vector<std::string> folders;  // directory entries' targets, in directory order
  std::vector<PlannedFile> files;    // to fetch, in archive order
  // Files whose manifest row names a piece table: updated by pieces (delivery/pieces), not by
  // the ranges below. In archive order.
  std::vector<PlannedFile> pieced;
  // What updating them fetches, once their tables are planned: counted in the progress. True
  // when some of their pieces are copied from the installed files.
  std::uint64_t pieced_fetch_bytes = 0;
  bool pieces_copied = false;
  // The piece tables' own bytes, fetched before the transfer starts: counted as fetched.
  std::uint64_t table_bytes = 0;
  // Files of `pieced` whose tables the server does not have: moved to `files` and fetched
  // whole, since a table only saves bytes.
  std::size_t tables_missing = 0;
  std::vector<FetchRange> ranges;
  std::uint64_t fetch_bytes = 0;  // the sum of the ranges
  std::size_t kept = 0;
  // Files whose staged copy an earlier install of this archive fetched and that still checks:
  // swapped in like fetched ones, not fetched again. `held_bytes`: the sum of their spans.
  std::vector<PlannedFile> held;
  std::uint64_t held_bytes = 0;
  // An entry that cannot be opened (encrypted, unknown method, header outside the archive):
  // its description ends the install once the entries before it are done, as the unpack of a
  // whole archive does.
  std::optional<std::string> failure;
  // The player paused while the installed files were compared: the plan is not complete.
  bool stopped = false;
};

// Neighbouring ranges closer than this are fetched as one: a request costs more than the
// bytes in between. Never across a file held from an earlier install: its bytes were paid for.
inline constexpr std::uint64_t kRangeMergeGap = 1024 * 1024;

// Plans the install of `directory` (an archive of `archive_size` bytes) into `game_dir`.
// Entries are skipped as the whole-archive install skips them (unsafe names, names inside the
// staging folder). With `compare_local` false every file entry is fetched. With `rows`, the
// installed files are compared with the manifest instead of the archive's CRC-32s, and every
// planned file carries its row; a file entry without one fails the plan. The comparison reads
// the whole installed client: `stop` is polled between buffers (on the calling thread only) and
// ends it soon, with `stopped` set. `staged` (entry index → staged copy) names files an earlier
// install fetched: one that differs from the installed file but whose copy checks (the entry's
// size and CRC-32, or the row's size and SHA-256) is held rather than fetched.
using StagedCopies = std::unordered_map<std::size_t, std::string>;
UpdatePlan make_update_plan(const zip::ArchiveDirectory& directory, std::uint64_t archive_size,
                            const std::string& game_dir, bool compare_local = true,
                            const ReleaseRows* rows = nullptr, const StopRequested& stop = {},
                            const StagedCopies* staged = nullptr);

// Moves the files of `plan.pieced` with these entry indexes to `plan.files`, grouped into the
// ranges again and counted in `tables_missing`: their piece tables cannot be had.
void fetch_whole_instead(UpdatePlan& plan, const std::vector<std::size_t>& indexes);

}  // namespace tarnovek::install
