/*
 * Checks the wording that `describe_found` gives each kind of JSON value, as used in argument
 * error messages.
 */
#include "commands/json_found.h"

#include <gtest/gtest.h>

namespace tarnovek::commands {
namespace {

// Scalars show their value, while lists and objects show only their kind. The integer rows reach
// both ends, the lowest signed and the highest unsigned 64-bit number, and 12.0 keeps its fraction
// so that it cannot pass for an integer.
TEST(DescribeFound, EveryJsonKind) {
  struct Row {
    const char* json;
    const char* found;
  };
  const Row rows[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"4294967296", "integer `4294967296`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"12.0", "floating point `12.0`"},
      {"-0.25", "floating point `-0.25`"},
      {"1e300", "floating point `1e+300`"},
      {"\"x\"", "string \"x\""},
      {"\"\"", "string \"\""},
      {"[1,2]", "sequence"},
      {"[]", "sequence"},
      {"{\"a\":1}", "map"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(describe_found(nlohmann::json::parse(row.json)), row.found);
  }
}

}  // namespace
}  // namespace tarnovek::commands
