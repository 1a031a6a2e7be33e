// One command call as the window shell delivers it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace tarnovek::commands {

// A call carries a JSON arguments object, or raw bytes when the page passed a binary buffer.
using CallPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CallPayload payload = nlohmann::json::object();
};

}  // namespace tarnovek::commands
