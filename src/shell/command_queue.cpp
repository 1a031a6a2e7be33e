#include "shell/command_queue.h"

#include <cstdlib>
#include <utility>

namespace tarnovek::shell {

struct CommandQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> waiting;
  // Counts calls taken but not yet answered on the event loop, so that idle() stays false
  // until the page has its answer.
  int unanswered = 0;
  bool stopping = false;
  // The worker's own copies: a detached worker must not reach into a destroyed queue.
  CommandHandler handler;
  LoopPoster post;
};

namespace {

// Handed to a running command instead of the application itself: an exit request is kept
// until the command's answer has been handed to the event loop, so the page gets the answer
// before the loop ends.
class DeferredExit final : public AppHandle {
 public:
  explicit DeferredExit(AppHandle& app) : app_(app) {}
  bool request_exit(int code) override {
    code_ = code;
    return true;
  }
  [[noreturn]] void exit_now(int code) override {
    app_.exit_now(code);
    std::abort();  // exit_now never returns; this only tells the compiler so
  }
  void post_page_event(std::string_view name, std::string_view detail_json) override {
    app_.post_page_event(name, detail_json);
  }
  bool stop_requested() const override { return app_.stop_requested(); }
  std::optional<int> code() const { return code_; }

 private:
  AppHandle& app_;
  std::optional<int> code_;
};

}  // namespace

CommandQueue::CommandQueue(CommandHandler handler, AppHandle& app, LoopPoster post)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->post = std::move(post);
  worker_ = std::thread([&app, state = state_] { worker_main(state, app); });
}

CommandQueue::~CommandQueue() {
  shutdown();
}

void CommandQueue::submit(commands::CommandCall call, Done done) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->waiting.push_back(Job{std::move(call), std::move(done)});
    ++state_->unanswered;
  }
  state_->wake.notify_one();
}

bool CommandQueue::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->unanswered == 0;
}

void CommandQueue::drop_waiting() {
  std::lock_guard lock(state_->mutex);
  state_->unanswered -= static_cast<int>(state_->waiting.size());
  state_->waiting.clear();
}

void CommandQueue::shutdown() {
  if (!worker_.joinable()) return;
  bool running = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->unanswered -= static_cast<int>(state_->waiting.size());
    state_->waiting.clear();
    state_->stopping = true;
    running = state_->unanswered > 0;
  }
  state_->wake.notify_one();
  // A command cannot be cancelled; the process ends around it rather than wait for it.
  if (running) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void CommandQueue::worker_main(const std::shared_ptr<State>& state, AppHandle& app) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->waiting.empty(); });
      if (state->stopping) return;
      job = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    DeferredExit exit(app);
    std::optional<commands::CommandReply> reply = state->handler(job.call, exit);
    auto answer = [&app, state, done = std::move(job.done), reply = std::move(reply),
                   code = exit.code()]() mutable {
      {
        std::lock_guard lock(state->mutex);
        --state->unanswered;
      }
      done(std::move(reply));
      if (code) app.request_exit(*code);
    };
    if (!state->post(std::move(answer))) {
      // The loop is gone: nobody can receive the answer, but an exit the command asked for
      // must still happen.
      if (auto code = exit.code()) app.exit_now(*code);
      return;
    }
  }
}

}  // namespace tarnovek::shell
