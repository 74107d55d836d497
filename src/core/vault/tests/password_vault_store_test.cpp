// The vault on a real secret service (run through scripts/with-keyring.sh).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "zemvari/core/device_id.h"
#include "zemvari/core/password_vault_store.h"
#include "zemvari/core/vault_commands.h"
#include "zemvari/platform/credential_locker.h"

namespace zemvari::core {
namespace {

using platform::Credential;
using platform::CredentialLocker;

// A read as one text to compare: the value, "<absent>" or "<error: ...>".
std::string outcome(const std::expected<std::optional<std::string>, std::string>& read) {
    if (!read) return "<error: " + read.error() + ">";
    return read->value_or("<absent>");
}

std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::ranges::sort(keys);
    return keys;
}

class PasswordVaultStoreTest : public ::testing::Test {
  protected:
    // Starts from an empty locker, whatever an earlier test in this keyring left behind.
    void SetUp() override {
        auto locker = CredentialLocker::open();
        ASSERT_TRUE(locker) << platform::describe(locker.error());
        auto all = locker->retrieve_all();
        ASSERT_TRUE(all) << platform::describe(all.error());
        for (const auto& credential : *all) ASSERT_TRUE(locker->remove(credential));
    }

    // An entry of the same locker outside the vault.
    static void add_foreign_entry(std::string_view resource, std::string_view user_name) {
        auto locker = CredentialLocker::open();
        ASSERT_TRUE(locker);
        auto credential = Credential::create(resource, user_name, "foreign-secret");
        ASSERT_TRUE(credential);
        ASSERT_TRUE(locker->add(*credential));
    }

    std::vector<std::string> listed() const {
        auto keys = store_.list();
        EXPECT_TRUE(keys) << keys.error();
        return keys.value_or(std::vector<std::string>{});
    }

