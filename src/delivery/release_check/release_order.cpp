#include "delivery/release_check/release_order.h"

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/paths.h"

namespace tarnovek::install {

Result<std::optional<std::uint64_t>> read_kept_order(const std::string& game_dir) {
  const std::string path = platform::path_join(game_dir, kReleaseOrderFileName);
  if (platform::path_kind(path) == platform::PathKind::nothing) {
    return std::optional<std::uint64_t>();
  }
  const std::string prefix =
      "release check failed: the installed release's order cannot be read from " + path + ": ";
  auto text = platform::read_whole_file(path);
  if (!text) return fail(prefix + text.error());
  std::string_view number(*text);
  if (number.ends_with('\n')) number.remove_suffix(1);
  auto order = parse_record_size(number);
  if (!order) return fail(prefix + "it holds no order");
  return std::optional<std::uint64_t>(*order);
}

std::string kept_order_text(std::uint64_t order) {
  return std::to_string(order) + "\n";
}

Status check_release_order(const ReleaseManifest& manifest, std::optional<std::uint64_t> kept,
                           std::string_view installed_version) {
  if (!kept || (manifest.order && *manifest.order >= *kept)) return {};
  if (manifest.version == installed_version) {
    return fail("release check failed: this release of " + manifest.version +
                " is older than the installed one");
  }
  return fail("release check failed: " + manifest.version + " is older than the installed " +
              std::string(installed_version));
}

Status keep_release_order(const std::string& game_dir, std::uint64_t order) {
  const std::string path = platform::path_join(game_dir, kReleaseOrderFileName);
  const std::string partial = path + ".part";
  if (auto written = platform::write_whole_file(partial, kept_order_text(order)); !written) {
    return written;
  }
  if (auto moved = platform::move_file(partial, path); !moved) {
    (void)platform::remove_file(partial);
    return moved;
  }
  return {};
}

}  // namespace tarnovek::install
