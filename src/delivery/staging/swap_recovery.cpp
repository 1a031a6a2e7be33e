#include "delivery/staging/swap_recovery.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <set>
#include <string_view>
#include <vector>

#include "delivery/staging/staging_folder.h"
#include "delivery/staging/swap_lines.h"
#include "platform/durability.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "zip/entry_path.h"

namespace tarnovek::install {
namespace {

constexpr std::string_view kFailurePrefix =
    "the client could not be put back after an interrupted install: ";

struct Journal {
  std::vector<SwapLine> lines;
  bool done = false;
};

// The complete lines of the journal; a last line without its line end was never acted on, nor
// was anything after the first zero byte (a tail the system had not written when the power
// went: every line is on the disk before its step is taken). Nothing when the text is not a
// journal.
std::optional<Journal> parse_journal(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  Journal journal;
  int version = 0;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    const std::string_view line = text.substr(0, end);
    if (version == 0) {
      if (line == kSwapJournalFirstLine) {
        version = 2;
      } else if (line == kSwapJournalFirstLineV1) {
        version = 1;
      } else {
        return std::nullopt;
      }
      continue;
    }
    bool malformed = false;
    auto step = parse_swap_journal_line(line, version, malformed);
    if (malformed) return std::nullopt;
    if (step) {
      journal.lines.push_back(std::move(*step));
    } else {
      journal.done = true;
    }
  }
  if (version == 0) return std::nullopt;
  return journal;
}

bool exists(const std::string& path) {
  return platform::path_kind(path) != platform::PathKind::nothing;
}

Status sync_folders_of(const Journal& journal) {
  std::set<std::string> folders;
  for (const SwapLine& line : journal.lines) {
    for (std::string& folder : folders_touched_by(line)) folders.insert(std::move(folder));
  }
  for (const std::string& folder : folders) {
    if (!exists(folder)) continue;
    if (auto synced = platform::sync_folder(folder); !synced) return synced;
  }
  return {};
}

Status put_back(const Journal& journal, const std::string& journal_path) {
  std::vector<std::string> leftover_copies;
  for (const SwapLine& line : std::views::reverse(journal.lines)) {
    if (auto undone = undo_swap_line(line, leftover_copies); !undone) return undone;
  }
  // The files back in place reach the disk before the journal that describes them goes.
  if (auto synced = sync_folders_of(journal); !synced) return synced;
  // The folders the swap made go while the journal still names them, so that a launcher killed
  // in between leaves none behind. Only empty folders go: the staging folder with the staged
  // files stays for the next install.
  for (const SwapLine& line : std::views::reverse(journal.lines)) {
    if (line.kind == SwapLine::Kind::folder) (void)platform::remove_empty_folder(line.target);
  }
  if (auto removed = platform::remove_file(journal_path); !removed) return removed;
  for (const std::string& copy : leftover_copies) (void)platform::remove_file(copy);
  return {};
}

void finish_clean_up(const Journal& journal, const StagingFolder& staging) {
  // The installed files that were kept beside their targets, unless a later step placed a file
  // of the client at the same name.
  std::vector<std::string> targets;
  for (const SwapLine& line : journal.lines) {
    if (line.kind == SwapLine::Kind::entry || line.kind == SwapLine::Kind::beside ||
        line.kind == SwapLine::Kind::move) {
      targets.push_back(zip::comparable_entry_name(line.target));
    }
  }
  for (const SwapLine& line : journal.lines) {
    const bool kept_beside = line.kind == SwapLine::Kind::beside && !line.fresh;
    const std::string& kept = line.kind == SwapLine::Kind::aside ? line.target : line.backup;
    if (!(kept_beside || line.kind == SwapLine::Kind::aside) || !exists(kept)) continue;
    const bool now_a_target =
        std::ranges::find(targets, zip::comparable_entry_name(kept)) != targets.end();
    const bool in_staging =
        kept.starts_with(staging.path() + "/") || kept.starts_with(staging.path() + "\\");
    if (!now_a_target && !in_staging) (void)platform::remove_file(kept);
  }
  (void)staging.remove();
}

}  // namespace

Status finish_interrupted_swap(const std::string& game_dir) {
  const StagingFolder staging(game_dir);
  if (platform::path_kind(staging.path()) != platform::PathKind::folder) return {};
  const std::string journal_path = staging.swap_journal();
  if (!exists(journal_path)) return {};
  auto text = platform::read_whole_file(journal_path);
  if (!text) return fail(std::string(kFailurePrefix) + text.error());
  auto journal = parse_journal(*text);
  if (!journal) {
    // The staging folder may hold the only copy of installed files: nothing there is removed.
    return fail(std::string(kFailurePrefix) + "its journal " + journal_path +
                " cannot be read. The files it replaced are kept in " + staging.path() +
                "; move that folder out of the game directory to install again.");
  }
  if (journal->done) {
    finish_clean_up(*journal, staging);
    return {};
  }
  if (auto put = put_back(*journal, journal_path); !put) {
    return fail(std::string(kFailurePrefix) + put.error());
  }
  return {};
}

}  // namespace tarnovek::install
