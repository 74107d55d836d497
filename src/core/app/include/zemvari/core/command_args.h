#pragma once
// Taking a command's arguments: page arguments from the call's argument object, injected ones
// (the application handle, managed states) from the framework. Failures are the texts the page
// receives.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zemvari/platform/app.h"

namespace zemvari::core {

class CommandArgs {
  public:
    CommandArgs(std::string command, nlohmann::json object)
        : command_(std::move(command)), object_(std::move(object)) {}

    // The text under `key`: "invalid args `{key}` for command `{command}`: {reason}" when the key
    // is missing or its value is not a JSON string.
    std::expected<std::string, std::string> text(std::string_view key) const;

    const std::string& command() const { return command_; }

  private:
    std::string command_;
    nlohmann::json object_;
};

// The serde-style reason for a value that is not a string, e.g. "invalid type: integer `5`,
// expected a string".
std::string not_a_string_reason(const nlohmann::json& value);

// The managed state of type T, or the framework's text when it is not registered.
template <class T>
std::expected<std::shared_ptr<T>, std::string> take_state(const platform::AppHandle& app,
                                                          std::string_view command) {
    if (auto state = app.states().try_get<T>()) return state;
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before "
        "using this command",
        command));
}

}  // namespace zemvari::core
