/*
 * Runs the launcher's start sequence with replaceable steps and checks its exit code, its stderr
 * and its log line. The context is created on a separate thread, then handed with the builder to
 * build_shell, and the exit code of the shell's run becomes the result. A fatal error in a step
 * ends the sequence with 101 and one line of text. Each test starts from working fakes and
 * replaces just the step it is about.
 */
#include "shell/start_sequence.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "platform/thread.h"

namespace tarnovek::shell {
namespace {

class FakeShell final : public WindowShell {
 public:
  // 7 differs from both 0 and the fatal 101, so seeing it proves that the code came from the
  // shell.
  int run() override { return 7; }
};

// `shell_built` is kept as a pointer inside the build step, so it must outlive the returned steps.
// Thread creation is the platform's real one.
StartSteps fake_steps(bool* shell_built) {
  return StartSteps{
      .make_builder = &ShellBuilder::with_defaults,
      .command_handler = [](const commands::CommandCall&, AppHandle&)
          -> std::optional<commands::CommandReply> { return std::nullopt; },
      .generate_context = [] { return AppContext{}; },
      .run_on_thread = &platform::run_on_new_thread,
      .build_shell = [shell_built](ShellBuilder builder,
                                   AppContext) -> Result<std::unique_ptr<WindowShell>> {
        EXPECT_EQ(builder.run_key().size(), 64u);
        EXPECT_TRUE(builder.command_handler());
        *shell_built = true;
        return std::make_unique<FakeShell>();
      },
      .note_fatal = {},
  };
}

// Runs the sequence; answers its exit code and what it wrote to stderr.
std::pair<int, std::string> run(const StartSteps& steps) {
  testing::internal::CaptureStderr();
  int code = run_start_sequence(steps);
  return {code, testing::internal::GetCapturedStderr()};
}

TEST(StartSequence, RunsTheBuiltShellAndAnswersItsExitCode) {
  bool built = false;
  auto [code, err] = run(fake_steps(&built));
  EXPECT_TRUE(built);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(err, "");
}

TEST(StartSequence, FatalStartErrorsEndWith101AndOneLine) {
  struct Row {
    const char* name;
    // Breaks one step of an otherwise working sequence, so the expected text can come from that
    // step alone.
    std::function<void(StartSteps&)> spoil;
    std::string expected_stderr;
  };
  const Row rows[] = {
      {"thread cannot be created",
       [](StartSteps& s) {
         s.run_on_thread = [](std::size_t, std::string_view, const std::function<void()>&) {
           return Status(fail("Resource temporarily unavailable (os error 11)"));
         };
       },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error "
       "11)\n"},
      {"context panics",
       [](StartSteps& s) {
         s.generate_context = []() -> AppContext { throw std::runtime_error("boom"); };
       },
       "the generated application context panicked while being created: boom\n"},
      {"shell cannot be built",
       [](StartSteps& s) {
         s.build_shell = [](ShellBuilder, AppContext) -> Result<std::unique_ptr<WindowShell>> {
           return fail("cannot open display: :99");
         };
       },
       "error while running TARNOVEK launcher: cannot open display: :99\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool built = false;
    StartSteps steps = fake_steps(&built);
    row.spoil(steps);
    // The same line reaches the launcher's log.
    std::string noted;
    // The noted line comes without a newline, while stderr has one; adding it here lets both be
    // compared with the same text.
    steps.note_fatal = [&noted](std::string_view line) { noted += std::string(line) + "\n"; };
    auto [code, err] = run(steps);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, row.expected_stderr);
    EXPECT_EQ(noted, row.expected_stderr);
    // In the first two rows the sequence must stop before building the shell; in the third the
    // replaced step never sets the flag.
    EXPECT_FALSE(built);
  }
}

TEST(StartSequence, ContextIsBuiltOnAnEightMiBThreadWithItsName) {
  bool built = false;
  StartSteps steps = fake_steps(&built);
  std::size_t stack = 0;
  // Linux limits a thread name to 16 bytes with its terminating zero; the 13 characters expected
  // below fit.
  char name[16] = {};
  pthread_t context_thread{};
  // Measures from inside the new thread, since its stack size and name belong to the thread that
  // runs the step. The results are read only after the sequence has returned.
  steps.generate_context = [&] {
    context_thread = pthread_self();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return AppContext{};
  };
  auto [code, err] = run(steps);
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(pthread_equal(context_thread, pthread_self()));
  // The range allows some rounding above 8 MiB but rejects a clearly larger stack.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_LT(stack, 9u * 1024 * 1024);
  EXPECT_STREQ(name, "generated ctx");
}

TEST(NewThread, RefusedStackIsTheSystemsErrorText) {
  // 2^62 bytes is more than a process can map, so creating the thread has to fail.
  auto started = platform::run_on_new_thread(std::size_t{1} << 62, "too big", [] {});
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find(" (os error "), std::string::npos) << started.error();
}

}  // namespace
}  // namespace tarnovek::shell
