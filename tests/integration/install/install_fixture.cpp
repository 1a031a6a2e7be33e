#include "install_fixture.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher_config.h"

namespace tarnovek::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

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
    list += " " + quoted(entry);
  }
  std::string command =
      "cd " + quoted(source.string()) + " && zip -q -X " + quoted((serve() / name).string()) + list;
  ASSERT_EQ(run_shell(command), 0) << command;
}

void InstallFixture::make_raw_zip(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  // JSON string literals are Python string literals too.
  auto literal = [](const std::string& text) { return nlohmann::json(text).dump(); };
  fs::path script = scratch() / ("make-" + name + ".py");
  std::string text = "import zipfile\nwith zipfile.ZipFile(" + literal((serve() / name).string()) +
                     ", 'w') as z:\n    pass\n";
  for (const auto& [entry, content] : files) {
    text += "    z.writestr(" + literal(entry) + ", " + literal(content) + ")\n";
  }
  write_file(script, text);
  ASSERT_EQ(run_shell("/usr/bin/python3 " + quoted(script.string())), 0) << text;
}

std::string run_unprivileged(const fs::path& scratch, const std::function<std::string()>& work) {
  constexpr uid_t kNobody = 65534;
  const bool drop = ::geteuid() == 0;
  if (drop) {
    EXPECT_EQ(run_shell("chown -R 65534:65534 " + quoted(scratch.string())), 0);
  }
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(result_pipe[0]);
    if (drop &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      std::_Exit(2);
    }
    std::string answer = work();
    std::size_t written = 0;
    while (written < answer.size()) {
      ssize_t n = ::write(result_pipe[1], answer.data() + written, answer.size() - written);
      if (n <= 0) std::_Exit(3);
      written += static_cast<std::size_t>(n);
    }
    std::_Exit(0);
  }
  ::close(result_pipe[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(result_pipe[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(result_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return answer;
}

}  // namespace tarnovek::testing
