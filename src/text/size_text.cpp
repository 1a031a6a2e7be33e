#include "text/size_text.h"

#include <array>

namespace tarnovek::text {

std::string describe_size(std::uint64_t bytes, bool round_up) {
  constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  std::uint64_t scale = 1;
  while (unit + 1 < kUnits.size() && bytes >= scale * 1000) {
    scale *= 1000;
    ++unit;
  }
  // From GB on a tenth of the unit is kept: "1.2 GB" says more than "1 GB".
  const std::uint64_t step = unit >= 3 ? scale / 10 : scale;
  std::uint64_t steps = bytes / step;
  if (round_up && bytes % step != 0) ++steps;
  std::string text;
  if (unit >= 3) {
    text = std::to_string(steps / 10);
    // Two appends: "." + to_string(...) trips a false -Wrestrict of mingw-w64's GCC 12 at -O3,
    // an error in the Windows build.
    if (steps % 10 != 0) {
      text += '.';
      text += std::to_string(steps % 10);
    }
  } else {
    text = std::to_string(steps);
  }
  return text + " " + kUnits[unit];
}

std::string describe_shortage(const std::string& where, std::uint64_t needed, std::uint64_t free) {
  return "not enough disk space in " + where + ": " + describe_size(needed, true) + " needed, " +
         describe_size(free, false) + " free";
}

}  // namespace tarnovek::text
