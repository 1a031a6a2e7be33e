/*
 * Plays the WebView2 runtime inside the test process. COM objects built on stub classes write what
 * the shell asks of them into a StandInState, and free functions raise the view's events as a page
 * or the browser would. The engine hands out an environment, the environment a controller, and the
 * controller creates the view, whose registered handlers are kept in the state until an event is
 * raised. Completion handlers wait in a queue that the thread's message loop works off, so a test
 * must pump messages before they run. The COM objects hold the state by plain reference, so it has
 * to outlive them.
 */
#include "stand_in_engine.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>

#include "platform/wide_text_win.h"
#include "webview2_stubs.h"

// COM objects end through Release in their own final class, never by a delete through an
// interface pointer; the SDK's interfaces have no virtual destructor by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tarnovek::shell::webview2::testing {

// The view's events of a navigation to `uri`: NavigationStarting, then, unless cancelled, the
// new document's ContentLoading. True when the document started.
bool start_document(StandInState& state, const std::wstring& uri);

namespace {

// COM callers free a returned string with CoTaskMemFree, so it must come from CoTaskMemAlloc. The
// size includes the closing zero: "ab" needs three wchar_t, 6 bytes on Windows.
LPWSTR task_text(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// Takes over a string returned by a COM getter: copies it, then frees it. Null becomes an empty
// string, and CoTaskMemFree accepts null.
std::wstring taken(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

// Work the stand-in finishes later, as the runtime finishes its asynchronous calls: run by the
// thread's message loop, one message of a message-only window for each piece.
constexpr UINT kLaterWorkMessage = WM_APP + 40;

// Shared by later, the window procedure and drop_later_work without a lock, so all of them have to
// run on one thread.
std::deque<std::function<void()>>& later_work() {
  static std::deque<std::function<void()>> work;
  return work;
}

LRESULT CALLBACK later_work_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kLaterWorkMessage) return DefWindowProcW(window, message, wparam, lparam);
  auto& work = later_work();
  // Messages posted before drop_later_work still arrive, with no work left behind them.
  if (work.empty()) return 0;
  // Moved out of the queue before it runs, because the work may itself call later or
  // drop_later_work and so change the queue.
  std::function<void()> next = std::move(work.front());
  work.pop_front();
  next();
  return 0;
}

// Created on the first call and kept. Windows delivers a window's messages to the thread that
// created it, so the thread that first calls later is the one whose loop runs the work.
HWND later_work_window() {
  static HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = later_work_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"StandInEngineLaterWork";
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, nullptr);
  }();
  return window;
}

// Adds one entry and one message, and each message runs the entry at the front, so pieces run in
// the order they were handed in.
void later(std::function<void()> work) {
  later_work().push_back(std::move(work));
  PostMessageW(later_work_window(), kLaterWorkMessage, 0, 0);
}

// Reference counting and QueryInterface for a stub and the interfaces of its chain.
template <class Stub>
class ComObject : public Stub {
 public:
  explicit ComObject(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown is answered for each object; the other ids come from the final class. One and the
    // same Stub pointer is returned for all of them, so the list may name only interfaces on the
    // stub's single line of inheritance.
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID& own : iids_) known = known || IsEqualIID(iid, own);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Stub*>(this);
    // The pointer handed out carries its own reference, which the caller releases.
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete. The virtual
    // destructor makes the delete reach the final class.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one, the reference of whoever created the object.
  std::atomic<ULONG> refs_{1};
  std::vector<IID> iids_;
};

template <class Object, class... Args>
ComPtr<Object> make(Args&&... args) {
  ComPtr<Object> object;
  // Attach takes over the reference the object is born with. An ordinary assignment would add a
  // second one, and the object would never be freed.
  object.Attach(new Object(std::forward<Args>(args)...));
  return object;
}

