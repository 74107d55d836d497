// zemvari_overview against a real app data folder under a temporary XDG_DATA_HOME.

#include "zemvari/core/overview_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "zemvari/core/usage_state.h"

namespace {

namespace fs = std::filesystem;
using zemvari::core::zemvari_overview;

constexpr std::string_view kIdentifier = zemvari::app_context::kIdentifier;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
  public:
    // A null value unsets the variable. Only the pointer to the name is kept, so the name must
    // outlive the object, as a string literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string because the text getenv points to may change once setenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset before is unset again, not left as an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Gives each test its own data home, named after the process id and the test, so that test
// processes running side by side do not share a state.json. The app folder exists when a test
// starts, but state.json does not.
class OverviewCommand : public testing::Test {
  protected:
    OverviewCommand()
        : root_(fs::temp_directory_path() /
                ("zemvari-overview-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name())),
          data_home_("XDG_DATA_HOME", root_.c_str()) {
        fs::create_directories(app_dir());
    }
    ~OverviewCommand() override { fs::remove_all(root_); }

    fs::path app_dir() const { return root_ / kIdentifier; }
    fs::path state_path() const { return app_dir() / "state.json"; }
    void write_state(std::string_view content) const {
        std::ofstream(state_path(), std::ios::binary) << content;
    }

  private:
    // Must stay declared before data_home_: members are initialised in declaration order, and
    // data_home_ takes its value from root_.
    fs::path root_;
    ScopedEnv data_home_;
};

// Built by the serializer, so these tests check that the default snapshot is chosen, not how its
// text looks.
const std::string kDefaultJson =
    zemvari::core::serialize_provider_store(zemvari::core::ProviderStoreState{});

TEST_F(OverviewCommand, MissingFileGivesTheDefaultRecord) {
    EXPECT_EQ(zemvari_overview(kIdentifier), kDefaultJson);
    // The first check had a folder without the file; from here the folder itself is gone too.
    fs::remove_all(app_dir());
    EXPECT_EQ(zemvari_overview(kIdentifier), kDefaultJson);
    EXPECT_FALSE(fs::exists(app_dir())) << "the command must create nothing";
}

TEST_F(OverviewCommand, DanglingLinkCountsAsMissing) {
    fs::create_symlink(app_dir() / "nowhere.json", state_path());
    EXPECT_EQ(zemvari_overview(kIdentifier), kDefaultJson);
}

TEST_F(OverviewCommand, ReturnsTheFileAsItIsAtEachCall) {
    write_state(R"({"refreshIntervalMin":5,"unknown":[1,2]})");
    const auto first = zemvari_overview(kIdentifier);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_NE(first->find(R"("refreshIntervalMin":5,)"), std::string::npos) << *first;

    // The file is replaced, not merged: the interval 5 of the first call must come back as null,
    // which shows that nothing is kept between calls.
    write_state(R"({"monthlyBudgetUsd":100})");
    const auto second = zemvari_overview(kIdentifier);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(second->find(R"("refreshIntervalMin":null,"monthlyBudgetUsd":100.0)"),
              std::string::npos)
        << *second;
}

TEST_F(OverviewCommand, ParseFailuresNameThePathAndTheReadersMessage) {
    // An empty file exists and reads without error, so it reaches the parser and fails there
    // instead of giving the default.
    write_state("");
    EXPECT_EQ(zemvari_overview(kIdentifier).error(),
              "parse " + state_path().string() + ": EOF while parsing a value at line 1 column 0");

    write_state(R"({"providers":[{"id":"a","slug":"b","displayName":"c"}]})");
    EXPECT_EQ(zemvari_overview(kIdentifier).error(),
              "parse " + state_path().string() + ": missing field `kind` at line 1 column 53");
}

TEST_F(OverviewCommand, FolderNamedStateJsonIsAReadError) {
    // On Linux, opening a directory for reading succeeds and the first read fails, so this goes
    // through the ferror branch and not the fopen one.
    fs::create_directory(state_path());
    EXPECT_EQ(zemvari_overview(kIdentifier).error(),
              "read " + state_path().string() + ": Is a directory (os error 21)");
}

TEST_F(OverviewCommand, UnreadableFileIsAReadError) {
    // Opening succeeds and reading fails, whoever runs the test.
    fs::create_symlink("/proc/self/mem", state_path());
    // The first read is at address 0 of the process's memory, which is not mapped, hence the
    // input/output error.
    EXPECT_EQ(zemvari_overview(kIdentifier).error(),
              "read " + state_path().string() + ": Input/output error (os error 5)");
}

TEST_F(OverviewCommand, FileWithoutReadPermissionIsAReadError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    write_state("{}");
    // The status check needs no read permission on the file itself, so the file still counts as
    // existing and fopen is the step that fails.
    fs::permissions(state_path(), fs::perms::none);
    EXPECT_EQ(zemvari_overview(kIdentifier).error(),
              "read " + state_path().string() + ": Permission denied (os error 13)");
}

// Stands outside the fixture, whose constructor would set XDG_DATA_HOME. With HOME unset as well,
// no folder can be derived.
TEST(OverviewCommandWithoutHome, NoAppDataFolderIsItsOwnError) {
    const ScopedEnv data_home("XDG_DATA_HOME", nullptr);
    const ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(zemvari_overview(kIdentifier).error(), "no candidate state.json paths");
}

}  // namespace
