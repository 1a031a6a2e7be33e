// The requests of a ranged install: each asks for bytes of the archive with If-Range carrying
// the validator of the first answer, under the download's limits, and its answer is judged
// against what was asked for. They share their connections, from every thread of the install:
// a request goes out on a connection an earlier one left open (or as another HTTP/2 stream).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "delivery/fetch/retry_schedule.h"
#include "delivery/progress/install_progress.h"
#include "net/http_client.h"
#include "net/range_answer.h"
#include "platform/result.h"

namespace tarnovek::install {

// How one fetch of a part of the archive by ranges ended.
struct FetchEnd {
  enum Kind {
    done,
    archive_changed,
    broken,  // the body broke off: the rest is asked for again after a wait
    failed,
    not_ranged,  // the directory is too large to hold: the whole-archive path installs
  } kind = done;
  std::string text;  // broken, failed: what the player reads
};

class RangeRequests {
 public:
  // `observer`'s pause ends any wait for the server at once.
  RangeRequests(const std::string& url, const DownloadOptions& download,
                const InstallObserver& observer)
      : RangeRequests(url, download, observer,
                      net::open_http_connections(download.range_connections)) {}

  const std::string& url() const { return url_; }
  // The archive's total size, from the tail probe on.
  std::uint64_t total() const { return total_; }
  // How many of these requests an install may run at once.
  unsigned connections() const { return download_.range_connections; }
  std::uint64_t segment_size() const { return download_.range_segment_size; }
  // The player has asked to pause.
  bool stopped() const { return observer_.stop_requested(); }

  // The same requests, their waits ended by `observer`'s pause instead (for another thread).
  RangeRequests with_observer(const InstallObserver& observer) const {
    RangeRequests copy(url_, download_, observer, connections_);
    copy.validator_ = validator_;
    copy.total_ = total_;
    return copy;
  }

  // The same requests for another file the release publishes beside the archive, of `total`
  // bytes (known from signed data), without If-Range: each answer must carry exactly the bytes
  // asked for of that total. `url` must outlive the copy.
  RangeRequests for_file(const std::string& url, std::uint64_t total) const {
    RangeRequests copy(url, download_, observer_, connections_);
    copy.total_ = total;
    return copy;
  }

  // From the tail probe on: the archive's validator and total size.
  void set_archive(const net::TailProbe& probe) {
    validator_ = probe.validator;
    total_ = probe.total;
  }

  // The last `size` bytes of the archive, without If-Range. Failure: "download error: …", or
  // kInstallPausedText.
  Result<net::HttpResponse> last_bytes(std::uint64_t size) const;

  // What asking for bytes [first, last] with If-Range came to.
  struct Answer {
    // The answer carries exactly those bytes: its body is to be read.
    std::optional<net::HttpResponse> body;
    // The archive on the server is no longer the one planned with (a 200 to If-Range, or a
    // 206 that names another validator).
    bool archive_changed = false;
    // Without a body, the attempt's end: another attempt after a drop or a passing refusal,
    // the install's failure for other bytes or a refusal, or finished when the archive
    // changed. Failure texts: "download error: …", "download failed: HTTP …", "download
    // error: the server sent other bytes …", kInstallPausedText.
    AttemptEnd end = attempt_finished();
  };
  Answer ask(std::uint64_t first, std::uint64_t last) const;

  // Asks for several ranges in one request ("first-last,first-last,…") with If-Range. The
  // response only when it is a 206 (its body multipart/byteranges when the server answered every
  // range); any other answer (a 200, a refusal, a failure) is nothing: the caller asks for the
  // ranges one by one, and those answers are judged as ever.
  std::optional<net::HttpResponse> ask_several(const std::string& range_list) const;

 private:
  RangeRequests(const std::string& url, const DownloadOptions& download,
                const InstallObserver& observer, std::shared_ptr<net::HttpConnections> connections)
      : url_(url), download_(download), observer_(observer), connections_(std::move(connections)) {}

  net::HttpOptions http_options() const;

  const std::string& url_;
  const DownloadOptions& download_;
  const InstallObserver& observer_;
  std::shared_ptr<net::HttpConnections> connections_;
  std::string validator_;
  std::uint64_t total_ = 0;
};

}  // namespace tarnovek::install
