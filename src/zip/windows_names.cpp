/*
 * Tells whether Windows can hold a name by testing it part by part and stopping at the first part
 * that fails. Each part is tested for its last character, then for forbidden characters, and then
 * its stem is compared with the device names.
 */
#include "zip/windows_names.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnovek::zip {
namespace {

// UTF-8 of the superscript digits that Windows takes as the number of a serial or printer port.
constexpr std::array<std::string_view, 3> kSuperscriptDigits = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

// Only `text` is folded, so `upper` must already be in upper case. The cast matters because
// toupper is undefined for negative char values.
bool equals_ignoring_case(std::string_view text, std::string_view upper) {
  return std::ranges::equal(
      text, upper, [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

bool is_device_name(std::string_view stem) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_ignoring_case(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view port = stem.substr(0, 3);
  if (!equals_ignoring_case(port, "COM") && !equals_ignoring_case(port, "LPT")) return false;
  // The number is all that follows the port name: "COM1" gives "1" and matches, "COM10" gives "10"
  // and does not. A superscript digit takes two bytes, so it is compared as a string.
  const std::string_view number = stem.substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  return std::ranges::find(kSuperscriptDigits, number) != kSuperscriptDigits.end();
}

bool windows_can_hold_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return true;
  if (part.back() == '.' || part.back() == ' ') return false;
  for (char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  // Without a dot, find gives npos and the whole part is the stem.
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return !is_device_name(stem);
}

}  // namespace

bool windows_can_hold(std::string_view name) {
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (!windows_can_hold_part(name.substr(start, end - start))) return false;
    // After the last part, end is name.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  return true;
}

}  // namespace tarnovek::zip
