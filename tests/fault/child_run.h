// Runs work in a forked child and reports what it answered and its peak memory, so that a
// test can tell whether memory grew with what an archive declares.
#pragma once

#include <functional>
#include <string>

namespace tarnovek::testing {

struct ChildResult {
  std::string answer;
  long peak_rss_kib = 0;  // the child's maximum resident set size
  bool exited_cleanly = false;
};

ChildResult run_in_child(const std::function<std::string()>& work);

}  // namespace tarnovek::testing
