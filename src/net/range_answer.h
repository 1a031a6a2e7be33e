// What a server's answer to a Range request means for a ranged install. Pure decisions on the
// status and the head's fields, so that they are tested and fuzzed without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/response_headers.h"

namespace tarnovek::net {

// What the probe for the archive's tail tells, when the server offers what the ranged install
// needs: a 206 whose Content-Range names the total and ends at the archive's last byte, and a
// validator (a strong ETag, else Last-Modified) to send in If-Range.
struct TailProbe {
  std::uint64_t total = 0;
  std::uint64_t tail_offset = 0;
  std::uint64_t tail_size = 0;
  std::string validator;
};

// Nothing when the answer to "the last `asked` bytes" does not allow the ranged path (then
// the whole archive is downloaded as without ranges).
std::optional<TailProbe> judge_tail_probe(int status, const ResponseHeaders& headers,
                                          std::uint64_t asked);

// 408, 429, 500, 502, 503, 504: a passing refusal, worth another attempt.
bool is_retried_status(int status);

enum class RangeVerdict {
  expected,     // 206 with exactly the bytes asked for
  changed,      // 200, or a 206 with another validator: the archive changed
  other_range,  // 206 with other bytes or another total than asked for
  retry,        // 408, 429, 500, 502, 503, 504: worth another attempt
  refused,      // any other status
};

// The answer to a request for bytes [first, last] of an archive of `total` bytes sent with
// If-Range: `validator` (a strong ETag or a Last-Modified date, as judge_tail_probe chose it).
// A server that ignores If-Range answers 206 even after the archive was replaced; the validator
// the answer carries in the same field (ETag for a tag, Last-Modified for a date) then differs
// from the one sent, and its bytes belong to another archive whatever range they claim.
RangeVerdict judge_range_answer(int status, const ResponseHeaders& headers, std::uint64_t first,
                                std::uint64_t last, std::uint64_t total,
                                std::string_view validator);

}  // namespace tarnovek::net
