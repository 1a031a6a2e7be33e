// The native end of the page-side bridge: checks each message's source, wrapping and run key,
// runs window operations and the shell's own operations on the loop and hands commands to the
// worker. Answers and events go back with PostWebMessageAsJson, to the page only, and only to
// the load of the page that sent the command (page_loads.h).
//   page -> shell: {"id": n, "call": <the bridge's call, with the run key>}
//   shell -> page: {"id": n, "value": v} | {"id": n, "error": "text"} | {"event", "detail"}
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/wide_text_win.h"
#include "shell/bridge_message.h"
#include "shell/webview2/webview2_shell.h"

namespace tarnovek::shell::webview2 {
namespace {

using nlohmann::json;

std::wstring taken_wide(LPWSTR text) {
  std::wstring wide = text ? text : L"";
  CoTaskMemFree(text);
  return wide;
}

void refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

bool WebView2Shell::page_is_shown() {
  if (!view_) return false;
  LPWSTR source = nullptr;
  if (FAILED(view_->get_Source(&source))) return false;
  return is_page_uri(taken_wide(source).c_str());
}

void WebView2Shell::post_json(const json& message) {
  // Never to another document: the view does not leave the page, and this holds even if that
  // ever changed.
  if (!page_is_shown()) return;
  // Text that is not valid UTF-8 is replaced rather than failing the message.
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  view_->PostWebMessageAsJson(platform::to_wide(text).c_str());
}

void WebView2Shell::answer(const json& id, const Result<json>& result) {
  if (result) {
    post_json(json{{"id", id}, {"value", *result}});
  } else {
    post_json(json{{"id", id}, {"error", result.error()}});
  }
}

HRESULT WebView2Shell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source_text = nullptr;
  args->get_Source(&source_text);
  const std::wstring source = taken_wide(source_text);
  if (!is_page_uri(source.c_str()) || !page_is_shown()) {
    refuse("refused a bridge call from " + platform::to_utf8(source));
    return S_OK;
  }
  LPWSTR json_text = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json_text))) {
    refuse("refused a bridge call: the message cannot be read");
    return S_OK;
  }
  const json message = json::parse(platform::to_utf8(taken_wide(json_text)), nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number() ||
      !message.contains("call")) {
    refuse("refused a bridge call: the message is not a call of the page's bridge");
    return S_OK;
  }
  const json id = message["id"];
  auto call = decode_bridge_message(message["call"].dump(), builder_.run_key());
  if (!call) {
    refuse(call.error());
    return S_OK;
  }

  if (is_window_op_name(call->name)) {
    auto op = granted_window_op(call->name);
    if (!op) {
      answer(id, fail(op.error()));
      return S_OK;
    }
    // Close answers first: once the window is gone nothing can answer.
    if (*op == WindowOp::close) {
      answer(id, json(nullptr));
      PostMessageW(window_, WM_CLOSE, 0, 0);
      return S_OK;
    }
    answer(id, run_window_op(*op));
    return S_OK;
  }
  if (auto op = shell_op(call->name)) {
    run_shell_op(*op, call->name, id);
    return S_OK;
  }

  // A close is under way: calls that arrive now are not started.
  if (close_pending_) return S_OK;
  submit_command(std::move(*call), id);
  return S_OK;
}

void WebView2Shell::submit_command(commands::CommandCall call, const json& id) {
  std::string name = call.name;
  const std::uint64_t load = loads_.current();
  loads_.command_submitted();
  queue_->submit(std::move(call), [this, id, load, name = std::move(name)](
                                      std::optional<commands::CommandReply> result) {
    loads_.command_answered();
    // A document that replaced the caller numbers its calls afresh: this id may be one of its.
    if (load == loads_.current()) {
      answer(id, result ? *result : fail(commands::command_not_found_text(name)));
    }
    close_if_pending();
  });
}

void WebView2Shell::run_shell_op(ShellOp op, const std::string& name, const json& id) {
  switch (op) {
    case ShellOp::pause_install:
      // Read by the running install between buffers; the next command clears it.
      stop_requested_ = true;
      answer(id, json(nullptr));
      return;
    case ShellOp::next_page_events:
      // Events are pushed to the bridge here; there is nothing to wait for.
      answer(id, fail(commands::command_not_found_text(name)));
      return;
  }
}

void WebView2Shell::post_page_event(std::string_view name, std::string_view detail_json) {
  post_to_loop([this, name = std::string(name), detail = std::string(detail_json)] {
    // Only for the document whose command is running: an earlier one's install is not shown
    // on a reloaded page.
    if (!loads_.event_is_current()) return;
    json parsed = json::parse(detail, nullptr, false);
    if (!parsed.is_object()) return;
    post_json(json{{"event", name}, {"detail", std::move(parsed)}});
  });
}

}  // namespace tarnovek::shell::webview2
