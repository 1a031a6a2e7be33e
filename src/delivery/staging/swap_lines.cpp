#include "delivery/staging/swap_lines.h"

#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "text/record_text.h"

namespace tarnovek::install {
namespace {

bool exists(const std::string& path) {
  return !path.empty() && platform::path_kind(path) != platform::PathKind::nothing;
}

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

// A renamed file taken back: only when it left `from` and is at `to`, or when it is under both
// names, where an older launcher's move back by a link and an unlink was cut short (the move
// then finishes).
Status rename_back(const std::string& from, const std::string& to) {
  if (!exists(to) || (exists(from) && !platform::are_one_file(from, to))) return {};
  return platform::move_file_without_replacing(to, from);
}

Status undo_entry(const SwapLine& line) {
  // The staged file is missing only once it was renamed into place.
  if (auto back = rename_back(line.from, line.target); !back) return back;
  if (!exists(line.backup)) return {};
  // The installed file under its backup name and its own is a put-back cut short: it finishes.
  if (exists(line.target) && !platform::are_one_file(line.backup, line.target)) {
    return fail(line.target + " is in the way of the file put back");
  }
  return platform::move_file_without_replacing(line.backup, line.target);
}

Status undo_beside(const SwapLine& line) {
  // The copy is removed wherever it is: its original stays in the staging folder.
  if (exists(line.copy)) {
    if (auto removed = platform::remove_file(line.copy); !removed) return removed;
  }
  if (line.fresh) {
    if (!exists(line.target)) return {};
    return platform::remove_file(line.target);
  }
  // A kept file means the installed file went there; whatever is at the target since is the
  // copy renamed into place.
  if (!exists(line.backup)) return {};
  if (exists(line.target)) {
    if (auto removed = platform::remove_file(line.target); !removed) return removed;
  }
  return platform::move_file_without_replacing(line.backup, line.target);
}

}  // namespace

std::string swap_journal_line(const SwapLine& line) {
  auto field = [](const std::string& value) { return '\t' + text::escaped_record_value(value); };
  switch (line.kind) {
    case SwapLine::Kind::folder:
      return "folder" + field(line.target) + '\n';
    case SwapLine::Kind::entry:
      return "entry" + field(line.from) + field(line.target) + field(line.backup) + '\n';
    case SwapLine::Kind::beside:
      return "beside" + field(line.from) + field(line.target) + field(line.backup) +
             field(line.copy) + (line.fresh ? "\tfresh\n" : "\treplace\n");
    case SwapLine::Kind::move:
      return "move" + field(line.from) + field(line.target) + '\n';
    case SwapLine::Kind::aside:
      return "aside" + field(line.from) + field(line.target) + '\n';
    case SwapLine::Kind::copy:
      return "copy" + field(line.from) + field(line.target) + '\n';
  }
  return {};
}

std::optional<SwapLine> parse_swap_journal_line(std::string_view text, int version,
                                                bool& malformed) {
  malformed = false;
  auto fields = fields_of(text);
  if (!fields) {
    malformed = true;
    return std::nullopt;
  }
  const std::vector<std::string>& f = *fields;
  const std::string& kind = f[0];
  if (kind == "done" && f.size() == 1) return std::nullopt;
  if (kind == "folder" && f.size() == 2) return make_swap_line(SwapLine::Kind::folder, "", f[1]);
  if (version == 2 && kind == "entry" && f.size() == 4) {
    return make_swap_line(SwapLine::Kind::entry, f[1], f[2], f[3]);
  }
  if (version == 2 && kind == "beside" && f.size() == 6 && (f[5] == "fresh" || f[5] == "replace")) {
    return make_swap_line(SwapLine::Kind::beside, f[1], f[2], f[3], f[4], f[5] == "fresh");
  }
  if (version == 1 && f.size() == 3) {
    if (kind == "move") return make_swap_line(SwapLine::Kind::move, f[1], f[2]);
    if (kind == "aside") return make_swap_line(SwapLine::Kind::aside, f[1], f[2]);
    if (kind == "copy") return make_swap_line(SwapLine::Kind::copy, f[1], f[2]);
  }
  malformed = true;
  return std::nullopt;
}

Status undo_swap_line(const SwapLine& line, std::vector<std::string>& leftover_copies) {
  switch (line.kind) {
    case SwapLine::Kind::folder:
      return {};
    case SwapLine::Kind::entry:
      return undo_entry(line);
    case SwapLine::Kind::beside:
      return undo_beside(line);
    case SwapLine::Kind::move:
    case SwapLine::Kind::aside:
      return rename_back(line.from, line.target);
    case SwapLine::Kind::copy:
      if (exists(line.target)) leftover_copies.push_back(line.target);
      return {};
  }
  return {};
}

std::vector<std::string> folders_touched_by(const SwapLine& line) {
  std::vector<std::string> folders;
  for (const std::string* path : {&line.from, &line.target, &line.backup, &line.copy}) {
    if (path->empty()) continue;
    if (auto folder = platform::folder_part(*path)) folders.push_back(std::move(*folder));
  }
  return folders;
}

}  // namespace tarnovek::install
