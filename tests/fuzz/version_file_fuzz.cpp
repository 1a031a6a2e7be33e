// The version file reader on arbitrary bytes: the bytes become "version.txt" in a private
// folder and get_local_version reads them back. Checked against a plain reference: invalid
// UTF-8 answers "0.0.0"; valid UTF-8 answers the text with exactly the Unicode white space at
// both ends removed, which is a piece of the file's text, never begins or ends with white
// space, and is itself valid UTF-8.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/game_dir.h"
#include "text/text_trim.h"

namespace {

// A fresh private folder for one input, removed again after it.
std::string make_game_dir() {
  // Memory-backed where there is one: a file is written for every input.
  char in_memory[] = "/dev/shm/tarnovek-version-fuzz-XXXXXX";
  char on_disk[] = "/tmp/tarnovek-version-fuzz-XXXXXX";
  const char* made = ::mkdtemp(in_memory);
  if (made == nullptr) made = ::mkdtemp(on_disk);
  return made ? std::string(made) : std::string();
}

// RFC 3629 decoding, written apart from the launcher's: the code point at `at`, or -1.
long decode(std::string_view s, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  std::size_t length = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > s.size()) return -1;
  long cp = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (byte(at + i) & 0x3F);
  }
  const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  at += length;
  return cp;
}

// Unicode's White_Space property, listed here apart from the launcher's table.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool reference_valid(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    if (decode(s, at) < 0) return false;
  }
  return true;
}

// Code points of valid UTF-8 text.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t at = 0; at < s.size();) out.push_back(static_cast<char32_t>(decode(s, at)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string game_dir = make_game_dir();
  if (game_dir.empty()) return 0;
  const std::string path = game_dir + "/version.txt";
  std::optional<std::string> read_back;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (written) read_back = tarnovek::install::get_local_version(game_dir);
  }
  ::unlink(path.c_str());
  ::rmdir(game_dir.c_str());
  if (!read_back) return 0;
  const std::string& answer = *read_back;

  const bool valid = reference_valid(bytes);
  if (tarnovek::text::is_valid_utf8(bytes) != valid) __builtin_trap();
  if (!valid) {
    if (answer != "0.0.0") __builtin_trap();
    return 0;
  }
  std::u32string text = code_points(bytes);
  std::size_t first = 0, last = text.size();
  while (first < last && white_space(text[first])) ++first;
  while (last > first && white_space(text[last - 1])) --last;
  if (code_points(answer) != text.substr(first, last - first)) __builtin_trap();
  if (bytes.find(answer) == std::string_view::npos) __builtin_trap();
  return 0;
}
