/*
 * Gives the Windows tests their paths, throwaway folders, file copies and the record a separate
 * process writes. Reading a record means polling until the file exists, then turning its hex lines
 * back into bytes: working folder first, own path second, arguments after that. Paths are UTF-8
 * and mostly go through the launcher's own platform functions.
 */
#include "test_support.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"
#include "platform/wide_text_win.h"

namespace tarnovek::wintest {
namespace {

// Two digits make one byte: "4a" gives 4 * 16 + 10 = 74, the letter J. Letters must be lower case,
// since they are counted from 'a'. An odd last digit is dropped.
std::string unhex(const std::string& text) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(value(text[i]) * 16 + value(text[i + 1])));
  }
  return out;
}

}  // namespace

std::string test_folder() {
  return platform::folder_part(platform::executable_path().value()).value();
}

std::string helper(const std::string& name) {
  return platform::path_join(test_folder(), name);
}

TempFolder::TempFolder(const std::string& name) {
  // The process id keeps parallel test runs apart, the counter keeps folders of the same name
  // within one run apart.
  static std::atomic<unsigned> counter{0};
  std::string base = platform::user_temp_folder().value();
  path_ = platform::path_join(base, "tarnovek-wt-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        std::to_string(counter++) + "-" + name);
  (void)platform::create_folders(path_);
}

TempFolder::~TempFolder() {
  // The launcher's own removal: it reaches paths past 260 characters on every Windows.
  (void)platform::remove_tree(path_);
}

std::string TempFolder::operator/(const std::string& name) const {
  return platform::path_join(path_, name);
}

std::optional<Record> wait_for_record(const std::string& folder,
                                      std::chrono::milliseconds timeout) {
  std::string file = platform::path_join(folder, "recorded.txt");
  if (!wait_until([&] { return platform::path_exists(file); }, timeout)) return std::nullopt;
  auto text = platform::read_whole_file(file);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts once its newline is there; text after the last newline is ignored. An empty line
  // becomes an empty string, so an empty argument keeps its place.
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(unhex(text->substr(start, end - start)));
  }
  if (lines.size() < 2) return std::nullopt;
  Record record{lines[0], lines[1], {lines.begin() + 2, lines.end()}};
  return record;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the clock, so the condition gets one try even with a timeout of zero.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool copy_file(const std::string& from, const std::string& to) {
  // FALSE lets the copy replace an existing target.
  return CopyFileW(platform::to_wide(from).c_str(), platform::to_wide(to).c_str(), FALSE) != 0;
}

}  // namespace tarnovek::wintest
