// The one text for a file system that cannot hold what an install is about to write, shared by
// the check before the download and the check before the unpack.
#pragma once

#include <cstdint>
#include <string>

namespace tarnovek::text {

// "not enough disk space in <where>: 849 MB needed, 120 MB free". Sizes are in decimal units
// (B, KB, MB, GB, TB) as file managers show them; the need is rounded up and the free space
// down, so the two never look equal while the need is larger.
std::string describe_shortage(const std::string& where, std::uint64_t needed, std::uint64_t free);

// A size for a player: "0 B", "512 B", "12 KB", "849 MB", "1.2 GB" (one decimal from GB on).
// `round_up` chooses the direction of rounding.
std::string describe_size(std::uint64_t bytes, bool round_up);

}  // namespace tarnovek::text
