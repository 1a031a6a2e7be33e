// Events for the page. WebKitGTK offers no way to call into the bridge script's closure, and
// anything reachable through the page's globals could be reached by a frame too; so the
// bridge script keeps one call waiting on the shell ("page:next_events", with the run's key),
// and the shell answers it with the events posted meanwhile. The answer travels the same
// origin-locked reply channel as every command's, to the one caller that holds the key. The
// wait and the queue belong to one load of the page: a reload starts them afresh, and events
// reach only the page load whose command posted them, and never a command that started later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/gtk/pending_reply.h"

namespace tarnovek::shell::gtk {

class PageEventChannel {
 public:
  // Events kept while the page is not waiting; the oldest go first beyond this.
  static constexpr std::size_t kMaxQueued = 256;

  // Event loop only. A detail that is not a JSON object is dropped, and so is an event of a
  // command that an earlier load of the page sent: the page that waits for it is gone.
  void post(std::string_view name, std::string_view detail_json);

  // The page waits for its next events. A wait that was still open is released unanswered.
  void wait(std::shared_ptr<PendingReply> reply);

  // A command call was handed to the worker, and later answered (event loop). Commands run one
  // at a time in that order, and a command's events reach the loop before its answer; so an
  // event belongs to the first command not yet answered. An answered command's events still
  // queued go to the next wait of a page that waits for events (its last progress often comes
  // in the same moment as the answer); they are dropped when the page has no wait going or
  // when another command starts first, as they could only reach that command's listeners.
  void command_submitted();
  void command_answered();

  // The view committed a new load of the page: the waiting call is the old page's and is
  // released unanswered, queued events are forgotten, and the events of every command the old
  // page sent (running or still waiting) are dropped.
  void page_loaded();

  // Releases the waiting call and forgets queued events: the page is going away.
  void close();

 private:
  struct Queued {
    std::uint64_t command;  // the command that posted it: answered commands + 1 at the time
    nlohmann::json event;
  };

  void deliver();
  void drop_answered();

  std::deque<Queued> queued_;
  std::shared_ptr<PendingReply> waiting_;
  // This load of the page has asked for events (it has listeners and keeps a wait going).
  bool page_waits_ = false;
  std::uint64_t submitted_ = 0;
  std::uint64_t answered_ = 0;
  // Commands up to this count were sent by a page that has since been replaced.
  std::uint64_t earlier_pages_commands_ = 0;
};

}  // namespace tarnovek::shell::gtk
