// Shared helpers of the Windows tests: where the helper programs are, fresh folders, and the
// record that recorder.exe leaves behind.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnovek::wintest {

// The folder of windows_tests.exe, where the helper programs are built.
std::string test_folder();
// A helper program beside windows_tests.exe, e.g. helper("recorder.exe").
std::string helper(const std::string& name);

// A fresh folder in the user's temporary folder, removed with everything in it at the end.
// `name` lets a test put awkward characters into the path.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name = "t");
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

struct Record {
  std::string working_folder;
  std::string own_path;
  std::vector<std::string> argv;
};

// Waits up to `timeout` for recorder.exe's "recorded.txt" in `folder` and reads it.
std::optional<Record> wait_for_record(const std::string& folder,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Copies a file (UTF-8 paths); false on failure.
bool copy_file(const std::string& from, const std::string& to);

}  // namespace tarnovek::wintest
