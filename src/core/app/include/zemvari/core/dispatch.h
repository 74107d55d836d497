#pragma once
// The application's command dispatcher: a table from command name to its body. Synchronous
// commands run at once on the calling (main) thread; asynchronous ones as detached tasks on the
// framework's shared async runtime.

#include <functional>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zemvari/core/command_args.h"
#include "zemvari/platform/app.h"

namespace zemvari::core {

using platform::CommandOutcome;

using SyncCommandBody =
    std::function<CommandOutcome(const platform::AppHandle& app, const CommandArgs& args)>;
using AsyncCommandBody = std::function<boost::asio::awaitable<CommandOutcome>(
    platform::AppHandle app, CommandArgs args)>;

struct CommandSpec {
    std::string_view name;
    SyncCommandBody sync;    // set for synchronous commands
    AsyncCommandBody async;  // set for asynchronous commands
};

// The application's commands.
std::span<const CommandSpec> command_table();

// Matches the call's name in `table` and runs it; false (the call untouched) when the name is
// not there. Exactly one outcome reaches the call's resolver otherwise.
bool dispatch_command(std::span<const CommandSpec> table, const platform::AppHandle& app,
                      platform::CommandCall& call);

// The framework's invoke handler over the application's command table.
bool invoke_handler(const platform::AppHandle& app, platform::CommandCall& call);

// "Hello, {}! Zemvari for Windows is live."
std::string greet(std::string_view name);

}  // namespace zemvari::core
