#include "delivery/fetch/archive_download.h"

#include <optional>

#include "delivery/fetch/download_record.h"
#include "net/http_status.h"
#include "net/range_answer.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"
#include "text/size_text.h"

namespace tarnovek::install {
namespace {

// What If-Range may carry: a strong ETag, else the date of the last change; empty: neither, and
// the download cannot be continued safely.
std::string validator_of(const net::ResponseHeaders& headers) {
  if (net::is_strong_etag(headers.etag)) return headers.etag;
  return headers.last_modified;
}

struct TempPaths {
  std::string folder;
  std::string archive;
  std::string record;
};

Result<TempPaths> temp_paths() {
  auto folder = platform::user_temp_folder();
  if (!folder) return fail(folder.error());
  return TempPaths{*folder, platform::path_join(*folder, kClientArchiveName),
                   platform::path_join(*folder, kDownloadRecordName)};
}

std::uint64_t file_size_or_zero(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return 0;
  return file->size().value_or(0);
}

// What one request's body did.
enum class BodyEnd {
  complete,  // every byte saved
  broken,    // cut or stalled: retried
  restart,   // the bytes on disk are not a part of this archive: start again from byte 0
};

class ArchiveDownload {
 public:
  ArchiveDownload(const std::string& url, std::span<char> buffer, InstallObserver& observer,
                  const DownloadOptions& options)
      : url_(url),
        buffer_(buffer),
        observer_(observer),
        options_(options),
        retries_(options, observer) {}

  Result<std::string> run() {
    // A folder that cannot be made fails only after the server answered, as it always has, so
    // that an address that leads nowhere still says so first.
    auto paths = temp_paths();
    if (paths) continue_from_record(*paths);
    Status done = retries_.repeat([&] { return attempt(paths); }, [this] { return shown(); });
    if (!done) return fail(done.error());
    // A record that cannot be marked complete only costs the next install a fresh download.
    if (!validator_.empty()) {
      (void)write_download_record(paths->record, {url_, validator_, total_, true});
    }
    return paths->archive;
  }

 private:
  // One request for the archive, or for the rest of it.
  AttemptEnd attempt(const Result<TempPaths>& paths) {
    // Without a validator a piece of the archive could belong to another version of it.
    if (saved_ > 0 && validator_.empty()) start_over();
    const std::uint64_t asked = confirming() ? saved_ - 1 : saved_;
    net::HttpOptions http = options_.http;
    http.stop_requested = [this] { return observer_.stop_requested(); };
    if (saved_ > 0) {
      http.range_from = asked;
      http.if_range = validator_;
    }
    auto response = net::http_get(url_, http);
    if (!response) {
      if (observer_.stop_requested()) return fail(kInstallPausedText);
      std::string failure = "download error: " + response.error();
      // Before any answer, a missing server is reported at once rather than after a minute.
      if (!answered_) return fail(failure);
      return retry_after_drop(std::move(failure));
    }
    const int status = response->status();
    if (net::is_retried_status(status)) {
      return retry_after_refusal("download failed: HTTP " + net::status_line_text(status), status,
                                 response->retry_after());
    }
    if (status == 416 && saved_ > 0) return start_afresh();
    if (status < 200 || status > 299) {
      return fail("download failed: HTTP " + net::status_line_text(status));
    }
    if (!paths) return fail(paths.error());
    answered_ = true;
    auto end = saved_ > 0 && status == 206 ? continue_body(*response, *paths, asked)
                                           : whole_body(*response, *paths);
    if (!end) return fail(end.error());
    if (*end == BodyEnd::restart) return start_afresh();
    // An answer that ended before the archive's last byte (a server that sends the rest in
    // pieces, or a body cut where nobody could tell) is continued like a broken one, never
    // passed off as the whole archive.
    if (*end == BodyEnd::complete && total_ && saved_ != *total_) {
      if (saved_ > *total_) return start_afresh();
      last_failure_ = "download read error: the answer ended at byte " + std::to_string(saved_) +
                      " of " + std::to_string(*total_);
      end = BodyEnd::broken;
    }
    if (*end == BodyEnd::broken) return retry_after_drop(last_failure_);
    return attempt_finished();
  }

  AttemptEnd start_afresh() {
    start_over();
    return retry_at_once();
  }

  // An earlier install of this address left part or all of the archive: take it up.
  void continue_from_record(const TempPaths& paths) {
    auto record = read_download_record(paths.record);
    if (!record || record->url != url_ || record->validator.empty()) return;
    std::uint64_t size = file_size_or_zero(paths.archive);
    if (size == 0 || (record->total && size > *record->total)) return;
    saved_ = size;
    validator_ = record->validator;
    total_ = record->total;
  }

  // The whole archive is on disk: the request only asks for its last byte, to learn whether the
  // archive is still current.
  bool confirming() const { return saved_ > 0 && total_ && saved_ == *total_; }

  void start_over() {
    saved_ = 0;
    validator_.clear();
    total_.reset();
  }

  void report_bytes() {
    InstallProgress progress;
    progress.phase = InstallPhase::downloading;
    progress.bytes_done = saved_;
    progress.bytes_total = total_;
    observer_.report(progress);
  }

  // What the player sees while a retry waits.
  InstallProgress shown() const {
    InstallProgress progress;
    progress.bytes_done = saved_;
    progress.bytes_total = total_;
    return progress;
  }

  // Fails before a byte is written when the folder's file system cannot hold `needed` more
  // bytes; `freed` is what emptying the old archive gives back.
  Status check_space(const TempPaths& paths, std::uint64_t needed, std::uint64_t freed) {
    auto free = platform::available_bytes(paths.folder);
    // Free space that cannot be learnt is no reason to refuse; a full disk still says so.
    if (!free) return {};
    if (needed > *free + freed) return fail(text::describe_shortage(paths.folder, needed, *free));
    return {};
  }

