/*
 * Turns a process list into the display names of the table's tools found in it. Process names are
 * first reduced to lower case without ".exe", then each table row is tested against the whole
 * reduced list. Walking the table rather than the processes fixes the order of the result and
 * names a tool once even when several of its executables run. anticheat_scan feeds in a new
 * snapshot and passes a failed one on as an error, not as an empty result.
 */
#include "process/anticheat_scan.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tarnovek::process {
namespace {

struct ForbiddenTool {
  std::string_view display_name;
  // Compared whole, not as prefixes, so a variant such as "cheatengine-i386" needs its own entry.
  std::vector<std::string_view> executables;  // lower case, without ".exe"
};

// Memory editors, debuggers and process inspectors that can read or change a running game.
const std::vector<ForbiddenTool>& forbidden_tools() {
  // Built on the first call and then shared; the views point at string literals, so they stay
  // valid.
  static const std::vector<ForbiddenTool> tools{
      ForbiddenTool{"Cheat Engine",
                    {"cheatengine", "cheatengine-x86_64", "cheatengine-i386",
                     "cheatengine-x86_64-sse4-avx2"}},
      ForbiddenTool{"ArtMoney", {"artmoney", "artmoney64"}},
      ForbiddenTool{"x64dbg", {"x64dbg", "x32dbg", "x96dbg"}},
      ForbiddenTool{"OllyDbg", {"ollydbg"}},
      ForbiddenTool{"WinDbg", {"windbg", "windbgx"}},
      ForbiddenTool{"Process Hacker", {"processhacker"}},
      ForbiddenTool{"System Informer", {"systeminformer"}},
      ForbiddenTool{"dnSpy", {"dnspy", "dnspy-x86"}},
      ForbiddenTool{"ReClass.NET", {"reclass.net"}},
      ForbiddenTool{"Squalr", {"squalr"}},
      ForbiddenTool{"WeMod", {"wemod"}},
      ForbiddenTool{"scanmem", {"scanmem"}},
      ForbiddenTool{"GameConqueror", {"gameconqueror"}},
      ForbiddenTool{"PINCE", {"pince"}},
  };
  return tools;
}

// "CheatEngine.EXE" → "cheatengine"
std::string comparable_name(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  // Runs after the lowering, so ".EXE" is cut too. One suffix goes at most: "a.exe.exe" becomes
  // "a.exe".
  if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  return lower;
}

bool is_running_any(const ForbiddenTool& tool, const std::vector<std::string>& names) {
  return std::ranges::any_of(tool.executables, [&](std::string_view executable) {
    return std::ranges::find(names, executable) != names.end();
  });
}

}  // namespace

ScanResult find_forbidden_tools(const std::vector<platform::ProcessEntry>& processes) {
  std::vector<std::string> names;
  names.reserve(processes.size());
  for (const platform::ProcessEntry& entry : processes)
    names.push_back(comparable_name(entry.name));

  ScanResult result;
  for (const ForbiddenTool& tool : forbidden_tools()) {
    if (is_running_any(tool, names)) result.blocked.emplace_back(tool.display_name);
  }
  return result;
}

Result<ScanResult> anticheat_scan() {
  auto snapshot = platform::process_snapshot();
  if (!snapshot) return fail("process list unavailable: " + snapshot.error());
  return find_forbidden_tools(*snapshot);
}

}  // namespace tarnovek::process
