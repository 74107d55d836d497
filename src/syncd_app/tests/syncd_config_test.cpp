/*
 * Exercises how an app data folder and a machine name become the sync daemon's settings. One
 * fixture supplies a throwaway folder and fixed name sources, so results don't depend on the
 * machine running them. The tests follow the data onward: from folder to config, including the
 * folder's creation and permissions, then from config to the daemon's file paths, and last from an
 * app identifier to the folder through the environment.
 */
#include "zemvari/syncd_app/syncd_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zemvari::syncd_app {
namespace {

namespace fs = std::filesystem;

class SyncdConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable string, and
        // afterwards that same string holds the name of the folder made.
        std::string pattern = (fs::temp_directory_path() / "syncd-app-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        app_data = pattern;
    }
    void TearDown() override { fs::remove_all(app_data); }

    // Answers the name lookup with "OFFICE PC" through a single variable and leaves the program
    // source empty. The space shows the clean-up at work: the expected hostname is
    // "zemvari-OFFICE-PC".
    MachineNameSources sources() const {
        MachineNameSources fixed;
        fixed.environment = [](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "COMPUTERNAME") return "OFFICE PC";
            return std::nullopt;
        };
        fixed.hostname_program = [] { return std::optional<std::string>(); };
        fixed.epoch_millis = [] { return std::uint64_t{0}; };
        return fixed;
    }

    fs::path app_data;
};

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with
    // 0700 also proves those three are clear.
    return info.st_mode & 07777;
}

TEST_F(SyncdConfigTest, MakesAnOwnerOnlySyncdFolderAndFixedValues) {
    const auto config = syncd_config_in(app_data, sources());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->data_dir, app_data / "syncd");
    EXPECT_EQ(config->state_path, app_data / "state.json");
    EXPECT_EQ(config->hostname, "zemvari-OFFICE-PC");
    EXPECT_EQ(config->port, 7642);
    EXPECT_TRUE(fs::is_directory(config->data_dir));
    EXPECT_EQ(mode_of(config->data_dir), 0700u);
    EXPECT_FALSE(fs::exists(config->state_path));

    // A second call with the folder present (and once too open) gives the same paths.
    fs::permissions(config->data_dir, fs::perms::all);
    const auto again = syncd_config_in(app_data, sources());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data_dir, config->data_dir);
    EXPECT_EQ(again->state_path, config->state_path);
    EXPECT_EQ(mode_of(config->data_dir), 0700u);
}

TEST_F(SyncdConfigTest, FolderThatCannotBeMadeIsAnError) {
    // A regular file as the parent makes the mkdir fail even for root, which a read-only folder
    // would not.
    std::ofstream(app_data / "blocked") << "";
    const auto config = syncd_config_in(app_data / "blocked", sources());
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().starts_with("mkdir syncd: ")) << config.error();
}

TEST_F(SyncdConfigTest, DaemonFilesLieDirectlyInTheSyncdFolder) {
    const auto config = syncd_config_in(app_data, sources());
    ASSERT_TRUE(config);
    const syncd::DaemonConfig daemon = daemon_config_from(*config);
    EXPECT_EQ(daemon.cert_path, config->data_dir / "cert.pem");
    EXPECT_EQ(daemon.key_path, config->data_dir / "key.pem");
    EXPECT_EQ(daemon.shared_secret_path, config->data_dir / "shared_secret.txt");
    EXPECT_EQ(daemon.chosen_hostname_path, config->data_dir / "chosen_hostname.txt");
    EXPECT_EQ(daemon.pin_path, config->data_dir / "pair_pin.txt");
    EXPECT_EQ(daemon.snapshot_path, app_data / "state.json");
    EXPECT_EQ(daemon.hostname, "zemvari-OFFICE-PC");
    EXPECT_EQ(daemon.port, 7642);
    EXPECT_TRUE(daemon.mdns_enabled);

    const syncd::DaemonConfig copy = syncd::clone_daemon_config(daemon);
    EXPECT_EQ(copy.pin_path, daemon.pin_path);
    EXPECT_EQ(copy.hostname, daemon.hostname);
    EXPECT_EQ(copy.mdns_enabled, daemon.mdns_enabled);
}

TEST_F(SyncdConfigTest, ResolvesTheAppDataFolderByIdentifier) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", app_data.c_str(), 1);
    const auto config = syncd_config(app_context::kIdentifier, sources());
    // The variable is put back before the first assertion: a failing ASSERT returns at once and
    // would leave later tests with a deleted folder.
    if (previous) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->data_dir, app_data / "dev.pellack.zemvari.windows" / "syncd");
}

}  // namespace
}  // namespace zemvari::syncd_app