  // The archive from byte 0, over whatever lay there.
  Result<BodyEnd> whole_body(net::HttpResponse& response, const TempPaths& paths) {
    const net::ResponseHeaders& headers = response.headers();
    std::optional<std::uint64_t> total = headers.content_length;
    if (response.status() == 206 && headers.content_range) total = headers.content_range->total;
    if (total) {
      auto fits = check_space(paths, *total, file_size_or_zero(paths.archive));
      if (!fits) return fail(fits.error());
    }
    // The old record goes before the archive is emptied, and the new one comes after: a
    // launcher killed in between leaves no record, never one that describes other bytes.
    if (auto removed = remove_download_record(paths.record); !removed) return fail(removed.error());
    auto file = platform::OutputFile::create(paths.archive);
    if (!file) return fail(file.error());
    saved_ = 0;
    validator_ = validator_of(headers);
    total_ = total;
    if (!validator_.empty()) {
      auto written = write_download_record(paths.record, {url_, validator_, total_, false});
      if (!written) return fail(written.error());
    }
    return copy_body(response, *file);
  }

  // A 206 to a request for the rest: appended when it is the piece that was asked for.
  Result<BodyEnd> continue_body(net::HttpResponse& response, const TempPaths& paths,
                                std::uint64_t asked) {
    const net::ResponseHeaders& headers = response.headers();
    const std::string validator = validator_of(headers);
    const auto& range = headers.content_range;
    bool same_total = !range || !range->total || !total_ || *range->total == *total_;
    if (!range || range->first != asked || !same_total ||
        (!validator.empty() && validator != validator_)) {
      return BodyEnd::restart;
    }
    if (!total_ && range->total) {
      total_ = range->total;
      (void)write_download_record(paths.record, {url_, validator_, total_, false});
    }
    if (confirming()) return confirm_last_byte(response, paths);
    if (total_) {
      auto fits = check_space(paths, *total_ - saved_, 0);
      if (!fits) return fail(fits.error());
    }
    auto file = platform::OutputFile::append(paths.archive);
    if (!file) return fail(file.error());
    auto end = copy_body(response, *file);
    // The answer's own last byte: short of it, the rest is asked for again; past it, the bytes
    // on disk are not the ones the server named.
    if (end && *end == BodyEnd::complete && saved_ != range->last + 1) {
      if (saved_ > range->last + 1) return BodyEnd::restart;
      last_failure_ = "download read error: the answer ended at byte " + std::to_string(saved_) +
                      " of " + std::to_string(range->last + 1);
      return BodyEnd::broken;
    }
    return end;
  }

  // The answer to "the last byte, if unchanged": the saved archive is current when that byte is
  // the one on disk.
  Result<BodyEnd> confirm_last_byte(net::HttpResponse& response, const TempPaths& paths) {
    char received[2];
    std::size_t count = 0;
    for (;;) {
      auto got = response.read(received + count, sizeof received - count);
      if (!got) {
        if (observer_.stop_requested()) return fail(kInstallPausedText);
        last_failure_ = "download read error: " + got.error();
        return BodyEnd::broken;
      }
      if (*got == 0 || count + *got == sizeof received) {
        count += *got;
        break;
      }
      count += *got;
    }
    char on_disk = 0;
    auto archive = platform::InputFile::open(paths.archive);
    bool same = count == 1 && archive &&
                archive->read_at(saved_ - 1, &on_disk, 1).value_or(0) == 1 &&
                on_disk == received[0];
    if (!same) return BodyEnd::restart;
    report_bytes();
    return BodyEnd::complete;
  }

  Result<BodyEnd> copy_body(net::HttpResponse& response, platform::OutputFile& file) {
    report_bytes();
    for (;;) {
      if (observer_.stop_requested()) {
        (void)file.close();
        return fail(kInstallPausedText);
      }
      auto got = response.read(buffer_.data(), buffer_.size());
      if (!got) {
        (void)file.close();
        if (observer_.stop_requested()) return fail(kInstallPausedText);
        last_failure_ = "download read error: " + got.error();
        return BodyEnd::broken;
      }
      if (*got == 0) break;
      if (options_.archive_size && saved_ + *got > archive_size_bound(*options_.archive_size)) {
        (void)file.close();
        return fail("download read error: the archive is larger than the " +
                    std::to_string(*options_.archive_size) +
                    " bytes the signed release manifest gives");
      }
      if (auto written = file.write(buffer_.data(), *got); !written) {
        return fail("download read error: " + written.error());
      }
      saved_ += *got;
      report_bytes();
    }
    if (auto closed = file.close(); !closed) return fail("download read error: " + closed.error());
    return BodyEnd::complete;
  }

  const std::string& url_;
  std::span<char> buffer_;
  InstallObserver& observer_;
  const DownloadOptions& options_;

  // Bytes of the archive on disk, the validator they belong to, and the whole size if known.
  std::uint64_t saved_ = 0;
  std::string validator_;
  std::optional<std::uint64_t> total_;

  RetrySchedule retries_;
  std::string last_failure_;
  // The server has answered in this install: from then on a connection that cannot be made is
  // retried.
  bool answered_ = false;
};

}  // namespace

Result<std::string> download_archive(const std::string& url, std::span<char> buffer,
                                     InstallObserver& observer, const DownloadOptions& options) {
  return ArchiveDownload(url, buffer, observer, options).run();
}

void forget_downloaded_archive() {
  if (auto paths = temp_paths()) (void)remove_download_record(paths->record);
}

}  // namespace tarnovek::install
