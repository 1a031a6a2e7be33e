// Events for the page. WebKitGTK offers no way to call into the bridge script's closure, and
// anything reachable through the page's globals could be reached by a frame too; so the
// bridge script keeps one call waiting on the shell ("page:next_events", with the run's key),
// and the shell answers it with the events posted meanwhile. The answer travels the same
// origin-locked reply channel as every command's, to the one caller that holds the key.
#pragma once

#include <cstddef>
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

  // Event loop only. A detail that is not a JSON object is dropped.
  void post(std::string_view name, std::string_view detail_json);

  // The page waits for its next events. A wait that was still open (a page that reloaded) is
  // released unanswered.
  void wait(std::shared_ptr<PendingReply> reply);

  // Releases the waiting call and forgets queued events: the page is going away.
  void close();

 private:
  void deliver();

  std::deque<nlohmann::json> queued_;
  std::shared_ptr<PendingReply> waiting_;
};

}  // namespace tarnovek::shell::gtk
