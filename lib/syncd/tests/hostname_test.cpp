// The choice of the daemon's mDNS name and chosen_hostname.txt.

#include "temp_folder.h"

#include "zemvari/syncd/hostname.h"

#include <gtest/gtest.h>

namespace zemvari::syncd {
namespace {

using testing::TempFolder;

TEST(HostnameTest, SeenNamesAreLowerCasedInstanceNames) {
    EXPECT_EQ(instance_name_from_full_name("Zemvari-A._lanternix._tcp.local."), "Zemvari-A");
    EXPECT_EQ(instance_name_from_full_name("odd.name._http._tcp.local."),
              "odd.name._http._tcp.local.");
    EXPECT_EQ(instance_name_from_full_name("._lanternix._tcp.local."), "");
    EXPECT_EQ(collect_seen_hostnames({"Zemvari-A", "zemvari-a", "ÄB"}),
              (SeenHostnames{"zemvari-a", "Äb"}));
}

TEST(HostnameTest, PickFreeHostnameTriesUpToIndex100) {
    const std::string base = "zemvari-pc";
    EXPECT_EQ(pick_free_hostname(base, 1, {}), base);
    EXPECT_EQ(pick_free_hostname(base, 0, {}), base);
    EXPECT_EQ(pick_free_hostname(base, 1, {"zemvari-pc"}), "zemvari-pc-2");
    EXPECT_EQ(pick_free_hostname(base, 6, {}), "zemvari-pc-6");
    SeenHostnames all{"zemvari-pc"};
    for (int i = 2; i <= 100; ++i) all.insert("zemvari-pc-" + std::to_string(i));
    EXPECT_EQ(pick_free_hostname(base, 1, all).error().kind(), DaemonErrorKind::NoFreeHostname);
    EXPECT_EQ(pick_free_hostname(base, 101, {}).error().message(),
              "could not find a free mDNS hostname after 100 attempts");
    EXPECT_EQ(pick_free_hostname("Base", 1, {"base"}), "Base-2");  // the base name's case kept
}

TEST(HostnameTest, StartIndexFollowsTheRememberedName) {
    const std::string base = "B";
    struct Case {
        std::optional<std::string> remembered;
        SeenHostnames seen;
        std::optional<std::string> reuse;
        std::uint32_t index;
    };
    const Case cases[] = {
        {std::nullopt, {"b"}, std::nullopt, 1},
        {"B-7", {"b"}, "B-7", 1},
        {"old-name", {}, "old-name", 1},
        {"b", {"b"}, std::nullopt, 2},
        {"B-5", {"b-5"}, std::nullopt, 6},
        {"B-+5", {"b-+5"}, std::nullopt, 6},
        {"B-1", {"b-1"}, std::nullopt, 1},
        {"B-0", {"b-0"}, std::nullopt, 1},
        {"B-x", {"b-x"}, std::nullopt, 1},
        {"b-5", {"b-5"}, std::nullopt, 1},  // the prefix is compared with its case
        {"B-100", {"b-100"}, std::nullopt, 101},
        {"B-4294967295", {"b-4294967295"}, std::nullopt, 4294967295u},
        {"B-4294967296", {"b-4294967296"}, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const auto start = hostname_start(base, c.remembered, c.seen);
        EXPECT_EQ(start.reuse, c.reuse) << c.remembered.value_or("(none)");
        if (!c.reuse) {
            EXPECT_EQ(start.index, c.index) << c.remembered.value_or("(none)");
        }
    }
    EXPECT_FALSE(pick_free_hostname(base, hostname_start(base, "B-100", {"b-100"}).index, {}));
}

TEST(HostnameTest, RememberedNameIsTrimmedAndBlankCountsAsAbsent) {
    TempFolder folder;
    const auto path = folder / "chosen_hostname.txt";
    EXPECT_EQ(read_chosen_hostname(path).value(), std::nullopt);
    testing::write_file(path, "  \n\t");
    EXPECT_EQ(read_chosen_hostname(path).value(), std::nullopt);
    testing::write_file(path, "\xc2\xa0 zemvari-pc-3 \n");
    EXPECT_EQ(read_chosen_hostname(path).value(), "zemvari-pc-3");
    testing::write_file(path, "\xff");
    EXPECT_EQ(read_chosen_hostname(path).error().kind(), DaemonErrorKind::Io);
}

TEST(HostnameTest, PersistedOrConfiguredName) {
    TempFolder folder;
    auto config = derive_daemon_config(folder / "syncd", folder / "state.json", "zemvari-pc", 7642);
    EXPECT_EQ(persisted_or_configured_hostname(config), "zemvari-pc");
    ASSERT_TRUE(write_chosen_hostname(config, "zemvari-pc-4"));
    EXPECT_EQ(testing::read_file(config.chosen_hostname_path), "zemvari-pc-4");
    EXPECT_EQ(persisted_or_configured_hostname(config), "zemvari-pc-4");
    testing::write_file(config.chosen_hostname_path, "\xff");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(persisted_or_configured_hostname(config), "zemvari-pc");
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
        "zemvari-syncd: failed to read persisted mDNS hostname; using configured hostname "
        "without collision check: I/O error: "));
}

}  // namespace
}  // namespace zemvari::syncd
