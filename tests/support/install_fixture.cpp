/*
 * Builds the scratch world of an install test and the archives served in it. SetUp prepares the
 * environment and folders and then starts the server on serve(), which is where make_zip and
 * make_raw_zip put their archives. run_unprivileged stands apart from the fixture and runs work
 * through run_in_child, under another user when the test is root.
 */
#include "install_fixture.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher_config.h"

namespace tarnovek::testing {

namespace fs = std::filesystem;

namespace {

// HTTP clients commonly read these names in either case; a proxy set on the machine could
// otherwise take the requests meant for the local server.
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

}  // namespace

fs::path InstallFixture::user_temp() const {
  return scratch() / "cache" / std::string(config::kAppId);
}

void InstallFixture::SetUp() {
  for (const char* name : kProxyVariables) ::unsetenv(name);
  fs::create_directories(serve());
  fs::create_directories(user_temp());
  fs::permissions(user_temp(), fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
  server_ = std::make_unique<TestServer>(serve(), scratch() / "requests.log");
}

void InstallFixture::make_zip(const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  fs::path source = scratch() / ("source-" + name);
  std::string list;
  for (const auto& [entry, content] : files) {
    fs::path path = source / entry;
    if (entry.ends_with('/')) {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      write_file(path, content);
    }
    // The names go to zip in the order of `files`, relative to the source folder. Without -r, a
    // listed folder adds just its own entry, not what lies in it.
    list += " " + shell_quoted(entry);
  }
  std::string command = "cd " + shell_quoted(source.string()) + " && zip -q -X " +
                        shell_quoted((serve() / name).string()) + list;
  ASSERT_EQ(run_shell(command), 0) << command;
}

void InstallFixture::make_raw_zip(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  // JSON string literals are Python string literals too.
  auto literal = [](const std::string& text) { return nlohmann::json(text).dump(); };
  fs::path script = scratch() / ("make-" + name + ".py");
  std::string text = "import zipfile\nwith zipfile.ZipFile(" + literal((serve() / name).string()) +
                     ", 'w') as z:\n    pass\n";
  // Names are passed to writestr as strings and never become paths on disk, so an entry such as
  // "../x" reaches the archive as given.
  for (const auto& [entry, content] : files) {
    text += "    z.writestr(" + literal(entry) + ", " + literal(content) + ")\n";
  }
  write_file(script, text);
  ASSERT_EQ(run_shell("/usr/bin/python3 " + shell_quoted(script.string())), 0) << text;
}

std::string run_unprivileged(const fs::path& scratch, const std::function<std::string()>& work) {
  constexpr uid_t kNobody = 65534;
  const bool drop = ::geteuid() == 0;
  if (drop) {
    EXPECT_EQ(run_shell("chown -R 65534:65534 " + shell_quoted(scratch.string())), 0);
  }
  ChildResult child = run_in_child([&] {
    // Groups and gid go first, because after setuid the process no longer has the right to change
    // them. A failed step ends the child with status 2, which leaves exited_cleanly false.
    if (drop &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      std::_Exit(2);
    }
    return work();
  });
  EXPECT_TRUE(child.exited_cleanly) << "child status " << child.status;
  return child.answer;
}

}  // namespace tarnovek::testing
