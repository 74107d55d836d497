// Without a session bus (and so without a secret service) every vault operation fails at once
// with the locker-creation error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "zemvari/core/device_id.h"
#include "zemvari/core/password_vault_store.h"
#include "zemvari/core/vault_commands.h"

namespace zemvari::core {
namespace {

class NoSecretServiceTest : public ::testing::Test {
  protected:
    // No bus address, no bus under the runtime folder and no display to autolaunch one on.
    static void SetUpTestSuite() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}) {
            unsetenv(name);
        }
    }
};

template <typename T>
std::string error_of(const std::expected<T, std::string>& outcome) {
    return outcome ? "<succeeded>" : outcome.error();
}

TEST_F(NoSecretServiceTest, EveryOperationFailsCreatingTheLocker) {
    const VaultState state{std::make_unique<PasswordVaultStore>()};
    const std::pair<const char*, std::function<std::string()>> operations[] = {
        {"write", [&] { return error_of(state.store().write("gemini_api_key", "secret-value")); }},
        {"read", [&] { return error_of(state.store().read("gemini_api_key")); }},
        {"delete", [&] { return error_of(state.store().remove("gemini_api_key")); }},
        {"list", [&] { return error_of(state.store().list()); }},
        {"vault_read", [&] { return error_of(vault_read(state, "openai_admin_api_key")); }},
        {"zemvari_device_id", [&] { return error_of(zemvari_device_id(state)); }},
    };
    const std::regex form{R"(PasswordVault::new: .+ \(0xA0010000\))"};
    for (const auto& [name, run] : operations) {
        const std::string error = run();
        EXPECT_TRUE(std::regex_match(error, form)) << name << ": " << error;
        EXPECT_EQ(error.find("secret-value"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace zemvari::core
