// The parts of a multipart/byteranges answer (several ranges asked for in one request), read
// in order as they come: each part's head must name exactly the range expected next, and its
// data is read like a body of that many bytes. Anything else (another range, a part missing, a
// head too long) is a failure, and the caller asks for the ranges one by one instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace tarnovek::install {

// The boundary of a "multipart/byteranges; boundary=…" content type (quoted or not), or nothing.
std::optional<std::string> byteranges_boundary(std::string_view content_type);

class ByterangesReader {
 public:
  ByterangesReader(net::HttpResponse& body, std::string boundary)
      : body_(body), delimiter_("--" + std::move(boundary)) {}

  // Reads the next part's head: true when it carries bytes [first, last] of `total`.
  bool next_part(std::uint64_t first, std::uint64_t last, std::uint64_t total);

  // Up to `size` bytes of the current part's data (the caller reads exactly its length); 0 at
  // the end of the body. Failure: the body's.
  Result<std::size_t> read(char* out, std::size_t size);

 private:
  // The next line without its line end; nothing at the body's end, on a failure or past 1 KiB.
  std::optional<std::string> line();

  net::HttpResponse& body_;
  std::string delimiter_;
  std::string pending_;  // bytes read from the body and not yet taken
  std::size_t taken_ = 0;
};

}  // namespace tarnovek::install
