#include "delivery/staging/swap_recovery.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "delivery/staging/staging_folder.h"
#include "delivery/staging/swap_journal.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/paths.h"
#include "text/record_text.h"
#include "zip/entry_path.h"

namespace tarnovek::install {
namespace {

constexpr std::string_view kFirstLine = "tarnovek swap journal 1";
constexpr std::string_view kFailurePrefix =
    "the client could not be put back after an interrupted install: ";

struct Step {
  std::string kind;
  std::string from;
  std::string to;
};

struct Journal {
  std::vector<Step> steps;
  bool done = false;
};

// The tab-separated fields of one line, unescaped; nothing when an escape is malformed.
std::optional<std::vector<std::string>> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    auto field = text::unescaped_record_value(line.substr(0, tab));
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// The complete lines of the journal; a last line without its line end was never acted on.
// Nothing when the text is not a journal.
std::optional<Journal> parse_journal(std::string_view text) {
  Journal journal;
  bool first = true;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    const std::string_view line = text.substr(0, end);
    if (first) {
      if (line != kFirstLine) return std::nullopt;
      first = false;
      continue;
    }
    auto fields = fields_of(line);
    if (!fields) return std::nullopt;
    if ((*fields)[0] == "done") {
      journal.done = true;
    } else if (fields->size() == 2 && (*fields)[0] == "folder") {
      journal.steps.push_back({"folder", (*fields)[1], ""});
    } else if (fields->size() == 3 &&
               ((*fields)[0] == "move" || (*fields)[0] == "aside" || (*fields)[0] == "copy")) {
      journal.steps.push_back({(*fields)[0], (*fields)[1], (*fields)[2]});
    } else {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  return journal;
}

bool exists(const std::string& path) {
  return platform::path_kind(path) != platform::PathKind::nothing;
}

Status put_back(const Journal& journal, const std::string& journal_path) {
  for (const Step& step : std::views::reverse(journal.steps)) {
    if (step.kind == "folder") continue;
    if (auto undone = undo_swap_step(step.kind, step.from, step.to); !undone) return undone;
  }
  if (auto removed = platform::remove_file(journal_path); !removed) return removed;
  // Only empty folders go: the staging folder with the staged files stays for the next install.
  for (const Step& step : std::views::reverse(journal.steps)) {
    if (step.kind == "folder") (void)platform::remove_empty_folder(step.from);
  }
  return {};
}

void finish_clean_up(const Journal& journal, const StagingFolder& staging) {
  // The installed files that were kept beside their targets, unless a later step placed a file
  // of the client at the same name.
  for (const Step& step : journal.steps) {
    if (step.kind != "aside" || !exists(step.to)) continue;
    const std::string name = zip::comparable_entry_name(step.to);
    const bool now_a_target = std::ranges::any_of(journal.steps, [&name](const Step& other) {
      return other.kind == "move" && zip::comparable_entry_name(other.to) == name;
    });
    const bool in_staging =
        step.to.starts_with(staging.path() + "/") || step.to.starts_with(staging.path() + "\\");
    if (!now_a_target && !in_staging) (void)platform::remove_file(step.to);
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
    // Not a journal this launcher wrote; the staging folder is cleared as before.
    (void)platform::remove_file(journal_path);
    return {};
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
