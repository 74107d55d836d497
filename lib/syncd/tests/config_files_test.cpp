#include "zemvari/syncd/config_files.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

namespace zemvari::syncd {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::size_t entries_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicWriteTest, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempFolder folder;
    const auto path = folder / "a" / "b" / "secret.txt";
    ASSERT_TRUE(write_file_atomically(path, "first", FileVisibility::OwnerOnly));
    EXPECT_EQ(mode_of(folder / "a"), 0700u);
    EXPECT_EQ(mode_of(folder / "a" / "b"), 0700u);

    // An older, wider file is replaced by an owner-only one.
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(path, "second", FileVisibility::OwnerOnly));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(entries_in(folder / "a" / "b"), 1u);

    ASSERT_TRUE(write_file_atomically(folder / "cert.pem", "public", FileVisibility::Readable));
    EXPECT_EQ(mode_of(folder / "cert.pem"), 0644u);
}

TEST(AtomicWriteTest, FailedWriteKeepsWhatWasThere) {
    TempFolder folder;
    const auto target = folder / "taken";
    std::filesystem::create_directories(target / "inside");
    const auto failed = write_file_atomically(target, "text", FileVisibility::OwnerOnly);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(entries_in(folder.path()), 1u);  // the temporary file is gone

    write_file(folder / "plain", "");
    EXPECT_FALSE(write_file_atomically(folder / "plain" / "x", "text", FileVisibility::OwnerOnly));
}

TEST(RestrictToOwnerTest, TakesGroupAndOthersAwayAndFollowsNoLink) {
    TempFolder folder;
    const struct {
        const char* name;
        bool is_folder;
        unsigned before;
        unsigned after;
    } cases[] = {
        {"wide file", false, 0644, 0600},  {"open file", false, 0666, 0600},
        {"read-only", false, 0400, 0400},  {"owner-only", false, 0600, 0600},
        {"wide folder", true, 0755, 0700}, {"executable", false, 0751, 0700},
    };
    for (const auto& [name, is_folder, before, after] : cases) {
        const auto path = folder / name;
        if (is_folder) {
            std::filesystem::create_directory(path);
        } else {
            write_file(path, "x");
        }
        ::chmod(path.c_str(), before);
        EXPECT_TRUE(restrict_to_owner(path)) << name;
        EXPECT_EQ(mode_of(path), after) << name;
    }
    EXPECT_TRUE(restrict_to_owner(folder / "missing"));

    // A link is refused, and what it points to keeps its mode.
    write_file(folder / "target", "x");
    ::chmod((folder / "target").c_str(), 0644);
    std::filesystem::create_symlink(folder / "target", folder / "link");
    EXPECT_FALSE(restrict_to_owner(folder / "link"));
    EXPECT_EQ(mode_of(folder / "target"), 0644u);
}

TEST(ReadTextFileTest, TellsMissingFromUnreadable) {
    TempFolder folder;
    const auto missing = read_text_file(folder / "none" / "file");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);

    write_file(folder / "binary", "\xC3\x28");
    const auto binary = read_text_file(folder / "binary");
    ASSERT_FALSE(binary);
    EXPECT_FALSE(binary.error().not_found);

    write_file(folder / "text", "B\xC3\xBCro");
    EXPECT_EQ(read_text_file(folder / "text"), "B\xC3\xBCro");
    EXPECT_TRUE(file_present(folder / "text"));
    EXPECT_FALSE(file_present(folder / "none"));
}

}  // namespace
}  // namespace zemvari::syncd
