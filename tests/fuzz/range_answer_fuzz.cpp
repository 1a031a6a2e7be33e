// The ranged install's reading of a server's answer: arbitrary header lines (as a server could
// send them) taken into the response fields, then judged as the answer to the tail probe and to
// a range request. A probe that is accepted must describe a tail inside the archive that ends at
// its last byte, and only an exact Content-Range under the validator sent in If-Range may be
// taken as the bytes asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/range_answer.h"
#include "net/response_headers.h"

using tarnovek::net::judge_range_answer;
using tarnovek::net::judge_tail_probe;
using tarnovek::net::RangeVerdict;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int status = 100 + data[0] + 256 * (data[1] & 1);
  const std::uint64_t asked = std::uint64_t{data[2]} << (data[3] % 40);
  std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
  tarnovek::net::ResponseHeaders headers;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    tarnovek::net::take_header_line(line, headers);
    text.remove_prefix(line.size());
  }

  if (auto probe = judge_tail_probe(status, headers, asked)) {
    if (probe->validator.empty() || probe->tail_size == 0 || probe->tail_size > asked ||
        probe->tail_offset + probe->tail_size != probe->total) {
      std::abort();
    }
  }
  if (headers.content_range && headers.content_range->total) {
    const auto& range = *headers.content_range;
    const std::string& sent = headers.etag;
    if (judge_range_answer(status, headers, range.first, range.last, *range.total, sent) ==
            RangeVerdict::expected &&
        status != 206) {
      std::abort();
    }
    if (judge_range_answer(206, headers, range.first + 1, range.last, *range.total, sent) ==
        RangeVerdict::expected) {
      std::abort();
    }
    // A tag other than the one the answer carries.
    if (!headers.etag.empty() &&
        judge_range_answer(206, headers, range.first, range.last, *range.total,
                           "\"" + headers.etag + "\"") != RangeVerdict::changed) {
      std::abort();
    }
  }
  return 0;
}
