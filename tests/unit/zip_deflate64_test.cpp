// Deflate64 streams written bit by bit, so that each feature of the format that differs
// from Deflate is present for sure: length code 285 with 16 extra bits and distance codes
// 30 and 31. Every stream is also decoded with input arriving one byte at a time and output
// taken 7 bytes at a time, which drives the decoder through all its pause points.
#include <gtest/gtest.h>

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
  auto decoder = make_deflate64_decoder();
  if (!decoder) return fail(decoder.error());
  return test_support::decode(**decoder, input, in_step, out_step);
}

void expect_decodes_to(const Bytes& stream, const Bytes& expected) {
  for (auto [in_step, out_step] :
       {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 20}, {1, 7}, {4096, 8192}}) {
    SCOPED_TRACE("input by " + std::to_string(in_step) + ", output by " + std::to_string(out_step));
    auto out = decode(stream, in_step, out_step);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->size(), expected.size());
    EXPECT_TRUE(*out == expected);
  }
}

TEST(Deflate64, LengthCode285TakesSixteenExtraBits) {
  BitWriter w;
  w.bits(1, 1);  // last block
  w.bits(1, 2);  // fixed codes
  w.fixed_literal('a');
  w.fixed_literal(285);
  w.bits(0xFFFF, 16);  // length 3 + 65535
  w.code(0, 5);        // distance 1
  w.fixed_literal('b');
  w.fixed_literal(285);
  w.bits(7, 16);  // length 10
  w.code(0, 5);
  w.fixed_literal(256);
  Bytes expected(1 + 65538, 'a');
  expected.push_back('b');
  expected.insert(expected.end(), 10, 'b');
  expect_decodes_to(w.finish(), expected);
}

TEST(Deflate64, DistanceCodes30And31ReachBack64KiB) {
  std::mt19937 rng(7);
  Bytes data(65535);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  BitWriter w;
  w.bits(0, 1);  // a stored block first
  w.bits(0, 2);
  w.align();
  w.bits(65535, 16);
  w.bits(0, 16);
  for (auto b : data) w.byte(b);
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_literal(279);  // length 99 + 1
  w.bits(1, 4);
  w.code(31, 5);  // distance 49153 + 847
  w.bits(847, 14);
  w.fixed_literal(257);  // length 3
  w.code(30, 5);         // distance 32769 + 7231
  w.bits(7231, 14);
  w.fixed_literal(285);  // length 3 + 200
  w.bits(200, 16);
  w.code(31, 5);  // distance 49153 + 16383: the whole 64 KiB window
  w.bits(16383, 14);
  w.fixed_literal(256);

  Bytes expected = data;
  auto copy = [&](std::size_t distance, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
      expected.push_back(expected[expected.size() - distance]);
  };
  copy(50000, 100);
  copy(40000, 3);
  copy(65536, 203);
  expect_decodes_to(w.finish(), expected);
}

TEST(Deflate64, DamagedStreamsFail) {
  struct Row {
    const char* what;
    Bytes stream;
  };
  BitWriter far;
  far.bits(1, 1);
  far.bits(1, 2);
  far.fixed_literal('x');
  far.fixed_literal(258);  // length 4 at distance 2: only 1 byte so far
  far.code(1, 5);
  far.fixed_literal(256);
  BitWriter bad_type;
  bad_type.bits(1, 1);
  bad_type.bits(3, 2);
  BitWriter bad_stored;
  bad_stored.bits(1, 1);
  bad_stored.bits(0, 2);
  bad_stored.align();
  bad_stored.bits(10, 16);
  bad_stored.bits(10, 16);
  BitWriter cut;  // a block that never ends
  cut.bits(1, 1);
  cut.bits(1, 2);
  for (int i = 0; i < 100; ++i) cut.fixed_literal('z');
  BitWriter bad_symbol;
  bad_symbol.bits(1, 1);
  bad_symbol.bits(1, 2);
  bad_symbol.fixed_literal(286);
  const Row rows[] = {
      {"distance too far back", far.finish()},      {"block type 3", bad_type.finish()},
      {"stored length check", bad_stored.finish()}, {"data ends early", cut.finish()},
      {"length symbol 286", bad_symbol.finish()},   {"nothing at all", Bytes{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (std::size_t in_step : {std::size_t{1} << 20, std::size_t{1}}) {
      auto out = decode(row.stream, in_step, 8192);
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().starts_with("invalid Zip archive: ")) << out.error();
    }
  }
}

}  // namespace
}  // namespace tarnovek::zip
