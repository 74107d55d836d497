/*
 * Takes text arguments out of a call's JSON object and words the failure when one cannot be taken.
 * CommandArgs::text looks the key up, and not_a_string_reason supplies the last part of the text
 * when the value has the wrong JSON type.
 */
#include "zemvari/core/command_args.h"

namespace zemvari::core {

// Integers have two cases because the JSON library stores them in two ways: a non-negative number
// parsed from text is unsigned, a negative one or a C++ int is signed. Reading each with its own
// type keeps large unsigned values from turning negative.
std::string not_a_string_reason(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "invalid type: null, expected a string";
        case nlohmann::json::value_t::boolean:
            return fmt::format("invalid type: boolean `{}`, expected a string", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("invalid type: integer `{}`, expected a string",
                               value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("invalid type: integer `{}`, expected a string",
                               value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("invalid type: floating point `{}`, expected a string",
                               value.get<double>());
        case nlohmann::json::value_t::array:
            return "invalid type: sequence, expected a string";
        case nlohmann::json::value_t::object:
            return "invalid type: map, expected a string";
        default:
            return "invalid type: unknown value, expected a string";
    }
}

// Arguments that are not an object at all, such as null or an array, are reported like a missing
// key. An empty string is a valid value.
std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    auto invalid = [&](const std::string& reason) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
    };
    if (!object_.is_object())
        return invalid(fmt::format("command {} missing required key {}", command_, key));
    auto it = object_.find(key);
    if (it == object_.end()) {
        return invalid(fmt::format("command {} missing required key {}", command_, key));
    }
    if (!it->is_string()) return invalid(not_a_string_reason(*it));
    return it->get<std::string>();
}

}  // namespace zemvari::core
