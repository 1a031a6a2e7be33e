// The shell's command worker: every command call runs here, one at a time, in the order the
// page sent them, so that a long command (a download) never stops the event loop from
// painting and moving the window. Answers go back to the event loop through `post`.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/command_call.h"
#include "commands/command_table.h"
#include "host/app_handle.h"

namespace tarnovek::shell {

using host::AppHandle;

// The one command handler: nullopt when it does not know the name.
using CommandHandler =
    std::function<std::optional<commands::CommandReply>(const commands::CommandCall&, AppHandle&)>;

// Runs a task on the event loop; must be callable from any thread. Answers false when the
// loop no longer takes tasks.
using LoopPoster = std::function<bool(std::function<void()>)>;

class CommandQueue {
 public:
  // Called on the event loop with the handler's answer.
  using Done = std::function<void(std::optional<commands::CommandReply>)>;

  // `app` must outlive the queue; its request_exit is only ever called on the event loop.
  CommandQueue(CommandHandler handler, AppHandle& app, LoopPoster post);
  // shutdown().
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void submit(commands::CommandCall call, Done done);

  // Nothing runs and nothing waits. Event loop only.
  bool idle() const;

  // Forgets the calls that have not started; they are never answered.
  void drop_waiting();

  // Stops the worker. A command that is still running is left to finish on its own while
  // the process ends (the worker is detached); otherwise the worker is joined.
  void shutdown();

 private:
  struct Job {
    commands::CommandCall call;
    Done done;
  };
  struct State;
  static void worker_main(const std::shared_ptr<State>& state, AppHandle& app);

  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace tarnovek::shell