// Holds no values of its own: each setter writes to the state under a readable name, so a test can
// look settings up after this object is gone. Setting the same name again replaces the earlier
// value.
class Settings final : public ComObject<ICoreWebView2Settings9_Stub> {
 public:
  explicit Settings(StandInState& state)
      : ComObject(
            {IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
             IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6,
             IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8, IID_ICoreWebView2Settings9}),
        state_(state) {}
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override {
    return set("scripts", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    return set("web messages", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    return set("zoom", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
    return set("status bar", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    return set("developer tools", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override {
    return set("pinch zoom", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) override {
    return set("non-client regions", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return set("context menus", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return set("browser keys", value);
  }

 private:
  HRESULT set(const char* name, BOOL value) {
    state_.settings[name] = value;
    return S_OK;
  }
  StandInState& state_;
};

class View final : public ComObject<ICoreWebView2_Stub> {
 public:
  explicit View(StandInState& state) : ComObject({IID_ICoreWebView2}), state_(state) {}

  // A new object on each call; Detach passes its single reference to the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = make<Settings>(state_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = task_text(state_.source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // view_calls keeps calls of different kinds in one list, so a test can check their order, for
    // example that the filter came before the navigation.
    state_.view_calls.push_back(std::wstring(L"navigate ") + uri);
    // Returns before any event is raised, so the address is copied and the view holds a reference
    // to itself until the work has run.
    later([self = ComPtr<View>(this), uri = std::wstring(uri)] {
      start_document(self->state_, uri);
    });
    return S_OK;
  }
  // In place for new documents only once the completion handler has been called, later.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    // Logged twice, as "script" now and as "script added" on completion. A "navigate" entry
    // between the two shows a caller that did not wait for the handler.
    state_.view_calls.push_back(L"script");
    state_.bridge_script = script;
    later([self = ComPtr<View>(this),
           done = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(done)] {
      self->state_.view_calls.push_back(L"script added");
      // The result comes from the state, so a test can have the registration report a failure.
      done->Invoke(self->state_.script_result, L"1");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Any narrower context is refused and leaves no entry in view_calls.
    if (context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) return E_INVALIDARG;
    state_.view_calls.push_back(std::wstring(L"filter ") + uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    state_.posted.push_back(platform::to_utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return keep(state_.on_resource, handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    return keep(state_.on_navigation, handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                              EventRegistrationToken* token) override {
    return keep(state_.on_frame_navigation, handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return keep(state_.on_new_window, handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return keep(state_.on_message, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return keep(state_.on_content_loading, handler, token);
  }

 private:
  // One slot per event: a second registration replaces the first handler. The ComPtr holds a
  // reference, so the handler lives on after the caller releases its own. Tokens count up from 1
  // across the events of a view.
  template <class Handler>
  HRESULT keep(ComPtr<Handler>& slot, Handler* handler, EventRegistrationToken* token) {
    slot = handler;
    token->value = ++last_token_;
    return S_OK;
  }
  StandInState& state_;
  std::int64_t last_token_ = 0;
};

class Controller final : public ComObject<ICoreWebView2Controller_Stub> {
 public:
  explicit Controller(StandInState& state)
      : ComObject({IID_ICoreWebView2Controller}), state_(state) {
    // The view is in the state as soon as the controller is built, which is before the completion
    // handler gets the controller. Building another controller replaces it.
    state_.view = make<View>(state_);
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = state_.controller_visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    state_.controller_visible = visible;
    // The full history is kept beside the latest value, so a test can see a hide followed by a
    // show.
    state_.visibility_changes.push_back(visible);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    state_.bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    state_.focus_moves.push_back(reason);
    return S_OK;
  }
  // The state keeps its reference to the view, so the caller is given one of its own.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = state_.view.Get();
    (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing is only noted. The view and its handlers stay in the state, so events can still be
    // raised afterwards.
    state_.controller_closed = true;
    return S_OK;
  }

 private:
  StandInState& state_;
};

// Keeps the answer as plain data with the body already read, so request can hand it to a test
// without going through COM getters.
class Response final : public ComObject<ICoreWebView2WebResourceResponse_Stub> {
 public:
  explicit Response(ResponseSeen answer)
      : ComObject({IID_ICoreWebView2WebResourceResponse}), seen(std::move(answer)) {}
  ResponseSeen seen;
};

class Environment final : public ComObject<ICoreWebView2Environment_Stub> {
 public:
  explicit Environment(StandInState& state)
      : ComObject({IID_ICoreWebView2Environment}), state_(state) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    state_.controller_parent = parent;
    // Called before controller_held is read, so the hook can still set it. While it is set, no
    // controller is built and the completion handler is not called.
    if (state_.on_controller_requested) state_.on_controller_requested();
    if (state_.controller_held) return S_OK;
    // The controller is made here, while the capture is set up; only the call of the handler waits
    // for the message loop.
    later([controller = make<Controller>(state_),
           done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(done)] {
      done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    ResponseSeen seen{status, reason, headers, {}};
    // A null stream is an answer without a body.
    if (content != nullptr) {
      char buffer[4096];
      ULONG read = 0;
      // A read may succeed with fewer bytes than asked for, so the end is a read of zero bytes,
      // not a short one. If the stream fills each read, a body of 10000 bytes arrives as 4096,
      // 4096 and 1808.
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
        seen.body.append(buffer, read);
      }
    }
    *response = make<Response>(std::move(seen)).Detach();
    return S_OK;
  }

 private:
  StandInState& state_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest_Stub> {
 public:
  explicit Request(std::wstring uri)
      : ComObject({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_text(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Built for one raised event. The request object is made up front, so repeated calls of
// get_Request return the same one.
class ResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs_Stub> {
 public:
  explicit ResourceArgs(std::wstring uri)
      : ComObject({IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.Get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = response;
    return S_OK;
  }
  // Stays null when the handler puts no response, which request reports as an empty ResponseSeen.
  ComPtr<ICoreWebView2WebResourceResponse> response_;

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
};

class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs_Stub> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : ComObject({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  // A handler that never calls put_Cancel lets the navigation go on.
  BOOL cancelled = FALSE;

 private:
  std::wstring uri_;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs_Stub> {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : ComObject({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  // Set by the handler during the event; open_window returns it once the handler is done.
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
};

// Reports a normal document, never an error page, under the number start_document gives it.
class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs_Stub> {
 public:
  explicit ContentLoadingArgs(UINT64 navigation)
      : ComObject({IID_ICoreWebView2ContentLoadingEventArgs}), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    *error_page = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation) override {
    *navigation = navigation_;
    return S_OK;
  }

 private:
  UINT64 navigation_;
};

// The source is whatever the test passes in and is not compared with the state's own, so a message
// can be made to come from any address.
class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs_Stub> {
 public:
  MessageArgs(std::wstring source, std::wstring json)
      : ComObject({IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = task_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = task_text(json_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

// The SDK's options as the runtime reads them: through their interfaces.
void read_options(StandInState& state, ICoreWebView2EnvironmentOptions* options) {
  // One pointer serves all the string getters: taken frees each string before the next getter
  // overwrites it.
  LPWSTR text = nullptr;
  options->get_AdditionalBrowserArguments(&text);
  state.additional_arguments = taken(text);
  options->get_Language(&text);
  state.language = taken(text);
  ComPtr<ICoreWebView2EnvironmentOptions6> extensions;
  // The later options sit on separate interfaces and have to be asked for. Without this one,
  // extensions_enabled keeps the value it had.
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6,
                                        reinterpret_cast<void**>(extensions.GetAddressOf())))) {
    extensions->get_AreBrowserExtensionsEnabled(&state.extensions_enabled);
  }
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  // Without this interface there are no schemes to list, and state.schemes is left as it was.
  if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                     reinterpret_cast<void**>(schemes.GetAddressOf())))) {
    return;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  schemes->GetCustomSchemeRegistrations(&count, &list);
  for (UINT32 i = 0; i < count; ++i) {
    SchemeSeen seen;
    list[i]->get_SchemeName(&text);
    seen.name = taken(text);
    list[i]->get_TreatAsSecure(&seen.treat_as_secure);
    list[i]->get_HasAuthorityComponent(&seen.has_authority);
    state.schemes.push_back(seen);
    // The caller owns both the array and a reference to each entry, so the entries are released
    // one by one before the array is freed.
    list[i]->Release();
  }
  CoTaskMemFree(list);
}

}  // namespace

// Both functions share ownership of the state and read it when they are called, so a test can
// change the version or its result after building the engine.
WebEngine stand_in_engine(std::shared_ptr<StandInState> state) {
  return WebEngine{
      .available_version =
          [state](std::wstring& version) {
            version = state->version;
            return state->version_result;
          },
      .create_environment =
          [state](const wchar_t* folder, ICoreWebView2EnvironmentOptions* options,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
            // A null folder is recorded as an empty string; null options leave the option fields
            // untouched.
            state->user_data_folder = folder ? folder : L"";
            if (options) read_options(*state, options);
            state->environment = make<Environment>(*state);
            // The captured state keeps the environment alive until the handler has been called.
            later([state, done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                              done)] { done->Invoke(S_OK, state->environment.Get()); });
            return S_OK;
          },
  };
}

// Frees waiting work unrun, along with the handlers and objects it holds. The queue is static and
// would otherwise carry over into the next test. Messages already posted remain: with two pieces
// dropped and one added, the first of three messages runs the new piece and the other two find
// nothing.
void drop_later_work() {
  later_work().clear();
}

// A cancelled navigation leaves no "loaded" entry and uses up no number. The numbers are shared by
// all states in the process, so a test should compare them with each other and not expect the
// first to be 1.
bool start_document(StandInState& state, const std::wstring& uri) {
  static UINT64 last_navigation = 0;
  if (navigate(state, uri)) return false;
  state.view_calls.push_back(L"loaded " + uri);
  if (state.on_content_loading) {
    auto args = make<ContentLoadingArgs>(++last_navigation);
    state.on_content_loading->Invoke(state.view.Get(), args.Get());
  }
  return true;
}

// Loads the address get_Source reports. Navigating does not update it here, so the test has to set
// state.source itself.
bool reload(StandInState& state) {
  return start_document(state, state.source);
}

// The handler must be registered, and must put its response before Invoke returns, as there is no
// waiting for a late one.
ResponseSeen request(StandInState& state, const std::wstring& uri) {
  auto args = make<ResourceArgs>(uri);
  state.on_resource->Invoke(state.view.Get(), args.Get());
  if (!args->response_) return {};
  // The cast holds for responses made by Environment::CreateWebResourceResponse, which builds this
  // class.
  return static_cast<Response*>(args->response_.Get())->seen;
}

// True means the handler cancelled, the opposite sense of start_document. The frame flag picks
// which of the two registered handlers is asked.
bool navigate(StandInState& state, const std::wstring& uri, bool frame) {
  auto args = make<NavigationArgs>(uri);
  (frame ? state.on_frame_navigation : state.on_navigation)->Invoke(state.view.Get(), args.Get());
  return args->cancelled != FALSE;
}

// True means the handler dealt with the request itself, which tells WebView2 not to open a window
// of its own.
bool open_window(StandInState& state, const std::wstring& uri) {
  auto args = make<NewWindowArgs>(uri);
  state.on_new_window->Invoke(state.view.Get(), args.Get());
  return args->handled != FALSE;
}

// Calls the handler directly, not through the later queue, so its immediate effects can be checked
// as soon as this returns.
void post_from_page(StandInState& state, const std::wstring& source, const std::string& json) {
  auto args = make<MessageArgs>(source, platform::to_wide(json));
  state.on_message->Invoke(state.view.Get(), args.Get());
}

}  // namespace tarnovek::shell::webview2::testing
