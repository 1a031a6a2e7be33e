/*
 * Runs the Python test server as a child process and holds file, shell and certificate helpers.
 * The constructor empties the log, starts the script with its stdout on a pipe and waits for a
 * "PORT <n>" line, which gives url() its port. The script gets the same log path, and requests()
 * reads that file back as one JSON value per line. The destructor kills the child and reaps it.
 */
#include "test_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tarnovek::testing {

namespace fs = std::filesystem;

TestServer::TestServer(const fs::path& root, const fs::path& log, std::optional<Tls> tls,
                       const std::string& script)
    : tls_(tls.has_value()), log_(log) {
  write_file(log, "");
  std::vector<std::string> args = {"/usr/bin/python3",
                                   script.empty() ? TARNOVEK_TEST_SERVER_SCRIPT : script,
                                   "--root",
                                   root.string(),
                                   "--log",
                                   log.string()};
  if (tls) {
    args.insert(args.end(), {"--cert", tls->certificate.string(), "--key", tls->key.string()});
  }
  // argv points into the strings of args, so args must be complete before this: a later insert
  // could move them.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start the test server";
    return;
  }
  std::string line;
  pollfd ready{out[0], POLLIN, 0};
  // Each poll waits up to ten seconds for more bytes; a child that exits early closes the pipe and
  // ends the loop through read() returning 0.
  while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) > 0) {
    char buffer[64];
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << "test server did not start: " << line;
    return;
  }
  // "PORT 8123\n" gives 8123: the prefix is five characters long and atoi stops at the newline.
  port_ = std::atoi(line.c_str() + 5);
}

TestServer::~TestServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string TestServer::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<nlohmann::json> TestServer::requests() const {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(read_file(log_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  // system() packs the exit code into a wait status: on Linux exit 3 arrives as 768 and comes out
  // as 3. A shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScratchDir::ScratchDir() {
  // mkdtemp() replaces the six X in place, so pattern then holds the real name.
  std::string pattern = (fs::temp_directory_path() / "tarnovek-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // An exception leaving a destructor would end the program, so errors of the removal are dropped.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TestServer::Tls make_self_signed_certificate(const fs::path& folder) {
  TestServer::Tls tls{folder / "cert.pem", folder / "key.pem"};
  // -nodes leaves the key without a passphrase, so the server can load it unattended. Clients
  // match an IP address against subjectAltName, so the address stands there as well as in the CN.
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '" +
      tls.key.string() + "' -out '" + tls.certificate.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(run_shell(command), 0) << command;
  return tls;
}

}  // namespace tarnovek::testing
