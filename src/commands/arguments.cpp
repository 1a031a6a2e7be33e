/*
 * Reads named members of one call's JSON payload as typed values, or answers an error text naming
 * the key and the command. Both typed accessors share one lookup, so a bytes payload or a missing
 * key fails the same way for either, and only then check the type.
 */
#include "commands/arguments.h"

#include <limits>

#include "commands/json_found.h"

namespace tarnovek::commands {

std::string Arguments::error(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(detail);
  return text;
}

Result<const nlohmann::json*> Arguments::member(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    std::string detail = "command ";
    detail.append(command_).append(" expected a value for key ").append(key);
    detail.append(" but the IPC call used a bytes payload");
    return fail(error(key, detail));
  }
  const auto& object = std::get<nlohmann::json>(payload_);
  // JSON of another kind, such as an array or null, falls through to the missing-key error.
  if (object.is_object()) {
    auto found = object.find(key);
    // A member holding null counts as found and fails later by its type. The pointer leads into
    // the caller's payload and lasts no longer than it.
    if (found != object.end()) return &*found;
  }
  std::string detail = "command ";
  detail.append(command_).append(" missing required key ").append(key);
  return fail(error(key, detail));
}

Result<std::string> Arguments::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) {
    return fail(error(key, "invalid type: " + describe_found(**value) + ", expected a string"));
  }
  return (*value)->get<std::string>();
}

Result<std::uint32_t> Arguments::process_id(std::string_view key) const {
  auto value = member(key);
  if (!value) return fail(value.error());
  const nlohmann::json& v = **value;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  // is_number_integer also holds for unsigned values, so 4294967296 gets here too and fails the
  // upper bound.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  // -1 is an integer out of range, so an invalid value; 5.0 is a float, so an invalid type
  // although it is whole.
  const char* kind =
      (v.is_number_integer() || v.is_number_unsigned()) ? "invalid value: " : "invalid type: ";
  return fail(error(key, std::string(kind) + describe_found(v) + ", expected u32"));
}

}  // namespace tarnovek::commands
