// The web view's settings and event handlers, the bridge script and the first navigation.
#include <cstdio>
#include <memory>

#include "platform/wide_text_win.h"
#include "shell/page_bridge_script.h"
#include "shell/webview2/com_callback.h"
#include "shell/webview2/webview2_shell.h"

namespace tarnovek::shell::webview2 {
namespace {

std::string taken_text(LPWSTR text) {
  std::string utf8 = text ? platform::to_utf8(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

void apply_settings(ICoreWebView2* view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.GetAddressOf())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(TARNOVEK_TEST_BUILD ? TRUE : FALSE);
  // No browser around the page: no Reload, Print or Find from a menu or the keyboard (F5,
  // Ctrl+R, Ctrl+P, Ctrl+F), which would start the page afresh in the middle of a command or
  // show the browser's own windows. Editing keys (copy, paste) stay.
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  ComPtr<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                         reinterpret_cast<void**>(keys.GetAddressOf())))) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  ComPtr<ICoreWebView2Settings5> pinch;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5,
                                         reinterpret_cast<void**>(pinch.GetAddressOf())))) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
  // The page's -webkit-app-region: drag areas act as the window's caption.
  ComPtr<ICoreWebView2Settings9> regions;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings9,
                                         reinterpret_cast<void**>(regions.GetAddressOf())))) {
    regions->put_IsNonClientRegionSupportEnabled(TRUE);
  }
}

// The outcome of adding the bridge script, shared with its completion handler (which may run
// after the wait, when the start ended first).
struct ScriptAdding {
  bool done = false;
  HRESULT result = E_FAIL;
};

}  // namespace

Status WebView2Shell::set_up_view() {
  apply_settings(view_.Get());
  EventRegistrationToken token{};

  view_->add_WebResourceRequested(
      make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve_page(args);
          })
          .Get(),
      &token);
  const HRESULT filtered =
      view_->AddWebResourceRequestedFilter(kPageFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(filtered)) return fail("cannot serve the page: " + hresult_text(filtered));

  // The view never leaves the page: other addresses, frames and new windows are refused.
  view_->add_NavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (is_page_uri(uri)) {
              CoTaskMemFree(uri);
              return S_OK;
            }
            args->put_Cancel(TRUE);
            std::fprintf(stderr, "refused navigation to %s\n", taken_text(uri).c_str());
            return S_OK;
          })
          .Get(),
      &token);
  view_->add_FrameNavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            args->put_Cancel(TRUE);
            std::fprintf(stderr, "refused a frame of %s\n", taken_text(uri).c_str());
            return S_OK;
          })
          .Get(),
      &token);
  view_->add_NewWindowRequested(
      make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new window: the page's window.open answers null.
            args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  // Every new document of the page (the first load, a reload) is a new load: the answers and
  // events of the calls that an earlier document made are not for it.
  view_->add_ContentLoading(make_callback<ICoreWebView2ContentLoadingEventHandler>(
                                IID_ICoreWebView2ContentLoadingEventHandler,
                                [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                  loads_.page_loaded();
                                  return S_OK;
                                })
                                .Get(),
                            &token);
  view_->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_web_message(args);
          })
          .Get(),
      &token);

  // A pause request is for the install running when it was made: each command starts
  // without one, unless the window is closing (the close's pause must reach the command
  // that is starting).
  CommandHandler handler = [this, run = builder_.command_handler()](
                               const commands::CommandCall& call, AppHandle& app) {
    if (!closing_) stop_requested_ = false;
    return run(call, app);
  };
  queue_ = std::make_unique<CommandQueue>(
      std::move(handler), *this,
      [this](std::function<void()> task) { return post_to_loop(std::move(task)); });

  // Before the first navigation, so that the page's own script finds the bridge.
  if (auto added = add_bridge_script(); !added || start_ended_) return added;
  const HRESULT navigated = view_->Navigate(kPageUri);
  if (FAILED(navigated)) return fail("cannot load the page: " + hresult_text(navigated));
  return {};
}

Status WebView2Shell::add_bridge_script() {
  const std::wstring script =
      platform::to_wide(page_bridge_script(builder_.run_key(), BridgeChannel::webview2));
  auto adding = std::make_shared<ScriptAdding>();
  const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [adding](HRESULT result, LPCWSTR) {
            adding->result = result;
            adding->done = true;
            return S_OK;
          })
          .Get());
  if (FAILED(added)) return fail("cannot add the page bridge: " + hresult_text(added));
  // The runtime adds the script asynchronously: it runs in new documents only once this
  // handler has been called. A page loaded before would start without its bridge.
  if (!pump_until(adding->done)) return {};
  if (FAILED(adding->result)) {
    return fail("cannot add the page bridge: " + hresult_text(adding->result));
  }
  return {};
}

}  // namespace tarnovek::shell::webview2
