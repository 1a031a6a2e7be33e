/*
 * Checks a sent key against the expected one; an empty expected key matches nothing.
 */
#include "shell/run_key.h"

namespace tarnovek::shell {

bool run_key_matches(std::string_view expected, std::string_view sent) {
  if (expected.empty() || expected.size() != sent.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Gathers the differing bits of every byte, with no early exit.
    diff = static_cast<unsigned char>(diff | (expected[i] ^ sent[i]));
  }
  return diff == 0;
}

}  // namespace tarnovek::shell
