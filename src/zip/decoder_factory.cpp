/*
 * Turns an entry's numeric compression method into a decoder. The support check and the factory
 * each switch over the same seven methods, so a new one needs a case in both.
 */
#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {

bool is_supported_method(std::uint16_t method) {
  // Method has a fixed underlying type, so casting an unlisted number such as 1 is well defined
  // and simply matches no case.
  switch (static_cast<Method>(method)) {
    case Method::kStored:
    case Method::kDeflate:
    case Method::kDeflate64:
    case Method::kBzip2:
    case Method::kLzma:
    case Method::kZstandard:
    case Method::kXz:
      return true;
  }
  return false;
}

Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method,
                                              std::uint64_t uncompressed_size) {
  switch (static_cast<Method>(method)) {
    case Method::kStored:
      return make_stored_decoder();
    case Method::kDeflate:
      return make_deflate_decoder();
    case Method::kDeflate64:
      return make_deflate64_decoder();
    case Method::kBzip2:
      return make_bzip2_decoder();
    case Method::kLzma:
      return make_lzma_decoder(uncompressed_size);
    case Method::kZstandard:
      return make_zstd_decoder();
    case Method::kXz:
      return make_xz_decoder();
  }
  return fail(std::string(kMethodNotSupported));
}

}  // namespace tarnovek::zip
