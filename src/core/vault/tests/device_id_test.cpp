#include "zemvari/core/device_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "scripted_store.h"

namespace zemvari::core {
namespace {

using testing::ScriptedStore;

bool has_uuid_v4_form(const std::string& id) {
    static const std::regex form{
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"};
    return std::regex_match(id, form);
}

TEST(DeviceIdTest, FormatsVersionFourVariantOneInLowerCaseGroups) {
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xFF);

    EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_uuid_v4(counting), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(DeviceIdTest, MissingOrBlankIdIsReplacedByANewRandomOne) {
    const std::optional<std::string> stored_values[] = {
        std::nullopt, "", " ", "\t\r\n", "\xE3\x80\x80", "\xC2\xA0\xE2\x80\xA8\xC2\x85"};
    std::set<std::string> made;
    for (const auto& stored : stored_values) {
        ScriptedStore store;
        if (stored) store.entries[std::string{kDeviceIdKey}] = *stored;

        auto id = ensure_device_id(store);
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(has_uuid_v4_form(*id)) << *id;
        EXPECT_EQ(store.entries[std::string{kDeviceIdKey}], *id);
        made.insert(*id);
    }
    EXPECT_EQ(made.size(), std::size(stored_values)) << "every new id is drawn afresh";
}

TEST(DeviceIdTest, NonBlankIdIsGivenBackExactlyAsStored) {
    // Zero-width space is no white space; a lone continuation byte is no text at all.
    for (const std::string stored : {"  padded-id \t", "\xE2\x80\x8B", "\x80", "\xE0\x80\xA0"}) {
        ScriptedStore store;
        store.entries[std::string{kDeviceIdKey}] = stored;
        EXPECT_EQ(ensure_device_id(store), stored);
        EXPECT_EQ(store.entries[std::string{kDeviceIdKey}], stored);
    }
}

TEST(DeviceIdTest, StoreErrorsArePassedOnUnchanged) {
    ScriptedStore unreadable;
    unreadable.read_errors[std::string{kDeviceIdKey}] = "PasswordVault::new: down (0xA0010000)";
    EXPECT_EQ(ensure_device_id(unreadable),
              std::unexpected("PasswordVault::new: down (0xA0010000)"));

    ScriptedStore unwritable;
    unwritable.write_error = "PasswordVault.Add: refused (0xA0030002)";
    EXPECT_EQ(ensure_device_id(unwritable),
              std::unexpected("PasswordVault.Add: refused (0xA0030002)"));
    EXPECT_TRUE(unwritable.entries.empty());
}

}  // namespace
}  // namespace zemvari::core
