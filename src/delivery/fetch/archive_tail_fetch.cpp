#include "delivery/fetch/archive_tail_fetch.h"

#include <algorithm>

#include "net/http_status.h"

namespace tarnovek::install {
namespace {

// The first request asks for this much of the archive's end: where the end record can lie (it
// is followed by a comment of up to 64 KiB) and, for a client of several hundred files, its
// whole central directory. A larger directory costs one more request.
constexpr std::uint64_t kTailProbeSize = 22 + 0xFFFF;
// The most of the archive's end held in memory for its central directory (about 300,000
// entries). Where the server's end record says the directory begins is only a claim: a larger
// one is left to the whole-archive path, which reads it from the downloaded file.
constexpr std::uint64_t kMostTailBytes = 64 * 1024 * 1024;

bool read_fully(net::HttpResponse& response, std::uint8_t* out, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    auto got = response.read(reinterpret_cast<char*>(out) + done, size - done);
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

// `size` bytes of the body into `out`, which grows with what actually arrives rather than with
// what was asked for.
bool read_growing(net::HttpResponse& response, std::vector<std::uint8_t>& out, std::uint64_t size) {
  constexpr std::size_t kPiece = 64 * 1024;
  out.clear();
  while (out.size() < size) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at)));
    if (!read_fully(response, out.data() + at, out.size() - at)) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<net::TailProbe>> ArchiveTailFetch::probe() {
  auto response = requests_.last_bytes(kTailProbeSize);
  if (!response) return fail(response.error());
  const int status = response->status();
  if (status < 200 || status > 299) {
    if (status == 416 || net::is_retried_status(status)) return std::optional<net::TailProbe>();
    return fail("download failed: HTTP " + net::status_line_text(status));
  }
  auto probe = net::judge_tail_probe(status, response->headers(), kTailProbeSize);
  if (!probe) return std::optional<net::TailProbe>();
  tail_.resize(static_cast<std::size_t>(probe->tail_size));
  if (!read_fully(*response, tail_.data(), tail_.size())) return std::optional<net::TailProbe>();
  response->finish();
  probe_ = *probe;
  requests_.set_archive(probe_);
  return probe;
}

FetchEnd ArchiveTailFetch::read_directory(std::optional<zip::ArchiveDirectory>& directory) {
  for (;;) {
    auto parse = zip::parse_archive_tail(tail_, probe_.tail_offset, probe_.total);
    if (!parse) return {FetchEnd::failed, "bad zip: " + parse.error()};
    if (parse->directory) {
      directory = std::move(parse->directory);
      tail_.clear();
      tail_.shrink_to_fit();
      return {};
    }
    if (auto end = extend_tail(parse->need_from); end.kind != FetchEnd::done) return end;
  }
}

// Fetches [first, tail_offset) in front of the tail held so far, asked for again after a drop
// or a passing refusal on the install's retry schedule.
FetchEnd ArchiveTailFetch::extend_tail(std::uint64_t first) {
  const std::uint64_t last = probe_.tail_offset - 1;
  if (probe_.total - first > kMostTailBytes) return {FetchEnd::not_ranged, {}};
  FetchEnd end;
  Status fetched = retries_.repeat(
      [&]() -> AttemptEnd {
        auto answer = requests_.ask(first, last);
        if (answer.archive_changed) end = {FetchEnd::archive_changed, {}};
        if (!answer.body) return std::move(answer.end);
        std::vector<std::uint8_t> front;
        if (read_growing(*answer.body, front, last - first + 1)) {
          answer.body->finish();
          tail_.insert(tail_.begin(), front.begin(), front.end());
          probe_.tail_offset = first;
          return attempt_finished();
        }
        if (requests_.stopped()) return fail(kInstallPausedText);
        return retry_after_drop("download read error: error decoding response body");
      },
      [this] { return shown_; });
  if (!fetched) return {FetchEnd::failed, fetched.error()};
  return end;
}

}  // namespace tarnovek::install
