/*
 * Points XDG_DATA_HOME at a temporary folder and checks where the log folder lies, that only
 * opening creates it, and how each stage words its failure. Environment changes are held by scoped
 * objects that may nest: an inner one puts back what the outer one had set.
 */
#include "zemvari/core/log_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "fake_xdg_open.h"
#include "test_files.h"

namespace zemvari::core {
namespace {

namespace fs = std::filesystem;
using platform::testing::FakeXdgOpen;
using platform::testing::XdgOpenCall;

std::expected<void, std::string> open_now() {
    return platform::testing::run_to_end(open_log_dir());
}

// Sets an environment variable for the life of the object and puts the old value back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // A variable that was not set leaves saved_ empty, so the destructor removes it again
        // instead of leaving it set to an empty value.
        if (const char* old = getenv(name)) saved_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Kept as a pointer without a copy, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

class LogFolderTest : public ::testing::Test {
  protected:
    fs::path log_folder() const { return root_ / "dev.pellack.zemvari.windows" / "logs"; }

    // The order of these members matters: root_ is taken from temp_, and data_home_ from root_.
    // Destruction runs backwards, so the environment is restored before the temporary folder
    // object goes.
    zemvari::test_support::ScopedTempFolder temp_{"zemvari-logdir"};
    const fs::path root_ = temp_.path();
    ScopedEnv data_home_{"XDG_DATA_HOME", root_.string()};
};

TEST_F(LogFolderTest, PathIsGivenWithoutCreatingTheFolderAndOpeningCreatesIt) {
    auto path = log_dir_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, log_folder().string());
    // Has to come before the first open_now, which creates the folder.
    EXPECT_FALSE(fs::exists(log_folder()));

    FakeXdgOpen opener;
    ASSERT_TRUE(open_now().has_value());
    EXPECT_TRUE(fs::is_directory(log_folder()));
    EXPECT_EQ(static_cast<unsigned>(fs::status(log_folder()).permissions() & fs::perms::mask),
              0700u);
    ASSERT_TRUE(open_now().has_value());  // an existing folder is no error
    EXPECT_EQ(opener.wait_for_calls(2),
              (std::vector<XdgOpenCall>{{1, log_folder().string()}, {1, log_folder().string()}}));
}

TEST_F(LogFolderTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // E9 would open a three-byte UTF-8 sequence, but a slash follows, so that one byte becomes a
    // single U+FFFD and the slash survives.
    ScopedEnv odd("XDG_DATA_HOME", (root_ / "caf\xE9").string());
    auto path = log_dir_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (root_ / "caf\uFFFD" / "dev.pellack.zemvari.windows" / "logs").string());
}

TEST_F(LogFolderTest, EachStepReportsItsOwnFailure) {
    {
        ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
        // HOME must go too, because the XDG convention falls back to a folder below it when
        // XDG_DATA_HOME is unset.
        ScopedEnv no_home("HOME", std::nullopt);
        auto path = log_dir_path();
        ASSERT_FALSE(path.has_value());
        EXPECT_TRUE(path.error().starts_with("resolve log directory: ")) << path.error();
        auto opened = open_now();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), path.error());
    }
    {
        // The temporary stream creates an empty regular file and closes it at once. A path below
        // that file still resolves, so the failure comes from the creation step.
        std::ofstream(root_ / "file");
        ScopedEnv under_a_file("XDG_DATA_HOME", (root_ / "file").string());
        auto opened = open_now();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), "create log directory: Not a directory");
    }
    {
        FakeXdgOpen opener;
        // Declared after opener, so PATH is restored before opener is destroyed. XDG_DATA_HOME is
        // the fixture's again here, so resolving and creating succeed and only the last stage
        // fails.
        ScopedEnv no_opener("PATH", opener.empty_folder().string());
        auto opened = open_now();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), "open log directory: start xdg-open: No such file or directory");
    }
    {
        FakeXdgOpen nothing_can_open_it("exit 3");
        auto opened = open_now();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(),
                  "open log directory: xdg-open found no program to open it (exit status 3)");
    }
}

}  // namespace
}  // namespace zemvari::core
