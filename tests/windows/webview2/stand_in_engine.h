// A stand-in for the WebView2 runtime: environment, controller, web view, settings and event
// arguments implemented on the SDK's own interfaces, put into the shell where it creates its
// environment. It records what the shell asks of it and lets a test raise the web view's
// events as the runtime would. As the runtime, it finishes its asynchronous work later, from
// the thread's message loop: the environment and the controller are made, the bridge script
// is added and a navigation starts and loads only once the loop runs.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "shell/webview2/web_engine.h"

namespace tarnovek::shell::webview2::testing {

using Microsoft::WRL::ComPtr;

struct SchemeSeen {
  std::wstring name;
  BOOL treat_as_secure = FALSE;
  BOOL has_authority = FALSE;
};

struct ResponseSeen {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

// What the stand-in saw, and the handlers the shell registered. Single-threaded: the shell
// calls it on its loop thread, which is the test's.
struct StandInState {
  // Answers of the engine itself.
  HRESULT version_result = S_OK;
  std::wstring version = L"144.0.3719.77";

  // Environment creation.
  std::wstring user_data_folder;
  std::wstring additional_arguments;
  std::wstring language;
  BOOL extensions_enabled = TRUE;
  std::vector<SchemeSeen> schemes;
  HWND controller_parent = nullptr;
  // Called when the shell asks for the controller (a test may close the window here).
  std::function<void()> on_controller_requested;
  // The controller is never made: a runtime that has not answered yet.
  bool controller_held = false;

  // The view, in call order: "filter <uri>", "script", "script added" (its completion
  // handler called), "navigate <uri>", "loaded <uri>" (the navigation's ContentLoading).
  std::vector<std::wstring> view_calls;
  std::wstring bridge_script;
  // The outcome that the script's completion handler is given.
  HRESULT script_result = S_OK;
  std::map<std::string, BOOL> settings;
  std::wstring source = L"app://localhost/index.html";
  // Every PostWebMessageAsJson, as UTF-8.
  std::vector<std::string> posted;

  // The controller.
  BOOL controller_visible = FALSE;
  std::vector<BOOL> visibility_changes;
  RECT bounds{};
  bool controller_closed = false;
  std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;

  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> on_frame_navigation;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  ComPtr<ICoreWebView2ContentLoadingEventHandler> on_content_loading;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2> view;
};

WebEngine stand_in_engine(std::shared_ptr<StandInState> state);

// Forgets the stand-in's work not yet done by the loop (between tests in one process).
void drop_later_work();

// The runtime's events, raised on the calling thread.
// A request for `uri` from the page; the shell's answer, or status 0 when it gave none.
ResponseSeen request(StandInState& state, const std::wstring& uri);
// A navigation (of the view or of a frame) to `uri`; true when the shell cancelled it.
bool navigate(StandInState& state, const std::wstring& uri, bool frame = false);
// A reload of the page (F5, location.reload()): NavigationStarting and, unless the shell
// cancels it, the new document's ContentLoading. True when the new document started.
bool reload(StandInState& state);
// window.open of `uri`; true when the shell handled it (no window).
bool open_window(StandInState& state, const std::wstring& uri);
// A web message with this source and this JSON text (WebView2 serialises what the page
// posts; a test may pass any text).
void post_from_page(StandInState& state, const std::wstring& source, const std::string& json);

}  // namespace tarnovek::shell::webview2::testing
