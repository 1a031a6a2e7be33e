// The swap, its put-back and the next install's recovery, cut short at every change they make
// to the disk: whatever was killed when, the client ends exactly old or exactly new, never a
// mix and never without a file. On the scratch folder's file system, and on a FUSE file system
// that, like many FUSE and network file systems, knows no rename flags and refuses hard links:
// the whole game directory there, or only a folder of it linked there (the swap then copies).
//
// The program is linked with the file system's renames, links and removals wrapped
// (-Wl,--wrap), so a forked child can be killed right before its N-th change, refused one
// rename as a scanner holding a file would refuse it on Windows, or make its no-replace renames
// by a hard link and an unlink, as launchers did before, to be killed between the two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"
#include "delivery/staging/staged_install.h"
#include "delivery/staging/staging_folder.h"
#include "delivery/staging/swap_journal.h"
#include "delivery/staging/swap_recovery.h"
#include "fixture_files.h"
#include "fuse_mount.h"
#include "tree_snapshot.h"

namespace {

// Set in a forked child only.
long g_changes = 0;
long g_kill_before = 0;           // 0: never
const char* g_refused = nullptr;  // a rename away from this name fails with EBUSY
bool g_moves_by_link = false;     // a no-replace rename is a link, then an unlink

void before_change() {
  if (g_kill_before != 0 && ++g_changes == g_kill_before) ::raise(SIGKILL);
}

}  // namespace

extern "C" {
int __real_rename(const char* from, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_rmdir(const char* path);

int __wrap_rename(const char* from, const char* to) {
  before_change();
  if (g_refused != nullptr && std::strcmp(from, g_refused) == 0) {
    errno = EBUSY;
    return -1;
  }
  return __real_rename(from, to);
}
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags) {
  before_change();
  if (g_refused != nullptr && std::strcmp(from, g_refused) == 0) {
    errno = EBUSY;
    return -1;
  }
  if (g_moves_by_link && flags == RENAME_NOREPLACE && from_dir == AT_FDCWD && to_dir == AT_FDCWD) {
    if (__real_link(from, to) != 0) return -1;
    before_change();
    return __real_unlink(from);
  }
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}
int __wrap_link(const char* from, const char* to) {
  before_change();
  return __real_link(from, to);
}
int __wrap_unlink(const char* path) {
  before_change();
  return __real_unlink(path);
}
int __wrap_rmdir(const char* path) {
  before_change();
  return __real_rmdir(path);
}
}

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;

// The old client, installed; the new one, staged.
const testing::FileTree kOld = {{"version.txt", "1.0"},
                                {"data", "<folder>"},
                                {"data/a.bin", "old a"},
                                {"data/b.bin", "old b"},
                                {"old_only.txt", "only in the old client"}};
const testing::FileTree kNew = {{"version.txt", "2.0"},
                                {"data", "<folder>"},
                                {"data/a.bin", "new a"},
                                {"data/b.bin", "new b"},
                                {"data/sub", "<folder>"},
                                {"data/sub/added.bin", "added by the new client"},
                                {"old_only.txt", "only in the old client"}};

enum class SwapRun {
  swap,                 // the swap goes through
  swap_then_failure,    // the install fails after the swap: everything is put back
  failure_one_refused,  // the same, and the new a.bin cannot be moved back
};

// Where the game directory lies.
enum class Layout {
  local,               // the scratch folder's file system
  plain_fuse,          // a FUSE file system without rename flags and hard links
  data_on_plain_fuse,  // the scratch folder, data/ a link to a folder on that FUSE file system
};

class SwapKillPoints : public ::testing::Test {
 protected:
  // Lays the game directory out as `layout` says, on a FUSE file system mounted for the test
  // where it needs one: skipped where FUSE cannot be mounted, failed where it should have been.
  void lay_out(Layout layout) {
    layout_ = layout;
    if (layout == Layout::local) return;
    fuse_.emplace(scratch_.path() / "fuse-backing", scratch_.path() / "fuse");
    if (fuse_->mounted()) return;
    if (!fuse_->why_not().empty()) GTEST_SKIP() << fuse_->why_not();
    GTEST_FAIL() << "no FUSE file system";
  }

  fs::path game() const {
    return (layout_ == Layout::plain_fuse ? scratch_.path() / "fuse" : scratch_.path()) / "game";
  }
  // Where data/ really is.
  fs::path data() const {
    return layout_ == Layout::data_on_plain_fuse ? scratch_.path() / "fuse" / "data"
                                                 : game() / "data";
  }
  fs::path staging_path() const { return game() / kStagingFolderName; }

