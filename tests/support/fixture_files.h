// The small things the tests' fixtures are made of: scratch folders, whole files, trees of
// files, incompressible content and shell commands for the real tools (zip, openssl, chown).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace tarnovek::testing {

// A private scratch folder (`<prefix>-XXXXXX` in the temporary folder), removed with
// everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "tarnovek-install");
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Relative path -> content ("<folder>" for folders) of everything under `root`; empty when
// `root` does not exist.
using FileTree = std::map<std::string, std::string>;
FileTree tree_of(const std::filesystem::path& root);

// Incompressible content of `size` bytes, so that an entry's packed size is its size; the same
// bytes for the same generator and seed.
template <class Generator = std::mt19937>
std::string noise(std::size_t size, typename Generator::result_type seed) {
  Generator random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Runs a shell command line; answers its exit status (-1 when it did not exit).
int run_shell(const std::string& command);
// `text` as one word of a shell command line, whatever it holds.
std::string shell_quoted(const std::string& text);

}  // namespace tarnovek::testing
