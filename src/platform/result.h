// Errors as values: every fallible operation of the launcher answers either its value or one
// short English text that the page can show unchanged. No exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarnovek {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tarnovek
