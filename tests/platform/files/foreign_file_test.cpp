/*
 * Tests read_foreign_file. It reads a file's whole content, following symbolic links, only when
 * the path resolves to a regular file within a size bound. Otherwise it returns an error text such
 * as "not a regular file" or "file too large".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files/foreign_file.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using ledgerlark::platform::read_foreign_file;

using ledgerlark::test::TempDir;

TEST(ForeignFile, ReadsRegularFilesAndLinksToThem) {
    TempDir dir;
    std::ofstream(dir.path() / "a.txt") << "line one\nline two\n";
    fs::create_symlink(dir.path() / "a.txt", dir.path() / "link");
    EXPECT_EQ(read_foreign_file(dir.path() / "a.txt").value(), "line one\nline two\n");
    EXPECT_EQ(read_foreign_file(dir.path() / "link").value(), "line one\nline two\n");
    std::ofstream(dir.path() / "empty");
    // An empty regular file reads as an empty string, not as an error.
    EXPECT_EQ(read_foreign_file(dir.path() / "empty").value(), "");
}

TEST(ForeignFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "sub");
    // A FIFO without a writer must be refused at once, not waited on.
    EXPECT_EQ(read_foreign_file(dir.path() / "fifo").error(), "not a regular file");
    EXPECT_EQ(read_foreign_file(dir.path() / "sub").error(), "not a regular file");
    // A missing path is an error too, though its text is not fixed here.
    EXPECT_FALSE(read_foreign_file(dir.path() / "missing").has_value());
}

TEST(ForeignFile, RefusesFilesAboveTheBound) {
    TempDir dir;
    std::ofstream(dir.path() / "big") << std::string(100, 'x');
    EXPECT_EQ(read_foreign_file(dir.path() / "big", 99).error(), "file too large");
    // The bound is inclusive: a 100-byte file fails a 99-byte limit but passes a 100-byte one.
    EXPECT_EQ(read_foreign_file(dir.path() / "big", 100).value().size(), 100u);
}
