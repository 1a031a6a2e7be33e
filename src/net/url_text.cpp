/*
 * Trims the ends on the view, then copies the rest without tabs and line breaks; spaces inside
 * stay.
 */
#include "net/url_text.h"

namespace tarnovek::net {
namespace {

bool is_c0_or_space(char c) {
  // Without the cast, UTF-8 bytes would be negative where char is signed and count as controls.
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string clean_address_text(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (!is_tab_or_newline(c)) cleaned += c;
  }
  return cleaned;
}

}  // namespace tarnovek::net
