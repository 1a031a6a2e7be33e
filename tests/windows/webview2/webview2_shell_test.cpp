// The WebView2 shell on a stand-in engine, under Wine: the real window and message loop, the
// real command worker and command table, and the SDK's interfaces implemented by the test.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

#include "bridge_cases.h"
#include "commands/command_table.h"
#include "platform/thread.h"
#include "platform/wide_text_win.h"
#include "shell/embedded_page.h"
#include "shell/start_sequence.h"
#include "shell/webview2/web_engine.h"
#include "stand_in_engine.h"

namespace tarnovek::shell::webview2::testing {
namespace {

using commands::CommandCall;
using commands::CommandReply;
using nlohmann::json;

// Tests use this one spelling as the source of the messages they post and, after "loaded " or
// "navigate ", as the tail of a recorded call. It must stay identical to what the shell navigates
// to.
constexpr const wchar_t* kPage = L"app://localhost/index.html";

// Runs the loop's messages until `done` holds (false when it never does).
bool pump_until(const std::function<bool()>& done) {
  // GetTickCount64 counts milliseconds, so a condition that never comes true fails its test after
  // about 30 seconds instead of hanging the run.
  const ULONGLONG give_up = GetTickCount64() + 30000;
  MSG message;
  // The condition is looked at before any message is dispatched, so one that already holds returns
  // without running the loop at all.
  while (!done()) {
    if (GetTickCount64() > give_up) return false;
    // The whole queue is drained before `done` is asked again, so more may have happened than the
    // caller waited for. A WM_QUIT would be taken out here too and lost, which is why tests of the
    // loop's end call shell_->run() instead.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Flags such as held_ are set on the worker without posting a message, so the wait also ends
    // after 5 ms to look at the condition again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

bool has_call(const StandInState& state, const std::wstring& call) {
  return std::find(state.view_calls.begin(), state.view_calls.end(), call) !=
         state.view_calls.end();
}

// Each test gets a complete shell on its own StandInState. The test thread plays the page through
// send() and runs the loop through answer() or run(), while handle() runs on the shell's worker.
// The two sides meet only in `posted` and the atomic flags.
class WebView2ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = ShellBuilder::with_defaults();
    ASSERT_TRUE(builder.has_value()) << builder.error();
    // The key has to be read before the builder is moved into the shell; send() puts it in every
    // call.
    key_ = builder->run_key();
    // The handler keeps a pointer to the fixture, so the shell must be destroyed while the fixture
    // still exists. TearDown sees to that.
    builder->register_command_handler(
        [this](const CommandCall& call, host::AppHandle& app) { return handle(call, app); });
    auto shell =
        build_webview2_shell(std::move(*builder), generate_app_context(), stand_in_engine(state_));
    ASSERT_TRUE(shell.has_value()) << shell.error();
    shell_ = std::move(*shell);
    // The handle comes from the parent window that the shell named when it asked for its
    // controller.
    window_ = state_->controller_parent;
    ASSERT_NE(window_, nullptr);
    // Taken before the loop is pumped below, so it counts only the focus moves made while the
    // shell was being built.
    focus_moves_when_built_ = state_->focus_moves.size();
    // The page's document exists before it can call.
    ASSERT_TRUE(pump_until([&] { return has_call(*state_, std::wstring(L"loaded ") + kPage); }));
  }

  void TearDown() override {
    // test_hold_then_progress ignores stop requests and leaves its loop only on this flag. It is
    // set before the shell goes, so that a test that failed early leaves no command waiting.
    release_ = true;
    shell_.reset();
    // Must follow the reset, so that nothing queued up to the shell's end can run in the next
    // test's loop.
    drop_later_work();
  }

  // The commands of the launcher, and a few of the test's own that hold the worker.
  std::optional<CommandReply> handle(const CommandCall& call, host::AppHandle& app) {
    // Counted before the name is looked at, so a test can show that a refused message never got as
    // far as the handler.
    ++commands_run_;
    if (call.name == "test_hold") {
      // Tells the test thread that the worker is now occupied. Tests wait for it before they send
      // calls meant to queue behind this one.
      held_ = true;
      while (!app.stop_requested() && !release_) Sleep(2);
      held_ = false;
      // Asked again after the loop, so a stop request wins over a release: with both set the
      // answer is the error "install paused", not "released".
      if (app.stop_requested()) return CommandReply(fail("install paused"));
      return CommandReply(json("released"));
    }
    if (call.name == "test_hold_then_progress") {
      // Unlike test_hold, this loop does not look at stop_requested, so the command lasts until
      // the test itself releases it.
      held_ = true;
      while (!release_) Sleep(2);
      held_ = false;
      // Posted before the reply, so the event goes ahead of the answer. Its 1 of 10 differs from
      // the 5 of 10 of test_progress, which lets a test tell whose event arrived.
      app.post_page_event("install-progress", R"({"received":1,"total":10})");
      return CommandReply(json("released"));
    }
    // Reports what a newly started command sees, which shows whether an earlier pause is still in
    // force.
    if (call.name == "test_stop_requested") return CommandReply(json(app.stop_requested()));
    if (call.name == "test_progress") {
      app.post_page_event("install-progress", R"({"received":5,"total":10})");
      return CommandReply(json(nullptr));
    }
    if (call.name == "test_exit_7") {
      // The command still returns its reply after asking for the exit; the exit test relies on
      // that reply being posted before the loop ends.
      app.request_exit(7);
      return CommandReply(json(nullptr));
    }
    return commands::handle_command(call, app);
  }

  // Posts a call as the page's bridge does; its message id.
  int send(const std::string& name, const json& args = json::object()) {
    // The first id is 1. The reload test sets last_id_ back to 0 to make a new document repeat the
    // ids of the old one.
    const int id = ++last_id_;
    // Nothing here waits for the answer, so a test can have several calls in flight and collect
    // them later with answer().
    post_from_page(
        *state_, kPage,
        json{{"id", id}, {"call", {{"key", key_}, {"name", name}, {"args", args}}}}.dump());
    return id;
  }

  // Returns the first message with this id and passes over page events, which carry no id. Where
  // ids repeat after a reload, an older answer would therefore be found first.
  std::optional<json> posted_answer(int id) const {
    for (const std::string& text : state_->posted) {
      json message = json::parse(text);
      if (message.contains("id") && message["id"] == id) return message;
    }
    return std::nullopt;
  }

  // The answer to call `id` as the bridge hands it to the page: {"ok": v} or {"err": text}.
  json answer(int id) {
    // After a timeout the message is an empty object and the result reads {"ok": null}, the same
    // as a command that returned null. The failed expectation here is what tells them apart.
    EXPECT_TRUE(pump_until([&] { return posted_answer(id).has_value(); })) << "no answer to " << id;
    json message = posted_answer(id).value_or(json::object());
    if (message.contains("error")) return json{{"err", message["error"]}};
    return json{{"ok", message.value("value", json())}};
  }

  // Commands run in the order sent, so a finished round trip also shows that the commands sent
  // before it are done. Several tests use a harmless call for just that.
  json call(const std::string& name, const json& args = json::object()) {
    return answer(send(name, args));
  }

  std::shared_ptr<StandInState> state_ = std::make_shared<StandInState>();
  std::unique_ptr<WindowShell> shell_;
  HWND window_ = nullptr;
  std::string key_;
  std::size_t focus_moves_when_built_ = 0;
  int last_id_ = 0;
  // Written on the worker and read on the test thread, hence atomic, like the two flags below.
  std::atomic<int> commands_run_{0};
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
};

TEST_F(WebView2ShellTest, FramelessCentredWindowOfTheConfiguredSize) {
  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_STREQ(title, L"TARNOVEK Launcher");
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  // Both masks must be clear entirely. WS_CAPTION includes the WS_BORDER bit, so a thin border
  // would fail this too.
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_EQ(style & (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_NE(SendMessageW(window_, WM_GETICON, ICON_BIG, 0), 0);

  RECT client{}, frame{}, work{};
  GetClientRect(window_, &client);
  GetWindowRect(window_, &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // These are the sizes at a scale of 1.0; the DPI test below uses 1500 by 930 for a scale of 1.5.
  EXPECT_EQ(client.right - client.left, 1000);
  EXPECT_EQ(client.bottom - client.top, 620);
  // Equal gaps on opposite sides mean centred: in a work area 1920 wide, a frame of 1000 leaves
  // 460 on the left and on the right.
  EXPECT_EQ(frame.left - work.left, work.right - frame.right);
  EXPECT_EQ(frame.top - work.top, work.bottom - frame.bottom);
  // The web view fills the client area and is shown.
  EXPECT_EQ(state_->bounds.right - state_->bounds.left, 1000);
  EXPECT_EQ(state_->bounds.bottom - state_->bounds.top, 620);
  EXPECT_TRUE(state_->controller_visible);
}

TEST_F(WebView2ShellTest, EnvironmentSettingsAndBridgeBeforeTheFirstNavigation) {
  PWSTR base = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)));
  EXPECT_EQ(state_->user_data_folder, std::wstring(base) + L"\\com.tarnovek.launcher");
  // The caller owns the string from SHGetKnownFolderPath, so it is freed once the comparison has
  // copied it.
  CoTaskMemFree(base);
  EXPECT_EQ(state_->additional_arguments, L"");
  EXPECT_EQ(state_->language, L"");
  // StandInState starts this at TRUE, so the check passes only if the shell turned extensions off
  // itself.
  EXPECT_FALSE(state_->extensions_enabled);
  ASSERT_EQ(state_->schemes.size(), 1u);
  EXPECT_EQ(state_->schemes[0].name, L"app");
  EXPECT_TRUE(state_->schemes[0].treat_as_secure);
  EXPECT_TRUE(state_->schemes[0].has_authority);

  // No browser around the page: no reload, print or find from the keys or a menu.
  const std::map<std::string, BOOL> settings{{"scripts", TRUE},
                                             {"web messages", TRUE},
                                             {"zoom", FALSE},
                                             {"pinch zoom", FALSE},
                                             {"status bar", FALSE},
                                             {"developer tools", FALSE},
                                             {"non-client regions", TRUE},
                                             {"context menus", FALSE},
                                             {"browser keys", FALSE}};
  // The maps are compared whole, so a setting the shell newly touches, or stops touching, fails
  // here until the table is changed with it.
  EXPECT_EQ(state_->settings, settings);

  // The page is filtered to the shell, and the bridge is in place (its completion handler has
  // run) before the first navigation.
  const std::vector<std::wstring> calls{L"filter app://localhost/*", L"script", L"script added",
                                        L"navigate app://localhost/index.html",
                                        L"loaded app://localhost/index.html"};
  EXPECT_EQ(state_->view_calls, calls);
  const std::string script = platform::to_utf8(state_->bridge_script);
  // Calls are accepted only with this run's key, so the script has to carry it into the page.
  EXPECT_NE(script.find(key_), std::string::npos);
  EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos);
  EXPECT_EQ(script.find("window.webkit"), std::string::npos);
}

TEST_F(WebView2ShellTest, ServesThePageAtItsAddressOnly) {
  ResponseSeen page = request(*state_, kPage);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers, L"Content-Type: text/html");
  auto html = decompress_brotli(embedded_page_brotli());
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(page.body, *html);
  // Decompressed on every request.
  EXPECT_EQ(request(*state_, kPage).body, *html);
  // The address is matched as a whole and by case: a query, the bare root or a capital letter is
  // enough to miss the page.
  for (const wchar_t* other : {L"app://localhost/other.html", L"app://localhost/",
                               L"app://localhost/index.html?x=1", L"app://localhost/Index.html"}) {
    SCOPED_TRACE(platform::to_utf8(other));
    ResponseSeen missing = request(*state_, other);
    // A 404 is an answer the shell gave. Had it left the request alone, the status would be 0.
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
  }
}

