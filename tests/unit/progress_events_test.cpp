/*
 * Checks the path of install progress to the page: the throttle that thins out reports, the JSON
 * made of each one, and the observer that joins both and posts the events. Time comes from a
 * function passed in, so the tests move a variable instead of sleeping and the results do not
 * depend on the speed of the machine.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/install_events.h"
#include "commands/progress_throttle.h"

namespace tarnovek::commands {
namespace {

using install::InstallPhase;
using install::InstallProgress;
using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

struct Report {
  int at_ms;
  InstallPhase phase;
  std::uint64_t bytes;
};

// What the throttle let through, as "<phase initial><bytes>" (d = downloading, w = waiting,
// u = unpacking, m = moving), after the reports and a final flush.
std::vector<std::string> sent_after(const std::vector<Report>& reports) {
  // Both lambdas capture by reference, so `now` and `sent` must outlive the throttle.
  TimePoint now{};
  std::vector<std::string> sent;
  ProgressThrottle throttle(
      [&](const InstallProgress& p) {
        const char* initial = "dwum";
        // The phase's number indexes "dwum", so this relies on the enum's order: downloading,
        // waiting, unpacking, moving.
        sent.push_back(initial[static_cast<int>(p.phase)] + std::to_string(p.bytes_done));
      },
      [&] { return now; });
  for (const Report& r : reports) {
    // The clock is moved before the report, because the throttle compares the time of the report
    // with that of the last one sent.
    now = TimePoint{} + milliseconds(r.at_ms);
    InstallProgress progress;
    progress.phase = r.phase;
    progress.bytes_done = r.bytes;
    throttle.report(progress);
  }
  throttle.flush();
  return sent;
}

// In the first row d0 goes out at 0 ms and the next three are held back, each replacing the one
// before. At 120 ms d4 passes; 219 ms is only 99 ms later, so d6 waits and is replaced by d7 at
// 220 ms. The flush then sends d8.
TEST(ProgressThrottle, TenASecondWithFirstAndLastOfEachPhase) {
  constexpr auto D = InstallPhase::downloading;
  constexpr auto W = InstallPhase::waiting;
  constexpr auto U = InstallPhase::unpacking;
  constexpr auto M = InstallPhase::moving;
  struct Row {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> sent;
  };
  const Row rows[] = {
      {"a fast stream keeps a 100 ms gap, and the last one is flushed at the end",
       {{0, D, 0},
        {30, D, 1},
        {60, D, 2},
        {90, D, 3},
        {120, D, 4},
        {150, D, 5},
        {219, D, 6},
        {220, D, 7},
        {230, D, 8}},
       {"d0", "d4", "d7", "d8"}},
      {"a gap of exactly 100 ms is allowed",
       {{0, D, 0}, {100, D, 1}, {200, D, 2}},
       {"d0", "d1", "d2"}},
      {"a slow stream passes whole", {{0, D, 0}, {500, D, 1}, {1000, D, 2}}, {"d0", "d1", "d2"}},
      {"a phase change sends the ended phase's last and the new phase's first at once",
       {{0, D, 0}, {10, D, 5}, {20, U, 6}, {25, U, 7}, {30, M, 8}},
       {"d0", "d5", "u6", "u7", "m8"}},
      {"a retry wait between two downloads: each run of a phase starts and ends visibly",
       {{0, D, 0}, {50, D, 10}, {60, W, 10}, {70, W, 10}, {80, D, 10}, {90, D, 12}},
       {"d0", "d10", "w10", "w10", "d10", "d12"}},
      {"nothing pending at the end sends nothing more", {{0, D, 0}, {200, D, 9}}, {"d0", "d9"}},
      {"no reports, no events", {}, {}},
  };
  // In the phase change row, d5 is held at 10 ms until the unpacking report at 20 ms pushes it out
  // ahead of u6. In the same way u7 leaves just before m8, and the final flush finds nothing
  // pending.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sent_after(row.reports), row.sent);
  }
}

// Keeps the posted events in order, for the observer tests. Each detail is parsed on arrival, so
// one that is not valid JSON throws at once. `stop` plays the user's request to pause.
class RecordingApp final : public host::AppHandle {
 public:
  bool request_exit(int) override { return true; }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  void post_page_event(std::string_view name, std::string_view detail) override {
    events.emplace_back(std::string(name), nlohmann::json::parse(detail));
  }
  bool stop_requested() const override { return stop; }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  bool stop = false;
};

// Every member is present in each event, with a default where it does not apply. Comparing parsed
// values instead of text leaves the order of the members free.
TEST(InstallProgressJson, EveryFieldWithUnknownTotalAsNull) {
  InstallProgress downloading;
  downloading.bytes_done = 412'000'000;
  downloading.bytes_total = 1'200'000'000;
  EXPECT_EQ(nlohmann::json::parse(install_progress_json(downloading)),
            (nlohmann::json{{"phase", "downloading"},
                            {"bytesDone", 412'000'000},
                            {"bytesTotal", 1'200'000'000},
                            {"entriesDone", 0},
                            {"entriesTotal", 0},
                            {"retryIn", 0},
                            {"reason", ""},
                            {"changedOnly", false},
                            {"changedParts", false},
                            {"tablesMissing", 0}}));

  InstallProgress waiting;
  waiting.phase = InstallPhase::waiting;
  waiting.bytes_done = 7;
  waiting.retry_in_seconds = 4;
  // A server's text that is not UTF-8 still gives valid JSON.
  waiting.retry_reason = "HTTP status 503 \xff";
  // The lone byte 0xff is replaced by U+FFFD, which is the bytes ef bf bd in UTF-8. `bytes_total`
  // was never set here, so it must appear as null and not as 0.
  auto detail = nlohmann::json::parse(install_progress_json(waiting));
  EXPECT_EQ(detail["phase"], "waiting");
  EXPECT_TRUE(detail["bytesTotal"].is_null());
  EXPECT_EQ(detail["retryIn"], 4);
  EXPECT_EQ(detail["reason"], "HTTP status 503 \xef\xbf\xbd");

  InstallProgress unpacking;
  unpacking.phase = InstallPhase::unpacking;
  unpacking.entries_done = 1204;
  unpacking.entries_total = 2994;
  detail = nlohmann::json::parse(install_progress_json(unpacking));
  EXPECT_EQ(detail["phase"], "unpacking");
  EXPECT_EQ(detail["entriesDone"], 1204);
  EXPECT_EQ(detail["entriesTotal"], 2994);
  // Only the phase changes; the object is otherwise reused.
  unpacking.phase = InstallPhase::moving;
  EXPECT_EQ(nlohmann::json::parse(install_progress_json(unpacking))["phase"], "moving");

  // An update by pieces: the byte counts are those of the changed pieces.
  InstallProgress pieces;
  // The field `pieces` appears on the page's side as `changedParts`, a flag separate from
  // `changedOnly`.
  pieces.pieces = true;
  EXPECT_EQ(nlohmann::json::parse(install_progress_json(pieces))["changedParts"], true);
  // Files fetched whole because the server lacks their piece tables.
  pieces.tables_missing = 2;
  EXPECT_EQ(nlohmann::json::parse(install_progress_json(pieces))["tablesMissing"], 2);
}

// The reports come at 0, 10, 20, 30 and 40 ms. The first is sent at once, the others fall within
// 100 ms and replace each other, so `finish()` sends only the last, with 4 bytes done.
TEST(PageProgressObserver, PostsThrottledEventsAndAnswersThePauseRequest) {
  RecordingApp app;
  TimePoint now{};
  PageProgressObserver observer(app, [&] { return now; });
  InstallProgress progress;
  for (int i = 0; i < 5; ++i) {
    now = TimePoint{} + milliseconds(10 * i);
    progress.bytes_done = static_cast<std::uint64_t>(i);
    observer.report(progress);
  }
  // Asserted before and after `finish()`, because the checks below index both events.
  ASSERT_EQ(app.events.size(), 1u);
  observer.finish();
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].first, "install-progress");
  EXPECT_EQ(app.events[0].second["bytesDone"], 0);
  EXPECT_EQ(app.events[1].second["bytesDone"], 4);

  EXPECT_FALSE(observer.stop_requested());
  // The observer must ask the app anew on each call: the same observer answers differently once
  // the flag is set.
  app.stop = true;
  EXPECT_TRUE(observer.stop_requested());
}

// The result of the check is not throttled, but the progress held back has to go out before it;
// otherwise the page would get an older state after the newer one.
TEST(PageProgressObserver, TheCheckOfTheInstalledFilesFollowsTheProgressKeptBack) {
  RecordingApp app;
  TimePoint now{};
  PageProgressObserver observer(app, [&] { return now; });
  InstallProgress progress;
  observer.report(progress);
  progress.bytes_done = 9;
  observer.report(progress);  // kept back: within 100 ms of the first
  observer.files_checked(2994, 3);
  // Three events: the first report, the one held back with 9 bytes, and the check itself.
  ASSERT_EQ(app.events.size(), 3u);
  EXPECT_EQ(app.events[1].second["bytesDone"], 9);
  EXPECT_EQ(app.events[2].first, "install-checked");
  EXPECT_EQ(app.events[2].second, (nlohmann::json{{"files", 2994}, {"damaged", 3}}));
}

}  // namespace
}  // namespace tarnovek::commands
