// The files of a ranged install that the signed release publishes piece tables for: each is
// built in the staging folder from the pieces the game directory already holds and the pieces
// fetched, so that an update fetches only what changed inside a large file. Every piece, copied
// or fetched, is checked against its SHA-256 from the table before it is written; the table is
// checked against the signed manifest, so a file made of all its pieces is the manifest's row.
//
//   prepare:  each file's table fetched and checked against the signed manifest and the
//             archive's directory (a table the server does not have leaves its file to be
//             fetched whole; one that fails its check fails the install); the pieces of a
//             staged file that an earlier install of this archive began checked and kept; the
//             installed files read once, cut, hashed on two threads, and every piece a new file
//             wants written into its staged file; the requests for the rest planned (progress
//             counts their bytes, and the tables' own)
//   run:      the missing pieces fetched side by side over the install's connections (several
//             ranges a request where the server answers so), decoded in file order (raw inflate
//             primed with the 32 KiB before them) and written; one range a request after any
//             failure
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "delivery/fetch/range_requests.h"
#include "delivery/fetch/retry_schedule.h"
#include "delivery/plan/update_plan.h"
#include "delivery/progress/install_progress.h"
#include "delivery/staging/staging_folder.h"

namespace tarnovek::install {

// Where a file's piece table is published: "<archive path>.pieces/<its SHA-256>", the query
// kept as for the manifest.
std::string piece_table_address(const std::string& archive_url, const ManifestFile& row);

class PieceUpdates {
 public:
  // `files`: the plan's files to update by pieces (each with a manifest row naming a table),
  // copied: the plan may move some of them to its whole files once their tables are known.
  PieceUpdates(std::vector<PlannedFile> files, const StagingFolder& staging,
               RangeRequests& requests, RetrySchedule& retries, InstallObserver& observer);
  ~PieceUpdates();

  // Fetches the tables, counting their bytes in `progress` as they arrive (its total still
  // unknown), copies the pieces the game directory holds and plans the rest. Failure: the release
  // check's text ("release check failed: the piece table of data/a.pak …"), kInstallPausedText.
  FetchEnd prepare(InstallProgress& progress);

  // The entry indexes of the files whose tables the server does not have (404, 410): they are
  // not updated here and must be fetched whole.
  const std::vector<std::size_t>& tables_missing() const;
  // The bytes of the tables fetched.
  std::uint64_t table_bytes() const;

  // Bytes the update will fetch; files already whole in the staging folder need none.
  std::uint64_t fetch_bytes() const;
  // True when some pieces are copied from the installed files rather than fetched.
  bool copies_any() const;

  // Writes every file into the staging folder, counting fetched bytes in `progress` and each
  // finished file in its entries; `written` learns of each file once it checked whole.
  FetchEnd run(InstallProgress& progress, const std::function<void(const PlannedFile&)>& written);

  // True once a whole piece is in a staged file: a stop keeps the staging folder for the next
  // install.
  bool staged_any() const;
  // A fetched piece or a finished file failed its check twice: nothing may be kept.
  bool check_failed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnovek::install
