// The release manifest's strict reader, landing names, the manifest's address and SHA-256.
#include "delivery/release_check/release_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "delivery/release_check/release_check.h"
#include "platform/sha256.h"

namespace tarnovek::install {
namespace {

// Both digests have the form the reader takes: 64 lower-case hex digits. Repeated "a" looks the
// same however its digits are shuffled, so it is kDigestB that would show swapped or reversed
// bytes.
const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string manifest(const std::string& files) {
  return "tarnovek release manifest 1\nversion 1.4.2\narchive 1234 " + kDigestA + "\n" + files;
}

std::string manifest2(const std::string& files) {
  return "tarnovek release manifest 2\nversion 1.4.2\narchive 1234 " + kDigestA + "\n" + files;
}

std::string manifest3(const std::string& order, const std::string& files) {
  return "tarnovek release manifest 3\nversion 1.4.2\narchive 1234 " + kDigestA + "\norder " +
         order + "\n" + files;
}

TEST(ReleaseManifest, Format3NamesTheReleasesOrder) {
  auto parsed = parse_release_manifest(
      manifest3("1797587490", "file 5 " + kDigestA + " a.pak\npieces 300 " + kDigestB + "\n"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->order, 1797587490u);
  ASSERT_EQ(parsed->files.size(), 1u);
  EXPECT_TRUE(parsed->files[0].pieces);
  // Format 4 reads as format 3 (its tables are of another format).
  std::string four = manifest3("7", "file 5 " + kDigestA + " a.pak\npieces 300 " + kDigestB + "\n");
  // Replaces just the heading, measured by its own length, so the order and the rows reach the
  // reader exactly as a format 3 manifest would have them.
  four.replace(0, std::string_view("tarnovek release manifest 3").size(),
               "tarnovek release manifest 4");
  auto parsed4 = parse_release_manifest(four);
  ASSERT_TRUE(parsed4) << parsed4.error();
  EXPECT_EQ(parsed4->order, 7u);
  EXPECT_TRUE(parsed4->files[0].pieces);
  // Earlier formats have none.
  EXPECT_EQ(parse_release_manifest(manifest2(""))->order, std::nullopt);
  EXPECT_EQ(parse_release_manifest(manifest(""))->order, std::nullopt);
}

// A "pieces" row belongs to the file row directly above it: a.pak gets the table of 300 bytes,
// while b.txt, with no such row after it, keeps `pieces` empty.
TEST(ReleaseManifest, Format2NamesPieceTablesAfterTheirFiles) {
  auto parsed = parse_release_manifest(manifest2("file 5 " + kDigestA + " a.pak\npieces 300 " +
                                                 kDigestB + "\nfile 1 " + kDigestB + " b.txt\n"));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->files.size(), 2u);
  // Has to stop the test when it fails, since the next two checks dereference the optional.
  ASSERT_TRUE(parsed->files[0].pieces);
  EXPECT_EQ(parsed->files[0].pieces->size, 300u);
  EXPECT_EQ(platform::to_hex(parsed->files[0].pieces->sha256), kDigestB);
  EXPECT_FALSE(parsed->files[1].pieces);
}

// Covers both ends of the size range. The zero-byte file carries a digest that is not the SHA-256
// of empty data and is still read: the reader judges a row's form, not whether its values fit
// together.
TEST(ReleaseManifest, ReadsVersionArchiveAndFiles) {
  auto parsed = parse_release_manifest(manifest("file 0 " + kDigestB +
                                                " readme.txt\nfile 18446744073709551615 " +
                                                kDigestA + " data/maps/a map.bin\n"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "1.4.2");
  EXPECT_EQ(parsed->archive_size, 1234u);
  EXPECT_EQ(platform::to_hex(parsed->archive_sha256), kDigestA);
  ASSERT_EQ(parsed->files.size(), 2u);
  EXPECT_EQ(parsed->files[0].name, "readme.txt");
  EXPECT_EQ(parsed->files[0].size, 0u);
  EXPECT_EQ(platform::to_hex(parsed->files[0].sha256), kDigestB);
  EXPECT_EQ(parsed->files[1].name, "data/maps/a map.bin");  // blanks inside a name are fine
  // 18446744073709551615 is the largest size accepted; the refusal table below has the same number
  // plus one.
  EXPECT_EQ(parsed->files[1].size, UINT64_MAX);

  // File rows are optional. A text that stops inside the header is refused, but one that stops
  // right after it is a valid, empty list.
  auto empty = parse_release_manifest(manifest(""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->files.empty());
}

TEST(ReleaseManifest, RefusesAnythingBesideTheFormat) {
  const std::string good_row = "file 5 " + kDigestB + " a.txt\n";
  struct Row {
    const char* what;
    std::string text;
    const char* error;
  };
  const Row rows[] = {
      {"empty", "", "line 1: the manifest ends early"},
      {"later format", "tarnovek release manifest 5\n", "line 1: not a release manifest"},
      {"format 3 without its order", manifest3("1", "").substr(0, manifest3("1", "").find("order")),
       "line 4: the manifest ends early"},
      {"format 3, a file where the order is",
       manifest3("1", "").replace(manifest3("1", "").find("order 1"), 7,
                                  "file 5 " + kDigestB + " a.txt"),
       "line 4: expected the order"},
      {"order with a leading zero", manifest3("01", ""), "line 4: malformed order"},
      {"negative order", manifest3("-1", ""), "line 4: malformed order"},
      {"order twice", manifest3("1", "order 2\n"), "line 5: expected a file"},
      {"no version", "tarnovek release manifest 1\narchive 1 " + kDigestA + "\n",
       "line 2: expected the version"},
      {"blank version", "tarnovek release manifest 1\nversion  1.4\narchive 1 " + kDigestA + "\n",
       "line 2: malformed version"},
      {"no archive", "tarnovek release manifest 1\nversion 1.4\n",
       "line 3: the manifest ends early"},
      {"upper-case digest", manifest("file 5 " + std::string(64, 'A') + " a.txt\n"),
       "line 4: malformed file size or SHA-256"},
      {"short digest", manifest("file 5 " + kDigestB.substr(1) + " a.txt\n"),
       "line 4: malformed file size or SHA-256"},
      {"leading zero", manifest("file 05 " + kDigestB + " a.txt\n"),
       "line 4: malformed file size or SHA-256"},
      {"size beyond 64 bits", manifest("file 18446744073709551616 " + kDigestB + " a.txt\n"),
       "line 4: malformed file size or SHA-256"},
      {"no name", manifest("file 5 " + kDigestB + "\n"), "line 4: malformed file size or SHA-256"},
      {"climbing name", manifest("file 5 " + kDigestB + " ../a.txt\n"),
       "line 4: malformed file name"},
      {"absolute name", manifest("file 5 " + kDigestB + " /a.txt\n"),
       "line 4: malformed file name"},
      {"backslash", manifest("file 5 " + kDigestB + " bin\\a.dll\n"),
       "line 4: malformed file name"},
      {"drive", manifest("file 5 " + kDigestB + " C:a.dll\n"), "line 4: malformed file name"},
      {"empty part", manifest("file 5 " + kDigestB + " bin//a.dll\n"),
       "line 4: malformed file name"},
      {"dot part", manifest("file 5 " + kDigestB + " ./a.dll\n"), "line 4: malformed file name"},
      {"not UTF-8", manifest("file 5 " + kDigestB + " \xff.dll\n"), "line 4: malformed file name"},
      {"twice", manifest(good_row + good_row), "line 5: file listed twice: a.txt"},
      {"carriage return", manifest("file 5 " + kDigestB + " a.txt\r\n"),
       "line 4: malformed file name"},
      {"no final line end", manifest("file 5 " + kDigestB + " a.txt"), "line 4: no line end"},
      {"blank line", manifest(good_row + "\n"), "line 5: expected a file"},
      {"piece table in format 1", manifest(good_row + "pieces 10 " + kDigestA + "\n"),
       "line 5: expected a file"},
      {"piece table first", manifest2("pieces 10 " + kDigestA + "\n"),
       "line 4: a piece table without its file"},
      {"two piece tables",
       manifest2(good_row + "pieces 10 " + kDigestA + "\npieces 10 " + kDigestA + "\n"),
       "line 6: a piece table without its file"},
      {"piece table without digest", manifest2(good_row + "pieces 10\n"),
       "line 5: malformed piece table size or SHA-256"},
  };
  for (const Row& row : rows) {
    auto parsed = parse_release_manifest(row.text);
    // A text that parses has no error to compare, so the test ends there; a wrong error text marks
    // its row and the loop goes on.
    ASSERT_FALSE(parsed) << row.what;
    EXPECT_EQ(parsed.error(), row.error) << row.what;
  }
}

// Names from an archive are normalised: backslashes become slashes, empty and "." parts vanish,
// and ".." cancels the part before it. The manifest reader refuses such spellings instead, so its
// rows must already be in the normal form for the two to match.
TEST(ReleaseManifest, LandingNamesMatchWhereTheInstallWrites) {
  EXPECT_EQ(manifest_name("bin/engine.dll"), "bin/engine.dll");
  EXPECT_EQ(manifest_name("bin\\engine.dll"), "bin/engine.dll");
  EXPECT_EQ(manifest_name("data/../readme.txt"), "readme.txt");
  EXPECT_EQ(manifest_name("./a//b/./c"), "a/b/c");
}

TEST(ReleaseManifest, AddressSitsAfterThePathBeforeTheQuery) {
  EXPECT_EQ(release_address("http://h/files/c.zip", kManifestSuffix),
            "http://h/files/c.zip.manifest");
  // Surrounding white space and the fragment are dropped and the query stays last. The slash
  // inside the query must not be taken for part of the path.
  EXPECT_EQ(release_address(" http://h/c.zip?token=a/b&x=1#part\n", kManifestSignatureSuffix),
            "http://h/c.zip.manifest.minisig?token=a/b&x=1");
  // A "?" after "#" belongs to the fragment, so there is no query to keep.
  EXPECT_EQ(release_address("http://h/c.zip#frag?x", kManifestSuffix), "http://h/c.zip.manifest");
  EXPECT_EQ(release_address("http://h?q", kManifestSuffix), "http://h.manifest?q");
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // One object serves every digest here, so the test also shows that finish() leaves it ready for
  // a new message.
  platform::Sha256 hash;
  ASSERT_TRUE(hash.finish().has_value());
  EXPECT_EQ(platform::to_hex(*hash.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes: with the padding byte and the 8-byte length that makes 65, one more than a 64-byte
  // block, so the padding runs into a second block.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  hash.update(text.data(), text.size());
  auto whole = hash.finish();
  // Single bytes make the hash gather a partial block across calls. Had the previous finish() kept
  // its state, this would be the digest of 112 bytes and differ from `whole`.
  for (char c : text) hash.update(&c, 1);
  auto pieces = hash.finish();
  ASSERT_TRUE(whole && pieces);
  EXPECT_EQ(platform::to_hex(*whole),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(*pieces, *whole);
}

}  // namespace
}  // namespace tarnovek::install
