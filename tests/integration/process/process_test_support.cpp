#include "process_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process/process_watch.h"

extern char** environ;

namespace tarnovek::process_test {

int run(const std::vector<std::string>& argv) {
  std::vector<char*> items;
  for (const std::string& item : argv) items.push_back(const_cast<char*>(item.c_str()));
  items.push_back(nullptr);
  // The tools' chatter on standard output would bury the test report.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, items[0], &actions, nullptr, items.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

SigningKey make_key(const TempFolder& folder, const std::string& name) {
  SigningKey key;
  const std::string public_file = folder / (name + ".pub");
  key.secret_file = folder / (name + ".key");
  if (run({"minisign", "-G", "-W", "-p", public_file, "-s", key.secret_file}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  std::istringstream lines(read_file(public_file));
  std::getline(lines, key.public_key);  // untrusted comment
  std::getline(lines, key.public_key);
  return key;
}

void sign(const SigningKey& key, const std::string& file, bool legacy) {
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file, "-m", file};
  if (legacy) argv.push_back("-l");
  if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
}

std::optional<HelperRecord> wait_for_record(const std::string& record_file,
                                            std::chrono::milliseconds limit) {
  if (!eventually([&] { return std::filesystem::exists(record_file); }, limit)) {
    return std::nullopt;
  }
  std::istringstream lines(read_file(record_file));
  HelperRecord record;
  std::string line;
  std::getline(lines, line);
  record.pid = static_cast<unsigned>(std::stoul(line));
  std::getline(lines, record.working_directory);
  std::getline(lines, line);
  const int argc = std::stoi(line);
  for (int i = 0; i < argc && std::getline(lines, line); ++i) record.argv.push_back(line);
  return record;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

void copy_file(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

bool running(std::uint32_t pid) {
  auto answer = process::is_running(pid);
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer.value_or(false);
}

}  // namespace tarnovek::process_test
