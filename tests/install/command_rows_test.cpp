// The download_and_install and self_update rows of the command table: decode order, and the
// commands' answers reaching the page unchanged.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "install_fixture.h"

namespace tarnovek::commands {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::read_file;

class NoExitApp : public host::AppHandle {
 public:
  bool request_exit(int) override {
    ADD_FAILURE() << "exit requested";
    return true;
  }
  [[noreturn]] void exit_now(int) override { std::abort(); }
};

class CommandRows : public tarnovek::testing::InstallFixture {
 protected:
  std::string call(const std::string& name, const nlohmann::json& args) {
    NoExitApp app;
    auto reply = handle_command({name, args}, app);
    if (!reply) return "not handled";
    return *reply ? reply->value().dump() : reply->error();
  }
};

TEST_F(CommandRows, DecodeOrderAndReplies) {
  make_zip("client.zip", {{"readme.txt", "hi"}});
  const std::string game_dir = game().string();
  struct Row {
    const char* name;
    nlohmann::json args;
    std::string reply;
  };
  const Row rows[] = {
      {"download_and_install", nlohmann::json::object(),
       "invalid args `url` for command `download_and_install`: command download_and_install "
       "missing required key url"},
      {"download_and_install",
       {{"url", "x"}, {"gameDir", "g"}, {"version", 2}},
       "invalid args `version` for command `download_and_install`: invalid type: integer `2`, "
       "expected a string"},
      {"download_and_install",
       {{"url", "   "}, {"gameDir", game_dir}, {"version", "1"}},
       "no download URL configured"},
      {"download_and_install",
       {{"url", server_->url("/status/404")}, {"gameDir", game_dir}, {"version", "1"}},
       "download failed: HTTP 404 Not Found"},
      {"download_and_install",
       {{"url", server_->url("/files/client.zip")}, {"gameDir", game_dir}, {"version", " 3.1 "}},
       "null"},
      {"self_update", nlohmann::json::object(),
       "invalid args `url` for command `self_update`: command self_update missing required key "
       "url"},
      {"self_update", {{"url", " \t "}}, "no launcher update url"},
      {"self_update", {{"url", server_->url("/status/410")}}, "download failed: HTTP 410 Gone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    EXPECT_EQ(call(row.name, row.args), row.reply);
  }
  EXPECT_EQ(read_file(game() / "readme.txt"), "hi");
  EXPECT_EQ(read_file(game() / "version.txt"), "3.1");
}

}  // namespace
}  // namespace tarnovek::commands
