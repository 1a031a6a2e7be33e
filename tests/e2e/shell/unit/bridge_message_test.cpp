/*
 * Checks how decode_bridge_message turns the JSON text of a page's call into a command name and a
 * payload, and which texts it refuses. Messages are built as JSON objects and dumped to text, so
 * each case passes through the real parser. The payload is a variant: `args` arrives as json,
 * `bytes` as a byte vector. The run key is tested at the end, because its 64 hex characters are
 * the form that the decoder compares.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include "shell/run_key.h"

namespace tarnovek::shell {
namespace {

using nlohmann::json;
const std::string kKey(64, 'a');

std::string message(json fields) {
  return fields.dump();
}

TEST(BridgeMessage, CarriesNameAndArgumentsUnchanged) {
  // 4294967296 is 2^32, one more than 32 bits can hold, so a decoder that narrowed numbers would
  // fail the comparison. The spaces and the null show that nothing is trimmed or dropped.
  json args = {{"gameDir", " spaced "}, {"pid", 4294967296}, {"n", nullptr}};
  auto call = decode_bridge_message(message({{"key", kKey}, {"name", "x"}, {"args", args}}), kKey);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->name, "x");
  EXPECT_EQ(std::get<json>(call->payload), args);

  // Not an object, and no arguments at all: both reach the command table as they are.
  call = decode_bridge_message(message({{"key", kKey}, {"name", "x"}, {"args", 5}}), kKey);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(std::get<json>(call->payload), json(5));
  call = decode_bridge_message(message({{"key", kKey}, {"name", "x"}}), kKey);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(std::get<json>(call->payload), json::object());
}

TEST(BridgeMessage, BytesBecomeABytesPayload) {
  auto call =
      decode_bridge_message(message({{"key", kKey}, {"name", "x"}, {"bytes", {0, 1, 255}}}), kKey);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(call->payload),
            (std::vector<std::uint8_t>{0, 1, 255}));
  // With nlohmann's initializer lists the braces make one-element arrays such as [256], while
  // json("abc") is a bare string and no array at all.
  for (json bad : {json{256}, json{-1}, json{1.5}, json{"1"}, json("abc")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(
        decode_bridge_message(message({{"key", kKey}, {"name", "x"}, {"bytes", bad}}), kKey));
  }
}

TEST(BridgeMessage, RefusesMessagesWithoutThisRunsKey) {
  const std::string wrong(64, 'b');
  // The keys of 63 and 65 characters agree with the right one wherever both have a character, so a
  // comparison that stopped at the shorter length would accept them.
  const std::string cases[] = {
      message({{"name", "exit_app"}, {"args", json::object()}}),
      message({{"key", wrong}, {"name", "exit_app"}}),
      message({{"key", kKey.substr(1)}, {"name", "exit_app"}}),
      message({{"key", kKey + "a"}, {"name", "exit_app"}}),
      message({{"key", 1}, {"name", "exit_app"}}),
      message({{"key", ""}, {"name", "exit_app"}}),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto call = decode_bridge_message(text, kKey);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(), "refused a bridge call: the message does not carry this run's key");
  }
  // An empty expected key never matches, not even an empty one.
  EXPECT_FALSE(decode_bridge_message(message({{"key", ""}, {"name", "x"}}), ""));
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  // The last two carry the right key, so what gets them refused is the missing name or its type.
  for (std::string text : {std::string("not json"), std::string("\"exit_app\""), std::string("[1]"),
                           message({{"key", kKey}}), message({{"key", kKey}, {"name", 3}})}) {
    SCOPED_TRACE(text);
    auto call = decode_bridge_message(text, kKey);
    ASSERT_FALSE(call.has_value());
    EXPECT_TRUE(call.error().starts_with("refused a bridge call: ")) << call.error();
  }
}

TEST(RunKey, FreshHexKeyOf32Bytes) {
  auto first = make_run_key();
  auto second = make_run_key();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(run_key_matches(*first, *first));
  EXPECT_FALSE(run_key_matches(*first, *second));
}

}  // namespace
}  // namespace tarnovek::shell
