/*
 * Sends commands by name through `handle_command` and checks the replies. Its result has two
 * layers: the outer one is empty when no command has that name, the inner one holds either the
 * JSON reply or an error text.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnovek::commands {
namespace {

// Stands in for the application. `exit_now` may not return, so it aborts, and a command that
// called it would end the test program.
class RecordingApp : public host::AppHandle {
 public:
  bool request_exit(int code) override {
    exit_codes.push_back(code);
    return true;
  }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::vector<int> exit_codes;
};

// Folds the outer layer into the inner one: an unknown name becomes an ordinary error reply, so
// callers check a single result.
CommandReply call(const std::string& name, const std::string& args_json) {
  RecordingApp app;
  auto reply = handle_command({name, nlohmann::json::parse(args_json)}, app);
  if (!reply) return fail(command_not_found_text(name));
  return *reply;
}

// Names match exactly: another case, a trailing blank, a mere prefix or an empty name finds
// nothing.
TEST(CommandTable, UnknownNamesAreNotHandled) {
  RecordingApp app;
  for (const char* name : {"Default_game_dir", "default_game_dir ", "", "default", "exit"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(handle_command({name, nlohmann::json::object()}, app).has_value());
  }
  EXPECT_EQ(command_not_found_text("Default_game_dir"), "Command Default_game_dir not found");
}

// A key that is present with null is a type error, not a missing key. A payload that is an array
// has no keys at all, so it reads as a missing one.
TEST(CommandTable, ArgumentErrors) {
  struct Row {
    const char* command;
    const char* args;
    const char* error;
  };
  const Row rows[] = {
      {"get_local_version", "{}",
       "invalid args `gameDir` for command `get_local_version`: command get_local_version "
       "missing required key gameDir"},
      {"get_local_version", "{\"gameDir\":null}",
       "invalid args `gameDir` for command `get_local_version`: invalid type: null, expected a "
       "string"},
      {"get_local_version", "{\"gameDir\":5}",
       "invalid args `gameDir` for command `get_local_version`: invalid type: integer `5`, "
       "expected a string"},
      {"get_local_version", "{\"gameDir\":[\"a\"]}",
       "invalid args `gameDir` for command `get_local_version`: invalid type: sequence, expected "
       "a string"},
      {"get_local_version", "[\"x\"]",
       "invalid args `gameDir` for command `get_local_version`: command get_local_version "
       "missing required key gameDir"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    auto reply = call(row.command, row.args);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), row.error);
  }
}

// The command is found, so the outer layer is filled; the failure sits in the inner one. Both are
// asserted before `error()` is read.
TEST(CommandTable, BytesPayloadIsAnArgumentError) {
  RecordingApp app;
  auto reply = handle_command({"get_local_version", std::vector<std::uint8_t>{1, 2}}, app);
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error(),
            "invalid args `gameDir` for command `get_local_version`: command get_local_version "
            "expected a value for key gameDir but the IPC call used a bytes payload");
}

// `default_game_dir` gives its own folder whatever `gameDir` says, and a game folder that does not
// exist yields version "0.0.0" instead of an error.
TEST(CommandTable, ExtraMembersAreIgnoredAndRepliesAreJson) {
  auto dir = call("default_game_dir", "{\"gameDir\":\"/elsewhere\"}");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  ASSERT_TRUE(dir->is_string());
  EXPECT_TRUE(dir->get<std::string>().ends_with("/game"));

  auto version = call("get_local_version", "{\"gameDir\":\"/nonexistent/x\",\"extra\":[1]}");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, nlohmann::json("0.0.0"));
}

}  // namespace
}  // namespace tarnovek::commands
