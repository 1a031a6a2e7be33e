// The Deflate decoder of this build (ISA-L's, or zlib's where ISA-L is not built) on streams
// that zlib's encoder writes: stored, fixed-code and dynamic-code blocks and long runs.
// Each is also decoded with input arriving a byte at a time and output taken a few bytes at
// a time, which stops the decoder inside headers and matches and leaves it holding bits
// between calls. Damaged streams fail with the same texts whichever library decodes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zip/decoder.h"
#include "zip_decode_helpers.h"

namespace tarnovek::zip {
namespace {

using test_support::BitWriter;
using test_support::Bytes;

Result<Bytes> decode(const Bytes& input, std::size_t in_step, std::size_t out_step) {
  auto decoder = make_deflate_decoder();
  if (!decoder) return fail(decoder.error());
  return test_support::decode(**decoder, input, in_step, out_step);
}

// Text-like lines, incompressible bytes and a run longer than the 32 KiB window.
Bytes sample() {
  std::mt19937 rng(11);
  const char* words[] = {"pak", "texture", "shader", "level", "0x3f", "sound", "{\"id\": ", "\n"};
  Bytes data;
  while (data.size() < 120'000) {
    std::string word = words[rng() % 8];
    data.insert(data.end(), word.begin(), word.end());
    data.push_back(' ');
  }
  for (int i = 0; i < 40'000; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  data.insert(data.end(), 70'000, 0);
  return data;
}

Bytes deflate_raw(const Bytes& data, int level, int strategy) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : Bytes{};
}

TEST(Deflate, DecodesWhatZlibWritesInPiecesOfAnySize) {
  struct Encoding {
    const char* what;
    int level;
    int strategy;
  };
  const Encoding encodings[] = {
      {"stored blocks", 0, Z_DEFAULT_STRATEGY},
      {"fixed codes", 6, Z_FIXED},
      {"dynamic codes, fast", 1, Z_DEFAULT_STRATEGY},
      {"dynamic codes, best", 9, Z_DEFAULT_STRATEGY},
      {"runs only", 6, Z_RLE},
  };
  const Bytes data = sample();
  for (const Bytes& original : {data, Bytes{}}) {
    for (const Encoding& encoding : encodings) {
      Bytes stream = deflate_raw(original, encoding.level, encoding.strategy);
      ASSERT_FALSE(stream.empty());
      for (auto [in_step, out_step] : {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 20},
                                       {256 << 10, 8192},
                                       {1, 7},
                                       {5, 1}}) {
        SCOPED_TRACE(std::string(encoding.what) + " of " + std::to_string(original.size()) +
                     " bytes, input by " + std::to_string(in_step) + ", output by " +
                     std::to_string(out_step));
        auto out = decode(stream, in_step, out_step);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->size(), original.size());
        EXPECT_TRUE(*out == original);
      }
    }
  }
}

TEST(Deflate, DamagedStreamsFailWithTheReadersTexts) {
  struct Row {
    const char* what;
    Bytes stream;
    const char* text;  // the failure starts with this
  };
  const std::string damaged = "invalid Zip archive: damaged Deflate data (";
  const std::string ends = "invalid Zip archive: Deflate data ends unexpectedly";
  BitWriter bad_type;
  bad_type.bits(1, 1);
  bad_type.bits(3, 2);
  BitWriter far;
  far.bits(1, 1);
  far.bits(1, 2);
  far.fixed_literal('x');
  far.fixed_literal(258);  // length 4 at distance 2: only 1 byte so far
  far.code(1, 5);
  far.fixed_literal(256);
  BitWriter bad_symbol;
  bad_symbol.bits(1, 1);
  bad_symbol.bits(1, 2);
  bad_symbol.fixed_literal('x');
  bad_symbol.fixed_literal(286);
  BitWriter bad_stored;
  bad_stored.bits(1, 1);
  bad_stored.bits(0, 2);
  bad_stored.align();
  bad_stored.bits(10, 16);
  bad_stored.bits(10, 16);
  Bytes whole = deflate_raw(sample(), 6, Z_DEFAULT_STRATEGY);
  Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 3));
  Bytes last_byte_missing(whole.begin(), whole.end() - 1);

  const std::string type_text = damaged + "invalid block";
  const std::string far_text = damaged + "invalid distance too far back)";
  const std::string symbol_text = damaged + "invalid literal/length";
  const Row rows[] = {
      {"block type 3", bad_type.finish(), type_text.c_str()},
      {"distance too far back", far.finish(), far_text.c_str()},
      {"length symbol 286", bad_symbol.finish(), symbol_text.c_str()},
      {"stored length check", bad_stored.finish(), damaged.c_str()},
      {"a third of a stream", cut, ends.c_str()},
      {"last byte missing", last_byte_missing, ends.c_str()},
      {"nothing at all", Bytes{}, ends.c_str()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (std::size_t in_step : {std::size_t{1} << 20, std::size_t{1}}) {
      auto out = decode(row.stream, in_step, 8192);
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().starts_with(row.text)) << out.error();
    }
  }
}

}  // namespace
}  // namespace tarnovek::zip