  void install_old_client() {
    fs::remove_all(game());
    fs::remove_all(data());
    fs::create_directories(game());
    if (layout_ == Layout::data_on_plain_fuse) {
      fs::create_directories(data());
      fs::create_directory_symlink(data(), game() / "data");
    }
    for (const auto& [name, content] : kOld) {
      if (name == "data" && layout_ == Layout::data_on_plain_fuse) continue;
      if (content == "<folder>") {
        fs::create_directories(game() / name);
      } else {
        testing::write_file(game() / name, content);
      }
    }
  }

  // The client as the player sees it: the game directory without the staging folder, with what
  // a linked data/ holds.
  testing::FileTree client() const {
    testing::FileTree tree = testing::tree_of(game());
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.starts_with(std::string(kStagingFolderName));
    });
    if (layout_ == Layout::data_on_plain_fuse) {
      // The link is listed under the name of the folder it leads to.
      std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("../"); });
      tree["data"] = fs::is_symlink(game() / "data") ? "<folder>" : "<the link is gone>";
      for (const auto& [name, content] : testing::tree_of(data())) tree["data/" + name] = content;
    }
    return tree;
  }

  // What an install does from its staged files on: the swap and its closing, in this process.
  static std::string swap(const fs::path& game_dir, SwapRun run) {
    const std::string game = game_dir.string();
    StagingFolder staging(game);
    if (!staging.create()) return "no staging folder";
    testing::write_file(staging.staged_file(0), "new a");
    testing::write_file(staging.staged_file(1), "new b");
    testing::write_file(staging.staged_file(2), "added by the new client");
    if (!stage_version_file(staging, "2.0")) return "no version file";
    SwapJournal journal(staging.backup_folder());
    std::vector<SwapStep> steps = {
        entry_swap_step(game, "data/a.bin", false, staging.staged_file(0)),
        entry_swap_step(game, "data/sub/", true, ""),
        entry_swap_step(game, "data/sub/added.bin", false, staging.staged_file(2)),
        entry_swap_step(game, "data/b.bin", false, staging.staged_file(1)),
        version_file_swap_step(staging, (game_dir / "version.txt").string())};
    Status done = run_swap(journal, staging, std::move(steps), [](std::size_t) {});
    if (done && run != SwapRun::swap) done = fail("the installed client failed its check");
    // The new a.bin is held while the launcher puts the files back.
    const std::string held = (game_dir / "data" / "a.bin").string();
    if (run == SwapRun::failure_one_refused) g_refused = held.c_str();
    const Status closed =
        close_staged_install(std::move(done), journal, staging, StagedFiles::keep);
    g_refused = nullptr;
    return closed ? "ok" : closed.error();
  }

  // Runs `work` in a child killed right before its `kill_before`-th change to the disk (0:
  // never), its no-replace renames made by a link and an unlink when `by_link`. True when the
  // child was killed.
  static bool killed_running(long kill_before, const std::function<std::string()>& work,
                             bool by_link = false) {
    const testing::ChildResult result = testing::run_in_child([&] {
      g_changes = 0;
      g_kill_before = kill_before;
      g_moves_by_link = by_link;
      return work();
    });
    return WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL;
  }

  std::string recover() const {
    const Status recovered = finish_interrupted_swap(game().string());
    return recovered ? "ok" : recovered.error();
  }

  // After a recovery: the client whole, old or new, and no journal left.
  void expect_whole_client(const std::string& row) {
    const testing::FileTree now = client();
    std::string listing;
    for (const auto& [name, content] : now) listing += name + ": " + content + "\n";
    EXPECT_TRUE(now == kOld || now == kNew) << row << ": the client is neither old nor new:\n"
                                            << listing;
    EXPECT_FALSE(fs::exists(staging_path() / "swap.txt")) << row;
  }

  // Whether a file of the game directory or the staging folder has more than one name.
  bool a_file_has_two_names() const {
    for (const auto& item : fs::recursive_directory_iterator(game())) {
      if (item.is_regular_file() && !item.is_symlink() && fs::hard_link_count(item.path()) > 1) {
        return true;
      }
    }
    return false;
  }

  // Every row of the kill table: the swap, or its put-back, killed before each change it
  // makes, then recovered.
  void run_kill_table() {
    struct Row {
      const char* name;
      SwapRun run;
      bool new_when_complete;  // the run ends with the new client when not killed
    };
    const Row rows[] = {
        {"swap killed", SwapRun::swap, true},
        {"put-back killed", SwapRun::swap_then_failure, false},
        {"put-back refused one file, killed", SwapRun::failure_one_refused, false},
    };
    for (const Row& row : rows) {
      long kill_before = 1;
      for (;; ++kill_before) {
        install_old_client();
        const fs::path game_dir = game();
        const SwapRun run = row.run;
        const bool killed = killed_running(kill_before, [&] { return swap(game_dir, run); });
        const std::string trace =
            std::string(row.name) + " before change " + std::to_string(kill_before);
        if (!killed) {
          // Not killed: the run itself ends whole (a refused file leaves the journal, and the
          // recovery finishes the put-back).
          EXPECT_EQ(recover(), "ok") << trace;
          EXPECT_EQ(client(), row.new_when_complete ? kNew : kOld) << trace;
          break;
        }
        ++killed_runs_;
        EXPECT_EQ(recover(), "ok") << trace;
        expect_whole_client(trace);
        if (row.run != SwapRun::swap) {
          EXPECT_EQ(client(), kOld) << trace;
        }
      }
      EXPECT_GT(kill_before, 8) << row.name << ": the run made fewer changes than the swap needs";
    }
  }

  // The swap killed at every third change, its recovery then killed before each change it
  // makes, and the next recovery run to the end.
  void run_recovery_kill_table() {
    // The swap killed right before its "done" mark could be written is the longest put-back.
    long complete_swap = 1;
    for (;; ++complete_swap) {
      install_old_client();
      const fs::path game_dir = game();
      if (!killed_running(complete_swap, [&] { return swap(game_dir, SwapRun::swap); })) break;
    }
    EXPECT_GT(complete_swap, 8) << "the swap made fewer changes than it needs";
    for (const SwapRun run : {SwapRun::swap, SwapRun::failure_one_refused}) {
      for (long swap_kill = 1; swap_kill < complete_swap; swap_kill += 3) {
        for (long recovery_kill = 1;; ++recovery_kill) {
          install_old_client();
          const fs::path game_dir = game();
          const std::string trace = "swap killed before change " + std::to_string(swap_kill) +
                                    ", recovery before change " + std::to_string(recovery_kill);
          if (!killed_running(swap_kill, [&] { return swap(game_dir, run); })) break;
          const bool recovery_killed = killed_running(recovery_kill, [&] { return recover(); });
          if (recovery_killed) ++killed_runs_;
          EXPECT_EQ(recover(), "ok") << trace;
          expect_whole_client(trace);
          if (!recovery_killed) break;
        }
      }
    }
  }

  testing::ScratchDir scratch_{"tarnovek-swap-kill"};
  Layout layout_ = Layout::local;
  std::optional<testing::FuseMount> fuse_;  // unmounted before the scratch folder goes
  long killed_runs_ = 0;
};

