#include "zemvari/core/vault_commands.h"

#include <gtest/gtest.h>

#include "scripted_store.h"

namespace zemvari::core {
namespace {

using testing::ScriptedStore;

struct FallbackCase {
    const char* name;
    std::map<std::string, std::string, std::less<>> entries;
    std::map<std::string, std::string, std::less<>> read_errors;
    std::string key;
    std::expected<std::optional<std::string>, std::string> expected;
    std::vector<std::string> keys_read;
};

TEST(VaultReadTest, FallsBackToTheOlderOpenAiKeyOnlyWhenTheAdminKeyIsAbsent) {
    const std::string admin = "openai_admin_api_key";
    const std::string legacy = "openai_api_key";
    const FallbackCase cases[] = {
        {"older entry used", {{legacy, "sk-old"}}, {}, admin, "sk-old", {admin, legacy}},
        {"admin entry wins", {{admin, "sk-new"}, {legacy, "sk-old"}}, {}, admin, "sk-new", {admin}},
        {"both absent", {}, {}, admin, std::nullopt, {admin, legacy}},
        {"other letter case",
         {{legacy, "sk-old"}},
         {},
         "OpenAI_Admin_API_Key",
         std::nullopt,
         {"OpenAI_Admin_API_Key"}},
        {"other key", {{legacy, "sk-old"}}, {}, "gemini_api_key", std::nullopt, {"gemini_api_key"}},
        {"older read fails",
         {},
         {{legacy, "RetrievePassword: denied (0xA0020009)"}},
         admin,
         std::unexpected("RetrievePassword: denied (0xA0020009)"),
         {admin, legacy}},
        {"admin read fails",
         {{legacy, "sk-old"}},
         {{admin, "PasswordVault::new: down (0xA0010000)"}},
         admin,
         std::unexpected("PasswordVault::new: down (0xA0010000)"),
         {admin}},
    };
    for (const auto& c : cases) {
        auto store = std::make_unique<ScriptedStore>();
        store->entries = c.entries;
        store->read_errors = c.read_errors;
        const ScriptedStore& observed = *store;
        const VaultState state{std::move(store)};

        EXPECT_EQ(vault_read(state, c.key), c.expected) << c.name;
        EXPECT_EQ(observed.keys_read, c.keys_read) << c.name;
    }
}

}  // namespace
}  // namespace zemvari::core
