/*
 * Checks how `Arguments` takes typed values out of a JSON payload and how it words a refusal. Each
 * error names the key and the command first and then the reason, so the tests compare whole
 * messages.
 */
#include "commands/arguments.h"

#include <gtest/gtest.h>

namespace tarnovek::commands {
namespace {

// The accepted range is that of 32 unsigned bits: 4294967295 passes and 4294967296 does not. No
// conversion is attempted, so 12.0 is refused although it is whole, and so is "12" in quotes.
TEST(Arguments, ProcessIdRange) {
  struct Row {
    const char* value;
    std::optional<std::uint32_t> pid;
    const char* detail;
  };
  const Row rows[] = {
      {"0", 0u, nullptr},
      {"4660", 4660u, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {"12.0", std::nullopt, "invalid type: floating point `12.0`, expected u32"},
      {"\"12\"", std::nullopt, "invalid type: string \"12\", expected u32"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {"null", std::nullopt, "invalid type: null, expected u32"},
      {"{}", std::nullopt, "invalid type: map, expected u32"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // The value is pasted in as raw JSON, so its own quotes decide whether the payload holds a
    // string or a number.
    CallPayload payload = nlohmann::json::parse(std::string("{\"pid\":") + row.value + "}");
    auto pid = Arguments("is_running", payload).process_id("pid");
    if (row.pid) {
      ASSERT_TRUE(pid.has_value()) << pid.error();
      EXPECT_EQ(*pid, *row.pid);
    } else {
      ASSERT_FALSE(pid.has_value());
      EXPECT_EQ(pid.error(),
                std::string("invalid args `pid` for command `is_running`: ") + row.detail);
    }
  }
}

TEST(Arguments, TextIsTakenExactlyAndDecodedInOrder) {
  CallPayload payload = nlohmann::json::parse(R"({"gameDir":"  a b  ","exe":""})");
  Arguments args("launch_game", payload);
  // Blanks at both ends survive, and an empty string counts as a value; only the absent `url` is
  // an error.
  EXPECT_EQ(args.text("gameDir").value(), "  a b  ");
  EXPECT_EQ(args.text("exe").value(), "");
  EXPECT_EQ(args.text("url").error(),
            "invalid args `url` for command `launch_game`: command launch_game missing required "
            "key url");
}

}  // namespace
}  // namespace tarnovek::commands