TEST_F(WebView2ShellTest, NavigationElsewhereFramesAndNewWindowsAreRefused) {
  // navigate() returns true for a cancelled navigation, so false here means allowed. A fragment
  // stays within the same document and is allowed as well.
  EXPECT_FALSE(navigate(*state_, kPage));
  EXPECT_FALSE(navigate(*state_, L"app://localhost/index.html#top"));
  for (const wchar_t* away :
       {L"http://127.0.0.1:9/away", L"https://example.invalid/", L"app://localhost/other.html",
        L"about:blank", L"file:///C:/windows/win.ini"}) {
    SCOPED_TRACE(platform::to_utf8(away));
    EXPECT_TRUE(navigate(*state_, away));
  }
  EXPECT_TRUE(navigate(*state_, L"http://127.0.0.1:9/frame", true));
  // The page's own address is refused too when a frame asks for it, so a frame cannot hold a
  // second copy of the page.
  EXPECT_TRUE(navigate(*state_, kPage, true));
  EXPECT_TRUE(open_window(*state_, L"http://127.0.0.1:9/popup"));
}

TEST_F(WebView2ShellTest, CommandsRunAndAnswerInOrderWithSeveralInFlight) {
  // Just enough of an AppHandle to call the command table directly on the test thread.
  // default_game_dir should need neither method, and exit_now would abort the test run.
  struct NoApp final : host::AppHandle {
    bool request_exit(int) override { return false; }
    [[noreturn]] void exit_now(int) override { std::abort(); }
  } no_app;
  // The folder depends on the machine, so the expected value is taken from the command itself
  // rather than written out.
  const std::string game_dir =
      commands::handle_command({"default_game_dir", json::object()}, no_app)
          ->value()
          .get<std::string>();
  const int held = send("test_hold");
  // Without this wait the three calls below could be sent before the worker is known to be busy.
  ASSERT_TRUE(pump_until([&] { return held_.load(); }));
  const int first = send("default_game_dir");
  const int second = send("get_local_version", {{"gameDir", "C:\\nowhere"}});
  const int third = send("no_such_command");
  // Nothing behind the running command has an answer yet.
  EXPECT_FALSE(posted_answer(first).has_value());
  release_ = true;
  EXPECT_EQ(answer(held), (json{{"ok", "released"}}));
  EXPECT_EQ(answer(first), (json{{"ok", game_dir}}));
  EXPECT_EQ(answer(second), (json{{"ok", "0.0.0"}}));
  EXPECT_EQ(answer(third), (json{{"err", "Command no_such_command not found"}}));
  // Only answers are posted in this test. A page event has no id and would make the conversion to
  // int throw.
  std::vector<int> order;
  for (const std::string& text : state_->posted) order.push_back(json::parse(text)["id"]);
  EXPECT_EQ(order, (std::vector<int>{held, first, second, third}));
}

