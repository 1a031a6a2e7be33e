/*
 * Decides from the status and the parsed header fields alone whether an archive can be fetched in
 * ranges, and what each later answer means. The tail probe yields the total and a validator, which
 * are then arguments of the verdict on a range. No state is kept between calls.
 */
#include "net/range_answer.h"

#include <algorithm>

namespace tarnovek::net {

std::optional<TailProbe> judge_tail_probe(int status, const ResponseHeaders& headers,
                                          std::uint64_t asked) {
  if (status != 206 || !headers.content_range || !headers.content_range->total) {
    return std::nullopt;
  }
  const ContentRange& range = *headers.content_range;
  // With `asked` 100 and a total of 1000 only 900-999 passes; with a total of 40 the min keeps the
  // subtraction from wrapping, and the range must be 0-39.
  const std::uint64_t total = *range.total;
  // The last min(asked, total) bytes, and nothing else.
  if (total == 0 || range.last != total - 1 || range.first != total - std::min(asked, total)) {
    return std::nullopt;
  }
  TailProbe probe;
  if (is_strong_etag(headers.etag)) {
    probe.validator = headers.etag;
  } else if (!headers.last_modified.empty()) {
    probe.validator = headers.last_modified;
  } else {
    return std::nullopt;
  }
  probe.total = total;
  probe.tail_offset = range.first;
  probe.tail_size = range.last - range.first + 1;
  return probe;
}

bool is_retried_status(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

namespace {

// An ETag sent in If-Range is quoted; a date never starts with a quote. An answer without the
// field tells nothing, and its range alone is judged.
bool carries_other_validator(const ResponseHeaders& headers, std::string_view sent) {
  if (sent.empty()) return false;
  const std::string& carried = sent.front() == '"' ? headers.etag : headers.last_modified;
  return !carried.empty() && carried != sent;
}

}  // namespace

RangeVerdict judge_range_answer(int status, const ResponseHeaders& headers, std::uint64_t first,
                                std::uint64_t last, std::uint64_t total,
                                std::string_view validator) {
  switch (status) {
    case 206: {
      // Checked before the range, since a replaced archive of the same length can answer with the
      // very range asked for.
      if (carries_other_validator(headers, validator)) return RangeVerdict::changed;
      // A missing Content-Range, or one whose total is "*", does not equal this value and ends as
      // other_range.
      ContentRange asked{first, last, total};
      return headers.content_range == asked ? RangeVerdict::expected : RangeVerdict::other_range;
    }
    case 200:
      return RangeVerdict::changed;
    default:
      return is_retried_status(status) ? RangeVerdict::retry : RangeVerdict::refused;
  }
}

}  // namespace tarnovek::net
