/*
 * Turns one JSON message from the page into a CommandCall, or into an error that begins with
 * "refused a bridge call: ". The key is checked before the name and the payload, so a message with
 * a wrong key is refused without either being looked at. The payload is taken from "bytes", else
 * from "args", else it is an empty object.
 */
#include "shell/bridge_message.h"

#include <cstdint>
#include <vector>

#include "shell/run_key.h"

namespace tarnovek::shell {
namespace {

using nlohmann::json;

Result<std::vector<std::uint8_t>> decode_bytes(const json& bytes) {
  if (!bytes.is_array()) return fail("bytes payload is not a list");
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (const json& b : bytes) {
    // Tested at 64 bits, because narrowing first would turn 256 into 0. 255 passes; 256, -1 and
    // 1.0 are refused.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      return fail("bytes payload holds a value that is not a byte");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace

Result<commands::CommandCall> decode_bridge_message(std::string_view message_json,
                                                    std::string_view run_key) {
  const std::string prefix = "refused a bridge call: ";
  // With exceptions off, text that does not parse yields a discarded value, which fails the object
  // test below.
  json message = json::parse(message_json, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return fail(prefix + "the message is not an object");

  auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      !run_key_matches(run_key, key->get_ref<const std::string&>())) {
    return fail(prefix + "the message does not carry this run's key");
  }
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return fail(prefix + "the message names no command");
  }

  commands::CommandCall call;
  call.name = name->get<std::string>();
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    auto decoded = decode_bytes(*bytes);
    if (!decoded) return fail(prefix + decoded.error());
    call.payload = std::move(*decoded);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.payload = std::move(*args);
  } else {
    call.payload = json::object();
  }
  return call;
}

}  // namespace tarnovek::shell
