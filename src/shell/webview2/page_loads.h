// Which load of the page an answer or an event is for. The host's messages go to whatever
// document the view shows when they arrive, and the bridge numbers its calls from 1 again in
// every new document; so after a reload an answer to the old document's call could settle
// the new one's promise of the same number, and an install the old document started would
// show its progress on the new one. Each call is stamped with the load it came from and its
// answer is sent only to that load; an event goes only to the load whose command posted it.
// Loop thread only.
#pragma once

#include <cstdint>

namespace tarnovek::shell::webview2 {

class PageLoads {
 public:
  // A new document of the page starts (ContentLoading of the view: a reload, the first load).
  void page_loaded();

  // The load shown now; a call is stamped with it when it arrives.
  std::uint64_t current() const { return load_; }

  // A command was handed to the worker, and later answered. Commands run one at a time in
  // that order, and a command's events reach the loop before its answer; so an event belongs
  // to the first command not yet answered.
  void command_submitted() { ++submitted_; }
  void command_answered() { ++answered_; }

  // True when an event reaching the loop now belongs to a command that the document shown now
  // sent (false for an earlier document's command, and with no command running).
  bool event_is_current() const;

 private:
  std::uint64_t load_ = 0;
  std::uint64_t submitted_ = 0;
  std::uint64_t answered_ = 0;
  // Commands up to this count were sent by a document that has since been replaced.
  std::uint64_t earlier_loads_commands_ = 0;
};

}  // namespace tarnovek::shell::webview2
