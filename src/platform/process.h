// Processes: start from an argument list (never through a shell), list, and end by force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::platform {

struct ProcessStart {
  std::string program;            // path of the executable; also the first argv item
  std::vector<std::string> args;  // further argv items, passed unchanged
  std::string working_directory;  // empty: the launcher's own
  // Windows: put at the end of the command line after one space, exactly as given and never
  // quoted, for a program that reads its last argument raw (an NSIS installer's "/D=FOLDER",
  // which must stay unquoted even with spaces). POSIX: one more argv item. Empty: none.
  std::string unquoted_tail{};
};

// Starts the process and lets it go: no handle is kept, nobody waits for it.
// Windows: CreateProcessW with the standard quoting; POSIX: posix_spawn, no shell.
// Failure: the system's error text.
Result<std::uint32_t> start_detached(const ProcessStart& start);

// The same for a program file held open since its signature test (InputFile::open_program of
// start.program), so that the bytes checked are the bytes that start. Windows: the file cannot
// change while `program` holds it, and CreateProcessW runs it from its path. POSIX: the child
// runs the opened file itself (execveat of the descriptor), whatever lies at the path by now;
// the working directory, arguments and error texts are those of the form above.
Result<std::uint32_t> start_detached(const ProcessStart& start, const InputFile& program);

std::uint32_t current_process_id();

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // executable file name, e.g. "cheatengine.exe" or "gdb"
};

// The processes that exist at one moment (Toolhelp snapshot / /proc).
Result<std::vector<ProcessEntry>> process_snapshot();

// Ends the process by force and answers whether the system reports that it worked.
// Windows: the task-kill tool by its full system path with "/PID", the id, "/F";
// POSIX: kill(2) with SIGKILL.
bool force_end_process(std::uint32_t pid);

}  // namespace tarnovek::platform