TEST_F(WebView2ShellTest, SharedBridgeCasesAnswerAsInTheLinuxWindow) {
  const json cases = json::parse(kBridgeCasesJson);
  for (const std::string name : cases["unknown_names"]) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name), (json{{"err", "Command " + name + " not found"}}));
  }
  // Each row holds a command name, its arguments and the exact error text expected.
  for (const json& row : cases["argument_errors"]) {
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(call(row[0], row[1]), (json{{"err", row[2]}}));
  }
  for (const std::string op : cases["refused_window_ops"]) {
    SCOPED_TRACE(op);
    const std::string name = "window:" + op;
    EXPECT_EQ(call(name, cases["refused_window_op_args"]),
              (json{{"err", "Command " + name + " not allowed by ACL"}}));
  }
  EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(WebView2ShellTest, MessagesFromElsewhereWithoutTheKeyOrNotCallsRunNothing) {
  const std::string exit_call = json{{"name", "exit_app"}, {"args", json::object()}}.dump();
  // Builds the envelope a real call has, a numeric id beside the call object. The rows below then
  // vary the source, the key or this shape.
  const auto wrapped = [](const json& call) { return json{{"id", 1}, {"call", call}}.dump(); };
  const std::pair<std::wstring, std::string> refused[] = {
      // Another source, with the right key.
      {L"http://127.0.0.1:9/", wrapped({{"key", key_}, {"name", "exit_app"}})},
      {L"app://localhost/other.html", wrapped({{"key", key_}, {"name", "exit_app"}})},
      // No key, a wrong one, a key of another type.
      {kPage, wrapped({{"name", "exit_app"}})},
      {kPage, wrapped({{"key", std::string(64, '0')}, {"name", "exit_app"}})},
      {kPage, wrapped({{"key", 12}, {"name", "exit_app"}})},
      // Not a call of the bridge, or not JSON at all.
      {kPage, json{{"key", key_}, {"name", "exit_app"}}.dump()},
      {kPage, json{{"id", "1"}, {"call", {{"key", key_}, {"name", "exit_app"}}}}.dump()},
      {kPage, "\"exit_app\""},
      {kPage, "not json"},
  };
  for (const auto& [source, text] : refused) {
    SCOPED_TRACE(text);
    post_from_page(*state_, source, text);
  }
  // A call sent afterwards is answered; nothing before it ran or was answered.
  EXPECT_EQ(call("test_stop_requested"), (json{{"ok", false}}));
  // Only the call just answered has run. The refused messages came before it, so any of them that
  // had been accepted would be in this count.
  EXPECT_EQ(commands_run_, 1);
  // Refused messages do not even get an error back; the single message is the answer to the call
  // above.
  EXPECT_EQ(state_->posted.size(), 1u);
  EXPECT_TRUE(IsWindow(window_));
  // A view that has left the page takes no calls either.
  state_->source = L"http://127.0.0.1:9/";
  post_from_page(*state_, kPage,
                 json{{"id", 9}, {"call", {{"key", key_}, {"name", "exit_app"}}}}.dump());
  // Put back before the next call, which would otherwise be refused as well and leave answer() to
  // time out.
  state_->source = kPage;
  EXPECT_EQ(call("test_stop_requested"), (json{{"ok", false}}));
  EXPECT_EQ(commands_run_, 2);
}

