// A scratch world for one install test: the served folder, a private user temporary folder
// (the launcher's folder under XDG_CACHE_HOME) and a running test server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_run.h"
#include "test_server.h"

namespace tarnovek::testing {

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  const std::filesystem::path& scratch() const { return scratch_.path(); }
  std::filesystem::path serve() const { return scratch() / "serve"; }
  std::filesystem::path user_temp() const;
  std::filesystem::path game() const { return scratch() / "game"; }

  // Packs `files` (in this order) with Info-ZIP zip into serve()/<name>. A name ending in "/"
  // is a directory entry; files' folders get no entry of their own unless listed.
  void make_zip(const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& files);
  // Packs entries with any name (unsafe ones too) with Python's zipfile, stored.
  void make_raw_zip(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& files);

  ScratchDir scratch_;
  std::unique_ptr<TestServer> server_;
};

// Runs `work` in a child process that, when the test runs as root, drops to the user nobody
// after handing it the scratch folder, so that file permissions apply. Answers what `work`
// answered.
std::string run_unprivileged(const std::filesystem::path& scratch,
                             const std::function<std::string()>& work);

}  // namespace tarnovek::testing
