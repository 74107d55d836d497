/*
 * Exercises the log through its public calls and checks the files it leaves on disk. The fixture
 * supplies a temporary root, the path of a log folder inside it, and a clock that a test moves by
 * changing *now_. Tests usually prepare files, install the log, write records and compare file
 * names and contents. The log is process-wide, so one guard has to be gone before another install
 * can succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "test_files.h"
#include "zemvari/platform/log.h"
#include "zemvari/platform/log_plugin.h"

namespace zemvari::platform {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the content is in the file when this
// returns.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The mask keeps the setuid, setgid and sticky bits as well, so comparing with 0700 also shows
// that none of them is set.
unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// Sorted because directory_iterator gives entries in no particular order, while the tests compare
// whole lists.
std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LogFileTest : public ::testing::Test {
  protected:
    LogSettings settings() const {
        LogSettings settings;
        settings.folder = folder_;
        settings.write_stdout = false;
        // The clock holds its own shared pointer to the time, so changing *now_ reaches a log that
        // is already installed.
        settings.clock = [now = now_] { return *now; };
        return settings;
    }

    // Uses EXPECT because ASSERT macros need a function returning void. The move hands the active
    // flag to the returned guard, so the local one uninstalls nothing when it is destroyed.
    LogGuard install() {
        auto guard = install_log_plugin(settings());
        EXPECT_TRUE(guard.has_value()) << guard.error();
        return std::move(*guard);
    }

    fs::path current() const { return folder_ / "zemvari.log"; }

    // Has to be declared before root_ and folder_, which are initialized from it in declaration
    // order.
    test_support::ScopedTempFolder temp_{"zemvari-log"};
    const fs::path root_ = temp_.path();
    const fs::path folder_ = root_ / "logs";
    // Month, day, hour, minute and second have one digit each, so missing zero padding would show
    // in the expected lines.
    std::shared_ptr<LocalTime> now_ = std::make_shared<LocalTime>(LocalTime{2024, 3, 7, 9, 5, 2});
};

TEST_F(LogFileTest, WritesBracketedLocalTimeLevelAndTargetThenMessage) {
    LogGuard guard = install();
    log_record(LogLevel::Info, "app", "window opened");
    log_record(LogLevel::Error, "syncd", "start failed");
    log_record(LogLevel::Warn, "zemvari_windows_lib", "retrying");
    log_record(LogLevel::Debug, "GLib-GIO", "detail");
    // Trace lies beyond the default maximum level, Debug, so log_record returns before formatting
    // it.
    log_record(LogLevel::Trace, "app", "never written");
    EXPECT_EQ(test_support::read_text_file(current()),
              "[2024-03-07][09:05:02][INFO][app] window opened\n"
              "[2024-03-07][09:05:02][ERROR][syncd] start failed\n"
              "[2024-03-07][09:05:02][WARN][zemvari_windows_lib] retrying\n"
              "[2024-03-07][09:05:02][DEBUG][GLib-GIO] detail\n");
}

TEST_F(LogFileTest, DebugIsTheMaximumLevelOnlyWhileInstalled) {
    EXPECT_FALSE(log_enabled(LogLevel::Error));
    {
        LogGuard guard = install();
        EXPECT_TRUE(log_enabled(LogLevel::Error));
        EXPECT_TRUE(log_enabled(LogLevel::Debug));
        EXPECT_FALSE(log_enabled(LogLevel::Trace));
        // A second install is refused while the first guard lives, and the failed result holds no
        // guard that could remove the log.
        EXPECT_FALSE(install_log_plugin(settings()).has_value());
    }
    EXPECT_FALSE(log_enabled(LogLevel::Error));
    log_record(LogLevel::Error, "app", "after the guard");
    // The file exists although nothing was written, because installing already opens it.
    EXPECT_EQ(test_support::read_text_file(current()), "");
}

TEST_F(LogFileTest, AppendsToAnExistingCurrentFile) {
    fs::create_directories(folder_);
    write_file(current(), "earlier run\n");
    LogGuard guard = install();
    log_record(LogLevel::Info, "app", "again");
    EXPECT_EQ(test_support::read_text_file(current()),
              "earlier run\n[2024-03-07][09:05:02][INFO][app] again\n");
}

TEST_F(LogFileTest, FullFileRotatesAndFiveRotatedFilesRemain) {
    fs::create_directories(folder_);
    // With the 100-byte line below this would reach 1'048'600 bytes, 24 over the default maximum
    // of 1'048'576, so the file is rotated first.
    const std::string old_content(1'048'500, 'o');
    write_file(current(), old_content);
    // Six old files with five to keep: the file being rotated needs one place, so four may stay
    // and the two oldest, days 1 and 2, are deleted.
    for (int day = 1; day <= 6; ++day) {
        write_file(folder_ / ("zemvari_2024-01-0" + std::to_string(day) + "_00-00-00.log"), "x");
    }
    // Its name lacks the "zemvari_" prefix, so pruning must leave it alone although its stamp is
    // the oldest.
    write_file(folder_ / "other_2020-01-01_00-00-00.log", "not ours");

    const std::string prefix = "[2024-03-07][09:05:02][INFO][app] ";
    // Leaves room for the prefix and the line feed, so that the whole line is exactly 100 bytes.
    const std::string message(100 - prefix.size() - 1, 'm');
    LogGuard guard = install();
    log_record(LogLevel::Info, "app", message);

    EXPECT_EQ(file_names(folder_),
              (std::vector<std::string>{
                  "other_2020-01-01_00-00-00.log", "zemvari.log", "zemvari_2024-01-03_00-00-00.log",
                  "zemvari_2024-01-04_00-00-00.log", "zemvari_2024-01-05_00-00-00.log",
                  "zemvari_2024-01-06_00-00-00.log", "zemvari_2024-03-07_09-05-02.log"}));
    EXPECT_EQ(test_support::read_text_file(folder_ / "zemvari_2024-03-07_09-05-02.log"),
              old_content);
    EXPECT_EQ(test_support::read_text_file(current()), prefix + message + "\n");
}

TEST_F(LogFileTest, FileThatReachesTheMaximumExactlyIsNotRotated) {
    fs::create_directories(folder_);
    const std::string prefix = "[2024-03-07][09:05:02][INFO][app] ";
    // 1'048'476 bytes and a line of 100 give exactly 1'048'576; only a sum above the maximum
    // rotates.
    write_file(current(), std::string(1'048'576 - 100, 'o'));
    LogGuard guard = install();
    log_record(LogLevel::Info, "app", std::string(100 - prefix.size() - 1, 'm'));
    EXPECT_EQ(file_names(folder_), std::vector<std::string>{"zemvari.log"});
    EXPECT_EQ(fs::file_size(current()), 1'048'576u);
}

TEST_F(LogFileTest, EmptyCurrentFileIsNeverRotated) {
    LogGuard guard = install();
    const std::string huge(2'000'000, 'h');
    // Rotating an empty file would gain nothing, so a line larger than the maximum is still
    // written whole.
    log_record(LogLevel::Info, "app", huge);
    EXPECT_EQ(file_names(folder_), std::vector<std::string>{"zemvari.log"});
    EXPECT_GT(fs::file_size(current()), 2'000'000u);

    // The file is now past its maximum, so even a short line rotates it. The rotated name takes
    // the time of the rotation, not that of the line inside.
    now_->second = 3;
    log_record(LogLevel::Info, "app", "next");
    EXPECT_EQ(file_names(folder_),
              (std::vector<std::string>{"zemvari.log", "zemvari_2024-03-07_09-05-03.log"}));
    EXPECT_EQ(test_support::read_text_file(current()), "[2024-03-07][09:05:03][INFO][app] next\n");
}

TEST_F(LogFileTest, RotationsInOneSecondGetNamesOfTheirOwnThatPruningCounts) {
    fs::create_directories(folder_);
    // What an earlier version left when two rotations fell in one second.
    write_file(folder_ / "zemvari_2024-03-07_09-05-02.log.bak", "legacy");
    // The older of the two legacy files; both count as rotated files and are pruned before the new
    // ones.
    write_file(folder_ / "zemvari_2024-01-01_00-00-00.log.bak", "legacy");
    LogSettings small = settings();
    // A line takes 41 or 42 bytes, so one fits in 60 and two do not: from the second on, each line
    // rotates the file before it.
    small.max_file_size = 60;
    auto guard = install_log_plugin(small);
    ASSERT_TRUE(guard.has_value());
    for (int line = 1; line <= 12; ++line) {
        log_record(LogLevel::Info, "app", "line " + std::to_string(line));  // one per file
    }
    EXPECT_EQ(file_names(folder_),
              (std::vector<std::string>{
                  "zemvari.log", "zemvari_2024-03-07_09-05-02.006.log",
                  "zemvari_2024-03-07_09-05-02.007.log", "zemvari_2024-03-07_09-05-02.008.log",
                  "zemvari_2024-03-07_09-05-02.009.log", "zemvari_2024-03-07_09-05-02.010.log"}));
    EXPECT_EQ(test_support::read_text_file(folder_ / "zemvari_2024-03-07_09-05-02.010.log"),
              "[2024-03-07][09:05:02][INFO][app] line 11\n");
    EXPECT_EQ(test_support::read_text_file(current()),
              "[2024-03-07][09:05:02][INFO][app] line 12\n");

    // The next second starts again without a counter, and sorts after the counted names.
    now_->second = 3;
    log_record(LogLevel::Info, "app", "line 13");
    EXPECT_EQ(file_names(folder_).back(), "zemvari_2024-03-07_09-05-03.log");
    EXPECT_EQ(file_names(folder_).size(), 6u);
    EXPECT_FALSE(fs::exists(folder_ / "zemvari_2024-03-07_09-05-02.006.log"));
}

TEST_F(LogFileTest, WhenEveryNameOfTheSecondIsTakenTheCurrentFileGrowsUntilTheNext) {
    fs::create_directories(folder_);
    write_file(folder_ / "zemvari_2024-03-07_09-05-02.log", "x");
    // Together with the plain name this takes all 1000 names that the second can give.
    for (int counter = 1; counter <= 999; ++counter) {
        write_file(folder_ / fmt::format("zemvari_2024-03-07_09-05-02.{:03}.log", counter), "x");
    }
    LogSettings small = settings();
    small.max_file_size = 60;
    auto guard = install_log_plugin(small);
    ASSERT_TRUE(guard.has_value());
    log_record(LogLevel::Info, "app", "first");
    // The two lines come to 81 bytes, over the maximum of 60, but rotate finds no free name and
    // returns before it closes or deletes anything.
    log_record(LogLevel::Info, "app", "second");
    EXPECT_EQ(test_support::read_text_file(current()),
              "[2024-03-07][09:05:02][INFO][app] first\n"
              "[2024-03-07][09:05:02][INFO][app] second\n");
    // The 1000 prepared files and the current one: pruning waits for a rotation that can happen.
    EXPECT_EQ(file_names(folder_).size(), 1001u);

    now_->second = 3;
    log_record(LogLevel::Info, "app", "third");
    // The new second has a free name, so this rotation prunes 1000 files down to four and adds its
    // own.
    EXPECT_EQ(file_names(folder_),
              (std::vector<std::string>{
                  "zemvari.log", "zemvari_2024-03-07_09-05-02.996.log",
                  "zemvari_2024-03-07_09-05-02.997.log", "zemvari_2024-03-07_09-05-02.998.log",
                  "zemvari_2024-03-07_09-05-02.999.log", "zemvari_2024-03-07_09-05-03.log"}));
}

TEST_F(LogFileTest, AFileRemovedOrMovedAsideWhileInstalledIsMadeAgainOnTheNextWrite) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::optional<fs::path> moved_to;  // where the earlier line went, when it was kept
    };
    const fs::path aside = root_ / "zemvari.log.1";
    // In the last case the open descriptor still leads to the moved file, so without the check of
    // the name's identity the later lines would end up there.
    const Case cases[] = {
        {"the file removed", [&] { fs::remove(current()); }, std::nullopt},
        {"the data folder above it removed", [&] { fs::remove_all(root_); }, std::nullopt},
        {"the file moved aside by another program", [&] { fs::rename(current(), aside); }, aside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so its destructor removes the log before the next case installs
        // it.
        LogGuard guard = install();
        log_record(LogLevel::Info, "app", "before");
        c.spoil();
        log_record(LogLevel::Info, "app", "after");
        // Lands behind the line above, in the same remade file.
        log_record(LogLevel::Info, "app", "later");
        EXPECT_EQ(test_support::read_text_file(current()),
                  "[2024-03-07][09:05:02][INFO][app] after\n"
                  "[2024-03-07][09:05:02][INFO][app] later\n");
        if (c.moved_to) {
            EXPECT_EQ(test_support::read_text_file(*c.moved_to),
                      "[2024-03-07][09:05:02][INFO][app] before\n");
        }
        // Folders the log makes again are the user's alone.
        EXPECT_EQ(mode_of(folder_), 0700u);
        EXPECT_EQ(mode_of(root_), 0700u);
        std::error_code ignored;
        // The current file is opened for appending, so lines left from this case would show up in
        // the next one's comparison.
        fs::remove(current(), ignored);
        fs::remove(aside, ignored);
    }
}

TEST_F(LogFileTest, SetUpFailsWhenTheFolderOrTheFileCannotBeMade) {
    // A plain file as parent makes the creation fail whatever rights the test runs with, which a
    // folder with restricted permissions would not do for root.
    write_file(root_ / "plain-file", "");
    LogSettings under_a_file = settings();
    under_a_file.folder = root_ / "plain-file" / "logs";
    auto folder_failure = install_log_plugin(under_a_file);
    ASSERT_FALSE(folder_failure.has_value());
    EXPECT_TRUE(folder_failure.error().starts_with("create log folder: "))
        << folder_failure.error();

    // The log folder itself can be made this time, so the failure comes from opening a directory
    // for writing.
    fs::create_directories(current());  // a folder where the log file belongs
    auto file_failure = install_log_plugin(settings());
    ASSERT_FALSE(file_failure.has_value());
    EXPECT_TRUE(file_failure.error().starts_with("open log file: ")) << file_failure.error();
    // A failed install leaves the level off. The second error above also shows that the first
    // failure left no sinks, since those would have been reported as set up already.
    EXPECT_FALSE(log_enabled(LogLevel::Error));
}

TEST_F(LogFileTest, ConcurrentWritersKeepEveryLineWhole) {
    LogSettings small = settings();
    small.max_file_size = 4096;
    auto guard = install_log_plugin(small);
    ASSERT_TRUE(guard.has_value());
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, since the loop changes t while the threads run.
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // A line is 74 bytes long, so 55 of them fit in 4096 bytes and the 2000 lines
                // cause many rotations while the threads compete.
                log_record(LogLevel::Info, "t" + std::to_string(t), std::string(40, 'a' + t));
            }
        });
    }
    for (auto& writer : writers) writer.join();

    std::string all;
    for (const auto& name : file_names(folder_))
        all += test_support::read_text_file(folder_ / name);
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = all.substr(start, end - start);
        char letter = line.back();
        // Text is forty copies of one thread's letter, so a line mixed with another thread's would
        // show a different letter here.
        EXPECT_EQ(line.substr(line.size() - 40), std::string(40, letter));
        ++lines;
    }
    // No exact number is expected of the 2000 lines, because pruning deletes the older rotated
    // files along with theirs.
    EXPECT_GT(lines, 0u);
    // Nothing follows the last line feed, so the text does not end in a partly written line.
    EXPECT_EQ(start, all.size());
}

}  // namespace
}  // namespace zemvari::platform