    PasswordVaultStore store_;
};

TEST_F(PasswordVaultStoreTest, KeyNeverWrittenReadsAsAbsent) {
    EXPECT_EQ(outcome(store_.read("gemini_api_key")), "<absent>");
}

TEST_F(PasswordVaultStoreTest, WriteReadAndDeleteOneKey) {
    ASSERT_TRUE(store_.write("claude_ai_session_cookie", "sk-ant-sid01-\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(outcome(store_.read("claude_ai_session_cookie")), "sk-ant-sid01-\xC3\xA9t\xC3\xA9");

    ASSERT_TRUE(store_.remove("claude_ai_session_cookie"));
    EXPECT_EQ(outcome(store_.read("claude_ai_session_cookie")), "<absent>");
}

TEST_F(PasswordVaultStoreTest, OverwriteReplacesTheValueAndKeepsOneEntry) {
    ASSERT_TRUE(store_.write("gemini_api_key", "first"));
    ASSERT_TRUE(store_.write("gemini_api_key", "second"));

    EXPECT_EQ(outcome(store_.read("gemini_api_key")), "second");
    EXPECT_EQ(listed(), std::vector<std::string>{"gemini_api_key"});
}

TEST_F(PasswordVaultStoreTest, EmptyValueIsStoredAsPresent) {
    ASSERT_TRUE(store_.write("chatgpt_account_id", ""));
    EXPECT_EQ(outcome(store_.read("chatgpt_account_id")), "");
}

TEST_F(PasswordVaultStoreTest, DeleteOfAMissingKeySucceeds) {
    EXPECT_TRUE(store_.remove("never_written"));
}

TEST_F(PasswordVaultStoreTest, ListGivesOnlyThisApplicationsKeysAndNoValues) {
    add_foreign_entry("other.application", "gemini_api_key");
    add_foreign_entry("DEV.PELLACK.ZEMVARI.WINDOWS", "upper_case_resource");
    add_foreign_entry("dev.pellack.zemvari.windows ", "trailing_space_resource");
    EXPECT_EQ(listed(), std::vector<std::string>{}) << "only foreign entries";

    ASSERT_TRUE(store_.write("openai_admin_api_key", "sk-admin-value"));
    ASSERT_TRUE(store_.write("syncd-shared-secret", "shared-value"));

    const auto keys = listed();
    EXPECT_EQ(sorted(keys),
              (std::vector<std::string>{"openai_admin_api_key", "syncd-shared-secret"}));
    for (const auto& key : keys) EXPECT_EQ(key.find("value"), std::string::npos) << key;
}

TEST_F(PasswordVaultStoreTest, ReadCommandFallsBackToTheOlderOpenAiKey) {
    const VaultState state{std::make_unique<PasswordVaultStore>()};
    ASSERT_TRUE(vault_write(state, "openai_api_key", "sk-old"));
    EXPECT_EQ(outcome(vault_read(state, "openai_admin_api_key")), "sk-old");

    ASSERT_TRUE(vault_write(state, "openai_admin_api_key", "sk-new"));
    EXPECT_EQ(outcome(vault_read(state, "openai_admin_api_key")), "sk-new");
    EXPECT_EQ(outcome(store_.read("openai_admin_api_key")), "sk-new");
}

TEST_F(PasswordVaultStoreTest, DeviceIdIsMadeOnceAndKeptAfterwards) {
    const VaultState state{std::make_unique<PasswordVaultStore>()};
    auto first = zemvari_device_id(state);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(
        *first, std::regex{"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"}))
        << *first;
    EXPECT_EQ(zemvari_device_id(state), *first);
    EXPECT_EQ(outcome(store_.read(kDeviceIdKey)), *first);
}

TEST_F(PasswordVaultStoreTest, BlankDeviceIdIsReplacedAndPaddedOneKept) {
    ASSERT_TRUE(store_.write(kDeviceIdKey, " \t "));
    auto replaced = ensure_device_id(store_);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->size(), 36u);
    EXPECT_EQ(outcome(store_.read(kDeviceIdKey)), *replaced);

    ASSERT_TRUE(store_.write(kDeviceIdKey, " kept-as-stored "));
    EXPECT_EQ(ensure_device_id(store_), " kept-as-stored ");
}

TEST_F(PasswordVaultStoreTest, ConcurrentWritesLeaveOneEntryPerKey) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    const std::vector<std::string> keys = {"chatgpt_access_token", "chatgpt_refresh_token",
                                           "claude_ai_org_id", "syncd-cert-pem"};
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    for (const auto& key : keys) {
                        auto written = store_.write(key, key + "-from-" + std::to_string(t));
                        if (!written) failures[t] = written.error();
                        if (auto listed = store_.list(); !listed) failures[t] = listed.error();
                    }
                }
            });
        }
    }
    for (const auto& failure : failures) EXPECT_EQ(failure, "");

    EXPECT_EQ(sorted(listed()), sorted(keys));
    for (const auto& key : keys) {
        const auto value = store_.read(key);
        ASSERT_TRUE(value && *value) << key;
        EXPECT_TRUE(value->value().starts_with(key + "-from-")) << **value;
    }
}

// The login collection is locked (no prompt can unlock it here, so adding to it fails) while
// the old value lives in the always-open session collection. This locks the keyring for good:
// keep it the last test (ctest gives each test a keyring of its own anyway).
TEST_F(PasswordVaultStoreTest, FailedOverwriteKeepsTheOldValue) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    // No prompt may reach a real display while the add asks for the locked collection.
    GVariantBuilder no_display;
    g_variant_builder_init(&no_display, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&no_display, "{ss}", "DISPLAY", "");
    g_variant_builder_add(&no_display, "{ss}", "WAYLAND_DISPLAY", "");
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "UpdateActivationEnvironment", g_variant_new("(a{ss})", &no_display), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);

    SecretSchema* schema = secret_schema_new("dev.pellack.zemvari.Credential", SECRET_SCHEMA_NONE,
                                             "resource", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                             "user_name", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    const std::string resource(kVaultResource);
    const gboolean stored = secret_password_store_sync(
        schema, SECRET_COLLECTION_SESSION, "old token", "old-access-token", nullptr, &error,
        "resource", resource.c_str(), "user_name", "chatgpt_access_token", nullptr);
    secret_schema_unref(schema);
    ASSERT_TRUE(stored) << error->message;
    ASSERT_EQ(outcome(store_.read("chatgpt_access_token")), "old-access-token");

    const char* login[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service", "Lock",
                                        g_variant_new("(^ao)", login), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
    g_object_unref(bus);

    const auto written = store_.write("chatgpt_access_token", "new-access-token");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("PasswordVault.Add: ")) << written.error();
    EXPECT_EQ(outcome(store_.read("chatgpt_access_token")), "old-access-token");
}

}  // namespace
}  // namespace zemvari::core
