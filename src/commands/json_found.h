// How a JSON value is described in argument errors ("integer `5`", "sequence", ...).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarnovek::commands {

// null -> "null"; booleans -> "boolean `true`"; whole numbers -> "integer `-5`";
// fractions -> "floating point `1.5`" (shortest form, "12.0" for whole floats);
// strings -> "string \"x\""; arrays -> "sequence"; objects -> "map".
std::string describe_found(const nlohmann::json& value);

}  // namespace tarnovek::commands
