// The native end of the page-side bridge: checks each message, runs window operations on the
// event loop and hands commands to the worker.
#include <cstdio>
#include <string>

#include "shell/bridge_message.h"
#include "shell/gtk/gtk_window_shell.h"
#include "shell/gtk/pending_reply.h"
#include "shell/shell_ops.h"

namespace tarnovek::shell::gtk {
namespace {

std::string message_json(JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";
  g_free(json);
  return text;
}

}  // namespace

void GtkWindowShell::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the embedded page may call: the view never leaves it, and this check holds even if
  // that ever changed.
  const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!is_page_uri(shown)) {
    std::fprintf(stderr, "refused a bridge call from %s\n", shown ? shown : "(no page)");
    return;
  }
  auto call = decode_bridge_message(message_json(value), builder_.run_key());
  if (!call) {
    std::fprintf(stderr, "%s\n", call.error().c_str());
    return;
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (is_window_op_name(call->name)) {
    auto op = granted_window_op(call->name);
    if (!op) {
      pending->answer(fail(op.error()));
      return;
    }
    // Close answers first: once the window is gone nothing can answer.
    if (*op == WindowOp::close) {
      pending->answer(nlohmann::json(nullptr));
      close_window();
      return;
    }
    pending->answer(run_window_op(*op));
    return;
  }

  if (auto op = shell_op(call->name)) {
    run_shell_op(*op, std::move(pending));
    return;
  }

  // A close is under way: calls that arrive now are not started.
  if (close_pending_) return;
  std::string name = call->name;
  page_events_.command_submitted();
  queue_->submit(std::move(*call), [this, pending, name = std::move(name)](
                                       std::optional<commands::CommandReply> result) {
    page_events_.command_answered();
    pending->answer(result ? *result : fail(commands::command_not_found_text(name)));
    // An install's buffers and archive index are freed by now; give the pages back.
    if (name == "download_and_install") release_heap_memory(light_);
    close_if_pending();
  });
}

void GtkWindowShell::run_shell_op(ShellOp op, std::shared_ptr<PendingReply> pending) {
  switch (op) {
    case ShellOp::pause_install:
      // Read by the running install between buffers; the next command clears it.
      stop_requested_ = true;
      pending->answer(nlohmann::json(nullptr));
      return;
    case ShellOp::next_page_events:
      page_events_.wait(std::move(pending));
      return;
  }
}

}  // namespace tarnovek::shell::gtk
