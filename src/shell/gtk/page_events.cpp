#include "shell/gtk/page_events.h"

#include <utility>

namespace tarnovek::shell::gtk {

void PageEventChannel::post(std::string_view name, std::string_view detail_json) {
  if (answered_ < earlier_pages_commands_) return;
  auto detail = nlohmann::json::parse(detail_json, nullptr, false);
  if (!detail.is_object()) return;
  if (queued_.size() == kMaxQueued) queued_.pop_front();
  queued_.push_back(
      Queued{answered_ + 1, nlohmann::json{{"name", name}, {"detail", std::move(detail)}}});
  deliver();
}

void PageEventChannel::wait(std::shared_ptr<PendingReply> reply) {
  page_waits_ = true;
  waiting_ = std::move(reply);
  deliver();
}

void PageEventChannel::command_submitted() {
  ++submitted_;
  drop_answered();
}

void PageEventChannel::command_answered() {
  ++answered_;
  // A page that waits for events is between two waits at most for a moment, and its next
  // wait takes what the command posted last. Without one, nobody takes them before the next
  // command starts, whose listeners they would reach.
  if (!page_waits_ || submitted_ > answered_) drop_answered();
}

void PageEventChannel::drop_answered() {
  std::erase_if(queued_, [this](const Queued& event) { return event.command <= answered_; });
}

void PageEventChannel::page_loaded() {
  earlier_pages_commands_ = submitted_;
  close();
}

void PageEventChannel::close() {
  page_waits_ = false;
  waiting_.reset();
  queued_.clear();
}

void PageEventChannel::deliver() {
  if (!waiting_ || queued_.empty()) return;
  nlohmann::json events = nlohmann::json::array();
  for (auto& event : queued_) events.push_back(std::move(event.event));
  queued_.clear();
  auto reply = std::move(waiting_);
  waiting_.reset();
  reply->answer(std::move(events));
}

}  // namespace tarnovek::shell::gtk
