// The process commands as the page reaches them: names, argument decoding and reply forms.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "child_run.h"
#include "commands/command_table.h"
#include "launcher_config.h"

namespace tarnovek::process_test {
namespace {

class RecordingApp : public host::AppHandle {
 public:
  bool request_exit(int code) override {
    requests.push_back(code);
    return true;
  }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::vector<int> requests;
};

commands::CommandReply call(const std::string& name, const nlohmann::json& args,
                            RecordingApp& app) {
  auto reply = commands::handle_command({name, args}, app);
  EXPECT_TRUE(reply.has_value()) << name << " is not in the table";
  return reply.value_or(commands::CommandReply(std::unexpect, "not handled"));
}

TEST(ProcessCommands, RepliesAndErrors) {
  RecordingApp app;
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  struct Row {
    const char* name;
    nlohmann::json args;
    commands::CommandReply expected;
  };
  using commands::CommandReply;
  const Row rows[] = {
      {"is_running", {{"pid", own_pid}}, nlohmann::json(true)},
      {"is_running", {{"pid", 4294967295u}}, nlohmann::json(false)},
      {"kill_pid", {{"pid", 0}}, nlohmann::json(false)},
      {"open_url",
       {{"url", "file:///etc/passwd"}},
       CommandReply(std::unexpect, "refusing to open non-web address")},
      {"launch_game",
       {{"gameDir", "/nonexistent/game/"}, {"exe", "tarnovek_game.exe"}},
       CommandReply(std::unexpect,
                    "Game executable not found: /nonexistent/game/tarnovek_game.exe")},
      {"launch_game",
       {{"gameDir", nullptr}},
       CommandReply(std::unexpect,
                    "invalid args `gameDir` for command `launch_game`: invalid type: null, "
                    "expected a string")},
      {"launch_game",
       {{"gameDir", "/x"}},
       CommandReply(std::unexpect,
                    "invalid args `exe` for command `launch_game`: command launch_game missing "
                    "required key exe")},
      {"is_running",
       {{"pid", 4294967296u}},
       CommandReply(std::unexpect,
                    "invalid args `pid` for command `is_running`: invalid value: integer "
                    "`4294967296`, expected u32")},
      {"kill_pid",
       {{"pid", 1.5}},
       CommandReply(std::unexpect,
                    "invalid args `pid` for command `kill_pid`: invalid type: floating point "
                    "`1.5`, expected u32")},
      {"open_url", nlohmann::json::object(),
       CommandReply(std::unexpect,
                    "invalid args `url` for command `open_url`: command open_url missing "
                    "required key url")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.args.dump());
    EXPECT_EQ(call(row.name, row.args, app), row.expected);
  }
  EXPECT_TRUE(app.requests.empty());
}

TEST(ProcessCommands, AnticheatScanAnswersOkAndBlocked) {
  // Another test may run a forbidden stand-in meanwhile, so only the form is fixed here.
  RecordingApp app;
  auto reply = call("anticheat_scan", {{"ignored", true}}, app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(reply->is_object());
  EXPECT_EQ(reply->size(), 2u);
  ASSERT_TRUE(reply->at("ok").is_boolean());
  ASSERT_TRUE(reply->at("blocked").is_array());
  EXPECT_EQ(reply->at("ok").get<bool>(), reply->at("blocked").empty());
  for (const auto& name : reply->at("blocked")) EXPECT_TRUE(name.is_string());
}

TEST(ProcessCommands, ExitAppAnswersNullAfterPostingCodeZero) {
  RecordingApp app;
  EXPECT_EQ(call("exit_app", {{"ignored", 1}}, app), nlohmann::json(nullptr));
  EXPECT_EQ(app.requests, std::vector<int>{0});
}

TEST(ProcessCommands, BuiltInLauncherKeyIsWellFormed) {
  ASSERT_EQ(config::kLauncherKey.size(), 24u);
  for (char c : config::kLauncherKey) EXPECT_TRUE(c > ' ' && c < 0x7f) << c;
}

// A real fault rather than a stand-in: with no descriptor left, /proc cannot be opened. The call
// runs in a forked child so that the limit stays there.
TEST(ProcessCommands, IsRunningAnswersAnErrorWhenTheProcessListCannotBeRead) {
  // Out here, so that the child does not destroy it without descriptors (the sanitizer's check
  // of the destructor call needs one).
  RecordingApp app;
  const testing::ChildResult child = testing::run_in_child([&app] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);
    const nlohmann::json args = {{"pid", static_cast<std::uint32_t>(::getpid())}};
    auto reply = commands::handle_command({"is_running", args}, app);
    return !reply   ? std::string("not handled")
           : *reply ? "value " + (*reply)->dump()
                    : "error " + reply->error();
  });
  EXPECT_EQ(child.answer, "error cannot read the process list: Too many open files (os error 24)");
}

}  // namespace
}  // namespace tarnovek::process_test
