// The launcher page, compressed with Brotli at build time and built into the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::shell {

// The only asset of the launcher's content, with its leading slash.
inline constexpr std::string_view kPageAssetKey = "/index.html";
// The main window's content, relative to the shell's content address.
inline constexpr std::string_view kPageContentPath = "index.html";
inline constexpr std::string_view kPageMimeType = "text/html";

// The page as stored: Brotli (RFC 7932).
std::span<const std::uint8_t> embedded_page_brotli();

// Decompressed on every request, so that the program keeps only the compressed copy.
// Failure: a short description of the decoder's error.
Result<std::string> decompress_brotli(std::span<const std::uint8_t> compressed);

}  // namespace tarnovek::shell
