// The process tests' own pieces: a temporary folder, running tools, minisign keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture_files.h"

namespace tarnovek::process_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempFolder {
 public:
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  testing::ScratchDir folder_{"tarnovek-process-test"};
  std::string path_ = folder_.path().string();
};

// Runs a program with these arguments (no shell), waits, answers its exit code (-1: did not run).
int run(const std::vector<std::string>& argv);

// A minisign key pair made with the minisign tool, without a password.
struct SigningKey {
  std::string public_key;  // the base64 line
  std::string secret_file;
};
SigningKey make_key(const TempFolder& folder, const std::string& name);

// Signs `file` into "<file>.minisig"; legacy: the plain (not prehashed) form.
void sign(const SigningKey& key, const std::string& file, bool legacy = false);

// What the helper program recorded about its start.
struct HelperRecord {
  unsigned pid = 0;
  std::string working_directory;
  std::vector<std::string> argv;
};
std::optional<HelperRecord> wait_for_record(const std::string& record_file,
                                            std::chrono::milliseconds limit);

// is_running's answer; a process list that cannot be read fails the test.
bool running(std::uint32_t pid);

// Polls until `done` holds or `limit` passes; answers whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void copy_file(const std::string& from, const std::string& to);
using testing::read_file;
using testing::write_file;

}  // namespace tarnovek::process_test