// The kill tables on each file system.
class SwapKillPointsOn : public SwapKillPoints, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override { lay_out(GetParam()); }
  void TearDown() override {
    if (!IsSkipped()) std::cout << "[ killed   ] " << killed_runs_ << " runs\n";
  }
};
// The recovery killed at every point: on the file systems whose renames it makes. A folder
// linked elsewhere adds only removals and moves of the same kind, which the kill table's
// recoveries already take there.
using RecoveryKillPointsOn = SwapKillPointsOn;

std::string layout_name(const ::testing::TestParamInfo<Layout>& row) {
  switch (row.param) {
    case Layout::local:
      return "Local";
    case Layout::plain_fuse:
      return "PlainFuse";
    case Layout::data_on_plain_fuse:
      return "DataLinkedToPlainFuse";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SwapKillPointsOn,
                         ::testing::Values(Layout::local, Layout::plain_fuse,
                                           Layout::data_on_plain_fuse),
                         layout_name);
INSTANTIATE_TEST_SUITE_P(FileSystems, RecoveryKillPointsOn,
                         ::testing::Values(Layout::local, Layout::plain_fuse), layout_name);

TEST_P(SwapKillPointsOn, EveryKillPointEndsWithTheClientExactlyOldOrExactlyNew) {
  // Before, on the FUSE file system: every put-back failed with "Operation not permitted" (no
  // no-replace rename, no link), the client stayed mixed and every later install failed; a
  // folder linked there could not be installed into at all.
  run_kill_table();
}

TEST_P(RecoveryKillPointsOn, ARecoveryKilledAtAnyPointIsTakenUpByTheNextOne) {
  run_recovery_kill_table();
}

TEST_F(SwapKillPoints, AFileLeftUnderBothNamesByAMoveCutShortIsPutBack) {
  // The launcher used to make a no-replace rename by a link and an unlink where the file
  // system lacked the flag; killed between the two, it left a file under both names. Before:
  // every recovery then failed with "<file> is in the way of the file put back", for good.
  // Here the put-back moves files back that way and is killed before each change it makes,
  // between each link and its unlink too.
  long kill_before = 1;
  long two_names = 0;
  for (;; ++kill_before) {
    install_old_client();
    const fs::path game_dir = game();
    const std::string trace = "put-back before change " + std::to_string(kill_before);
    if (!killed_running(
            kill_before, [&] { return swap(game_dir, SwapRun::swap_then_failure); },
            /*by_link=*/true)) {
      EXPECT_EQ(recover(), "ok") << trace;
      EXPECT_EQ(client(), kOld) << trace;
      break;
    }
    if (a_file_has_two_names()) ++two_names;
    EXPECT_EQ(recover(), "ok") << trace;
    EXPECT_EQ(client(), kOld) << trace;
    expect_whole_client(trace);
  }
  // Each of the seven moves back, cut short: version.txt, b.bin, added.bin and a.bin moved
  // back to the staging folder, and the installed version.txt, b.bin and a.bin put back.
  EXPECT_EQ(two_names, 7);
}

TEST_F(SwapKillPoints, AFileThatCannotBeMovedBackKeepsTheJournalAndTheNextInstallPutsAllBack) {
  // Before: the put-back went on past the refused file, kept the journal, and the next install
  // undid every step again: the restored files went into the staging folder, which was then
  // cleared, and a.bin and b.bin were gone.
  install_old_client();
  const fs::path game_dir = game();
  EXPECT_FALSE(killed_running(0, [&] { return swap(game_dir, SwapRun::failure_one_refused); }));
  EXPECT_TRUE(fs::exists(staging_path() / "swap.txt")) << "kept while a file is not back";
  EXPECT_EQ(recover(), "ok");
  EXPECT_EQ(client(), kOld);
  // The staged files wait in the staging folder for the next install; the journal is gone.
  EXPECT_EQ(testing::read_file(staging_path() / "new" / "0"), "new a");
  EXPECT_FALSE(fs::exists(staging_path() / "swap.txt"));
  // Run again, the recovery finds nothing to do and changes nothing.
  EXPECT_EQ(recover(), "ok");
  EXPECT_EQ(client(), kOld);
}

TEST_F(SwapKillPoints, AJournalWithAnUnwrittenTailOrOneThatCannotBeReadLosesNothing) {
  const std::string journal_name = (staging_path() / "swap.txt").string();
  struct Row {
    const char* name;
    bool zero_tail;  // else the first line is damaged
  };
  for (const Row row :
       {Row{"zeros after the last line", true}, Row{"a damaged first line", false}}) {
    // Killed half-way: a.bin and added.bin in place, the old b.bin in the backup folder.
    install_old_client();
    const fs::path game_dir = game();
    ASSERT_TRUE(killed_running(5, [&] { return swap(game_dir, SwapRun::swap); }));
    ASSERT_FALSE(fs::exists(game() / "data" / "b.bin"));
    std::string journal = testing::read_file(journal_name);
    if (row.zero_tail) {
      journal += std::string(4096, '\0');
    } else {
      journal[0] = 'X';
    }
    testing::write_file(journal_name, journal);
    const auto staging_before = testing::snapshot_tree(staging_path());
    const std::string recovered = recover();
    if (row.zero_tail) {
      EXPECT_EQ(recovered, "ok") << row.name;
      EXPECT_EQ(client(), kOld) << row.name;
      continue;
    }
    // Before: the journal was deleted and the staging folder with the replaced files cleared.
    EXPECT_EQ(recovered,
              "the client could not be put back after an interrupted install: its journal " +
                  journal_name + " cannot be read. The files it replaced are kept in " +
                  staging_path().string() +
                  "; move that folder out of the game directory to install again.")
        << row.name;
    EXPECT_EQ(testing::tree_difference(staging_before, testing::snapshot_tree(staging_path())), "")
        << row.name;
  }
}

}  // namespace
}  // namespace tarnovek::install
