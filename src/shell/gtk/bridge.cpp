// The native end of the page-side bridge: checks each message, runs window operations on the
// event loop and hands commands to the worker.
#include <cstdio>
#include <string>

#include "shell/bridge_message.h"
#include "shell/gtk/gtk_window_shell.h"

namespace tarnovek::shell::gtk {
namespace {

// A reply the page waits for, held until its answer is known. Dropping it without an answer
// (the launcher is closing) only releases it.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void answer(const Result<nlohmann::json>& result) {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
      return;
    }
    // Text that is not valid UTF-8 is replaced rather than failing the answer.
    std::string text = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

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

  // A close is under way: calls that arrive now are not started.
  if (close_pending_) return;
  std::string name = call->name;
  queue_->submit(std::move(*call), [this, pending, name = std::move(name)](
                                       std::optional<commands::CommandReply> result) {
    pending->answer(result ? *result : fail(commands::command_not_found_text(name)));
    close_if_pending();
  });
}

}  // namespace tarnovek::shell::gtk
