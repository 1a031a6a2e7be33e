// Files and folders through the Win32 layer: UTF-16 names, sharing, error texts, and the
// version file read on top of them.
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "install/game_dir.h"
#include "platform/durability.h"
#include "platform/file_moves.h"
#include "platform/wide_text_win.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

// Compares only the tail, because the system's own words before the code may differ by Windows
// language. The blank and the bracket belong to the match, so code 2 does not accept a text ending
// in "(os error 32)".
bool ends_with_code(const std::string& text, int code) {
  return text.ends_with(" (os error " + std::to_string(code) + ")");
}

TEST(FileIo, NonAsciiNamesAreRealUnicodeNames) {
  wintest::TempFolder folder("Grüße 版本");
  const std::string name = folder / "ünïcödé-版本 😀.bin";
  // The length is given because a plain C string would end at the NUL and leave just "a". The NUL
  // and the CR LF also show that bytes pass through untranslated.
  const std::string bytes("a\0b\r\nc", 6);
  ASSERT_TRUE(write_whole_file(name, bytes));
  // The system sees exactly that name in UTF-16, not a code-page rendering of it.
  EXPECT_NE(GetFileAttributesW(to_wide(name).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(read_whole_file(name), bytes);
  EXPECT_TRUE(path_exists(name));
  EXPECT_TRUE(path_exists(folder.path()));
  EXPECT_FALSE(path_exists(folder / "missing"));
}

TEST(FileIo, CreateEmptiesAnExistingFile) {
  wintest::TempFolder folder;
  const std::string name = folder / "f.txt";
  ASSERT_TRUE(write_whole_file(name, "a long first content"));
  // The second content must be the shorter one: written over the first without emptying it, the
  // file would read "shortg first content".
  ASSERT_TRUE(write_whole_file(name, "short"));
  EXPECT_EQ(read_whole_file(name), "short");
}

// A file continued piece by piece: cut after its last whole piece, then appended to.
TEST(FileIo, ATruncatedFileIsAppendedToAtItsNewEnd) {
  wintest::TempFolder folder;
  const std::string name = folder / "f.bin";
  ASSERT_TRUE(write_whole_file(name, "0123456789"));
  // Leaves "0123". The append must then start at offset 4; a writer still placed at the old end,
  // 10, would leave a gap before "ab".
  ASSERT_TRUE(truncate_file(name, 4));
  auto file = OutputFile::append(name);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("ab"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_whole_file(name), "0123ab");
  // Cutting a missing file fails, even to length 0, and does not count as already done.
  EXPECT_FALSE(truncate_file(folder / "missing.bin", 0));
}

TEST(FileIo, ReadAtGivesFewerBytesOnlyAtTheEnd) {
  wintest::TempFolder folder;
  const std::string name = folder / "f.bin";
  ASSERT_TRUE(write_whole_file(name, "0123456789"));
  auto file = InputFile::open(name);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  char buffer[8];
  // Asks for 8 bytes at offset 4 of 10, so only the last 6 can come back.
  EXPECT_EQ(file->read_at(4, buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  // An offset at the end or far past it yields a count of 0.
  EXPECT_EQ(file->read_at(10, buffer, sizeof buffer), 0u);
  EXPECT_EQ(file->read_at(1000, buffer, sizeof buffer), 0u);
}

TEST(FileIo, ErrorsAreSystemErrorTexts) {
  wintest::TempFolder folder;
  auto missing = read_whole_file(folder / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(ends_with_code(missing.error(), 2)) << missing.error();
  // Writing does not make missing parents. Windows tells a missing folder (3) from a missing file
  // in an existing folder (2).
  auto no_folder = write_whole_file(folder / "no\\such\\f.txt", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(ends_with_code(no_folder.error(), 3)) << no_folder.error();
  // A folder cannot be read as a file.
  auto folder_read = read_whole_file(folder.path());
  ASSERT_FALSE(folder_read);
  EXPECT_TRUE(ends_with_code(folder_read.error(), 5)) << folder_read.error();
}

TEST(FileIo, FileHeldWithoutSharingGivesSharingViolation) {
  // As with an installer from an earlier attempt that still runs from the file.
  wintest::TempFolder folder;
  const std::string name = folder / "held.exe";
  ASSERT_TRUE(write_whole_file(name, "x"));
  // A share mode of 0 refuses every other open of the file until this handle is closed.
  HANDLE held =
      CreateFileW(to_wide(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto written = write_whole_file(name, "y");
  // Closed before the assertions, since a failing ASSERT returns from the test at once and would
  // leave the file held.
  CloseHandle(held);
  ASSERT_FALSE(written);
  EXPECT_TRUE(ends_with_code(written.error(), 32)) << written.error();
}

TEST(FileIo, OwnReaderDoesNotBlockWriter) {
  wintest::TempFolder folder;
  const std::string name = folder / "shared.zip";
  ASSERT_TRUE(write_whole_file(name, "old"));
  // The reader stays open until the test ends, so the write below succeeds only if the reader's
  // handle shares the file for writing.
  auto reader = InputFile::open(name);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(write_whole_file(name, "new"));
}

TEST(FileMoves, APutBackNeverReplacesAndFlushedFilesKeepTheirBytes) {
  // The swap's put-back renames a file back only where nothing is in the way.
  wintest::TempFolder folder;
  const std::string installed = folder / "a.bin";
  const std::string backup = folder / "0";
  ASSERT_TRUE(write_whole_file(installed, "new"));
  ASSERT_TRUE(write_whole_file(backup, "old"));
  auto refused = move_file_without_replacing(backup, installed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(ends_with_code(refused.error(), ERROR_ALREADY_EXISTS)) << refused.error();
  EXPECT_EQ(read_whole_file(installed), "new");
  ASSERT_TRUE(remove_file(installed));
  // The same move now succeeds, which also shows that the refused one left the backup in place.
  ASSERT_TRUE(move_file_without_replacing(backup, installed));
  EXPECT_EQ(read_whole_file(installed), "old");
  // Flushing staged files before the swap leaves them as they were; a missing one fails.
  EXPECT_TRUE(sync_files({installed}));
  EXPECT_EQ(read_whole_file(installed), "old");
  EXPECT_FALSE(sync_files({folder / "missing.bin"}));
  EXPECT_TRUE(sync_folder(folder.path()));
}

TEST(CreateFolders, MakesAllMissingParents) {
  wintest::TempFolder folder;
  // Mixes both separators and ends with one; the check below uses the plain backslash spelling.
  const std::string deep = folder / "a\\b/c\\";
  ASSERT_TRUE(create_folders(deep));
  EXPECT_TRUE(path_exists(folder / "a\\b\\c"));
  EXPECT_TRUE(create_folders(deep)) << "an existing folder is fine";
  ASSERT_TRUE(write_whole_file(folder / "file", "x"));
  // A file stands where a parent folder is needed. Only the presence of a system code is checked,
  // not which one.
  auto blocked = create_folders(folder / "file\\sub");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find(" (os error "), std::string::npos) << blocked.error();
}

TEST(LocalVersion, ReadsTheVersionFileThroughWin32) {
  wintest::TempFolder folder;
  struct Row {
    const char* name;
    // A std::string, as the UTF-16 row holds NUL bytes.
    std::string content;
    const char* expected;
  };
  // Blanks are trimmed at the ends only, and a file of nothing but blanks gives an empty version,
  // not "0.0.0". UTF-16 bytes are not valid UTF-8 and give "0.0.0", while a UTF-8 mark stays part
  // of the version. The literals are split so that an escape does not take in the digit after it.
  const Row rows[] = {
      {"crlf", "1.2.3\r\n", "1.2.3"},
      {"blanks_only", " \r\n\t ", ""},
      {"inner_space", "1.0 beta", "1.0 beta"},
      {"utf16_bom",
       std::string("\xFF\xFE"
                   "1\0.\0"
                   "0\0",
                   8),
       "0.0.0"},
      {"utf8_bom",
       "\xEF\xBB\xBF"
       "1.0.0",
       "\xEF\xBB\xBF"
       "1.0.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = folder / row.name;
    ASSERT_TRUE(create_folders(dir));
    ASSERT_TRUE(write_whole_file(dir + "\\version.txt", row.content));
    EXPECT_EQ(install::get_local_version(dir), row.expected);
    EXPECT_EQ(install::get_local_version(dir + "\\"), row.expected);
  }
  EXPECT_EQ(install::get_local_version(folder / "missing"), "0.0.0");
  // A folder in the file's place cannot be read, and gives the same "0.0.0" as a missing one.
  ASSERT_TRUE(create_folders(folder / "folder\\version.txt"));
  EXPECT_EQ(install::get_local_version(folder / "folder"), "0.0.0");
}

}  // namespace
}  // namespace tarnovek::platform
