#include <array>

#include "zemvari/core/dispatch.h"

namespace zemvari::core {
namespace {

using platform::AppHandle;
using platform::json_string;

CommandOutcome greet_command(const AppHandle&, const CommandArgs& args) {
    auto name = args.text("name");
    if (!name) return std::unexpected(name.error());
    return json_string(greet(*name));
}

const std::array kCommands{
    CommandSpec{"greet", greet_command, {}},
};

}  // namespace

std::span<const CommandSpec> command_table() {
    return kCommands;
}

}  // namespace zemvari::core