TEST_F(WebView2ShellTest, GrantedWindowOperationsAndAHiddenWindowKeepsItsViewVisible) {
  EXPECT_EQ(call("window:title"), (json{{"ok", "TARNOVEK Launcher"}}));
  EXPECT_EQ(call("window:is_decorated"), (json{{"ok", false}}));
  EXPECT_EQ(call("window:is_resizable"), (json{{"ok", false}}));
  EXPECT_EQ(call("window:inner_size"), (json{{"ok", {{"width", 1000}, {"height", 620}}}}));
  EXPECT_EQ(call("window:scale_factor"), (json{{"ok", 1.0}}));

  EXPECT_EQ(call("window:hide"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_EQ(call("window:is_visible"), (json{{"ok", false}}));
  // The page's timers keep running at full rate while the game runs.
  EXPECT_TRUE(state_->controller_visible);
  // The single TRUE dates from when the view was made. Hiding the window with the view would have
  // added a FALSE.
  EXPECT_EQ(state_->visibility_changes, std::vector<BOOL>{TRUE});
  EXPECT_EQ(call("test_stop_requested"), (json{{"ok", false}}));
  EXPECT_EQ(call("window:show"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(IsWindowVisible(window_));

  EXPECT_EQ(call("window:minimize"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(IsIconic(window_));
  EXPECT_EQ(call("window:is_minimized"), (json{{"ok", true}}));
  EXPECT_EQ(call("window:set_focus"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(IsIconic(window_));
  // Still one entry after hiding, showing, minimising and restoring: none of these touched the
  // view's visibility.
  EXPECT_EQ(state_->visibility_changes, std::vector<BOOL>{TRUE});
}

TEST_F(WebView2ShellTest, PageEventsReachThePageOnly) {
  EXPECT_EQ(call("test_progress"), (json{{"ok", nullptr}}));
  // call() returns once the answer is there, and the event was posted before the reply. Two
  // messages are expected, with the event at index 0.
  ASSERT_TRUE(pump_until([&] { return state_->posted.size() == 2; }));
  EXPECT_EQ(json::parse(state_->posted[0]),
            (json{{"event", "install-progress"}, {"detail", {{"received", 5}, {"total", 10}}}}));
  // Once the view shows anything else, events are dropped.
  state_->source = L"http://127.0.0.1:9/";
  send("test_progress");
  state_->source = kPage;
  const int next = send("test_stop_requested");
  answer(next);
  for (const std::string& text : state_->posted) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.find("install-progress") == std::string::npos || text == state_->posted[0]);
  }
  // The waiting call of the other shell has nothing to wait for here.
  EXPECT_EQ(call("page:next_events"), (json{{"err", "Command page:next_events not found"}}));
}

TEST_F(WebView2ShellTest, PauseIsHandledAtOnceWhileACommandRunsAndOnlyForIt) {
  const int held = send("test_hold");
  ASSERT_TRUE(pump_until([&] { return held_.load(); }));
  // The worker is still inside test_hold, so this could not be answered if it had to wait its turn
  // behind that command.
  EXPECT_EQ(call("install:pause"), (json{{"ok", nullptr}}));
  // release_ is never set in this test, so the pause is the only thing that can have ended the
  // command.
  EXPECT_EQ(answer(held), (json{{"err", "install paused"}}));
  // The next command starts without the request.
  EXPECT_EQ(call("test_stop_requested"), (json{{"ok", false}}));
}

TEST_F(WebView2ShellTest, ExitRequestEndsTheLoopWithItsCodeAfterTheAnswer) {
  const int id = send("test_exit_7");
  // run() is the shell's own loop. The call sent above is answered inside it, and the code given
  // to request_exit comes back as its result.
  EXPECT_EQ(shell_->run(), 7);
  EXPECT_TRUE(posted_answer(id).has_value());
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(state_->controller_closed);
}

TEST_F(WebView2ShellTest, ExitAppAndTheCloseOperationEndWithZero) {
  const int id = send("exit_app");
  EXPECT_EQ(shell_->run(), 0);
  EXPECT_EQ(posted_answer(id).value_or(json())["value"], json(nullptr));
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(WebView2ShellTest, CloseOperationAnswersThenEndsWithZero) {
  const int id = send("window:close");
  EXPECT_EQ(shell_->run(), 0);
  EXPECT_TRUE(posted_answer(id).has_value());
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(WebView2ShellTest, SystemCloseWhileACommandRunsPausesItAndEndsOnceItAnswered) {
  const int held = send("test_hold");
  ASSERT_TRUE(pump_until([&] { return held_.load(); }));
  const int waiting = send("test_stop_requested");
  // Posted rather than sent, so the close is handled inside run(), while the command still holds
  // the worker.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  // Nobody releases the command: only the close's pause can end it.
  EXPECT_EQ(shell_->run(), 0);
  EXPECT_EQ(posted_answer(held).value_or(json())["error"], "install paused");
  // The call behind it never started.
  EXPECT_FALSE(posted_answer(waiting).has_value());
  // Only test_hold was counted; the queued call was dropped with the close instead of being run
  // during it.
  EXPECT_EQ(commands_run_, 1);
  EXPECT_TRUE(state_->controller_closed);
}

TEST_F(WebView2ShellTest, AReloadedPageGetsNeitherTheOldPagesAnswersNorItsEvents) {
  const int old_call = send("test_hold_then_progress");
  ASSERT_TRUE(pump_until([&] { return held_.load(); }));
  ASSERT_TRUE(reload(*state_));
  // The old command is still held at this point, so whatever it posts would land after this index.
  const std::size_t posted_before_reload = state_->posted.size();
  // The new document numbers its calls from 1 again: its first call has the old one's id.
  last_id_ = 0;
  const int new_call = send("test_stop_requested");
  ASSERT_EQ(new_call, old_call);
  // Only now does the old command go on, posting its progress and its "released" reply with the
  // new document already in place.
  release_ = true;
  // Both calls have the same id and the old one finishes first. Had its answer leaked, this would
  // find it and read "released" instead of false.
  EXPECT_EQ(answer(new_call), (json{{"ok", false}}));
  EXPECT_EQ(commands_run_, 2);
  // The old command's progress and answer went nowhere; the new document's own do arrive.
  EXPECT_EQ(call("test_progress"), (json{{"ok", nullptr}}));
  std::vector<json> after_reload;
  for (std::size_t i = posted_before_reload; i < state_->posted.size(); ++i) {
    after_reload.push_back(json::parse(state_->posted[i]));
  }
  // The event must say 5, from the new document's test_progress; a leaked event of the old command
  // would say 1. The ids are 1 and 2, counted from the reset.
  const std::vector<json> expected{
      {{"id", new_call}, {"value", false}},
      {{"event", "install-progress"}, {"detail", {{"received", 5}, {"total", 10}}}},
      {{"id", new_call + 1}, {"value", nullptr}}};
  EXPECT_EQ(after_reload, expected);
}

TEST_F(WebView2ShellTest, FocusMovesIntoThePageOnceMadeAndWhenTheWindowIsFocused) {
  // The window took the focus before the web view existed.
  ASSERT_GE(focus_moves_when_built_, 1u);
  EXPECT_EQ(state_->focus_moves.front(), COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  const std::size_t before = state_->focus_moves.size();
  // SendMessage runs the window procedure before it returns, so the count can be checked without
  // pumping, and one focus message must give exactly one move.
  SendMessageW(window_, WM_SETFOCUS, 0, 0);
  ASSERT_EQ(state_->focus_moves.size(), before + 1);
  EXPECT_EQ(state_->focus_moves.back(), COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

TEST_F(WebView2ShellTest, PerMonitorDpiAwareAndTakesTheSuggestedFrameOnADpiChange) {
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window_)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // Moved to a monitor at 150 %: the system suggests the frame for the same logical size.
  RECT suggested{40, 30, 40 + 1500, 30 + 930};
  // 144 dpi over the standard 96 is 1.5, so 1000 by 620 becomes 1500 by 930. Passing a pointer to
  // a local works because the message is handled before the call returns.
  SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT frame{};
  GetWindowRect(window_, &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.top, suggested.top);
  EXPECT_EQ(frame.right, suggested.right);
  EXPECT_EQ(frame.bottom, suggested.bottom);
  EXPECT_EQ(state_->bounds.right - state_->bounds.left, 1500);
  EXPECT_EQ(state_->bounds.bottom - state_->bounds.top, 930);
}

// Starts on the stand-in engine as the launcher does (run_start_sequence), for the ways a
// start can end before the page is shown.
class WebView2ShellStart : public ::testing::Test {
 protected:
  void TearDown() override { drop_later_work(); }

  // Runs the real start sequence with only the engine replaced, and returns the exit code. state_
  // is read when the shell is built, so a test sets it up, or replaces it, before calling this.
  int start() {
    StartSteps steps{
        .make_builder = &ShellBuilder::with_defaults,
        .command_handler = &commands::handle_command,
        .generate_context = &generate_app_context,
        .run_on_thread = &platform::run_on_new_thread,
        .build_shell =
            [this](ShellBuilder builder, AppContext context) {
              return build_webview2_shell(std::move(builder), std::move(context),
                                          stand_in_engine(state_));
            },
        .note_fatal = {},
    };
    return run_start_sequence(steps);
  }

  std::shared_ptr<StandInState> state_ = std::make_shared<StandInState>();
};

TEST_F(WebView2ShellStart, AFailedBridgeScriptIsAStartFailureAndNoPageIsLoaded) {
  state_->script_result = E_FAIL;
  auto builder = ShellBuilder::with_defaults();
  ASSERT_TRUE(builder.has_value());
  auto shell =
      build_webview2_shell(std::move(*builder), generate_app_context(), stand_in_engine(state_));
  ASSERT_FALSE(shell.has_value());
  // 0x80004005 is E_FAIL, the result set above, so the error text carries the engine's own code.
  EXPECT_EQ(shell.error(), "cannot add the page bridge: error 0x80004005");
  EXPECT_FALSE(has_call(*state_, std::wstring(L"navigate ") + kPage));
  // state_ still holds the failing script result, so the full start sequence meets the same
  // failure and turns it into the exit code.
  EXPECT_EQ(start(), kFatalStartExitCode);
}

TEST_F(WebView2ShellStart, ACloseWhileTheWebViewIsMadeEndsQuietlyWithZero) {
  // Both ways only post a message, so the end arrives through the loop while the shell is still
  // waiting for its controller. The first reads state_ when it is called and so finds the window
  // of the current round.
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"the window is closed", [this] { PostMessageW(state_->controller_parent, WM_CLOSE, 0, 0); }},
      {"the loop is asked to end", [] { PostQuitMessage(0); }},
  };
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    state_ = std::make_shared<StandInState>();
    // The runtime has not made the controller yet when this comes.
    state_->controller_held = true;
    state_->on_controller_requested = end;
    // Closing during the start counts as a normal end: the code is 0, not kFatalStartExitCode.
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(has_call(*state_, std::wstring(L"navigate ") + kPage));
    EXPECT_FALSE(IsWindow(state_->controller_parent));
    // TearDown runs only after both rounds, so work left by the first has to be dropped here
    // before the second starts.
    drop_later_work();
  }
}

}  // namespace
}  // namespace tarnovek::shell::webview2::testing
