/*
 * Looks a call up by its exact name and runs the matching body with the call's arguments. A
 * synchronous body resolves the call before dispatch_command returns; an asynchronous one is
 * spawned on the runtime's executor and resolves it on completion.
 */
#include "zemvari/core/dispatch.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <exception>

namespace zemvari::core {

bool dispatch_command(std::span<const CommandSpec> table, const platform::AppHandle& app,
                      platform::CommandCall& call) {
    auto spec = std::find_if(table.begin(), table.end(),
                             [&](const CommandSpec& s) { return s.name == call.command; });
    if (spec == table.end()) return false;

    // The arguments are moved out only after a match, which leaves an unmatched call whole for the
    // caller.
    CommandArgs args(call.command, std::move(call.args));
    // The completion handler below holds its own copy, since the call may be gone by then.
    auto resolver = call.resolver;
    if (spec->sync) {
        resolver->resolve(spec->sync(app, args));
        return true;
    }
    // Detached: nothing waits for the task, limits it or cancels it.
    boost::asio::co_spawn(app.runtime().executor(), spec->async(app, std::move(args)),
                          [resolver](std::exception_ptr error, CommandOutcome outcome) {
                              if (error) return;  // the task ended without an outcome
                              resolver->resolve(std::move(outcome));
                          });
    return true;
}

bool invoke_handler(const platform::AppHandle& app, platform::CommandCall& call) {
    return dispatch_command(command_table(), app, call);
}

std::string greet(std::string_view name) {
    return fmt::format("Hello, {}! Zemvari for Windows is live.", name);
}

}  // namespace zemvari::core
