/*
 * Tests command dispatch from a call's name and JSON arguments to the outcome its resolver
 * receives. call_command goes through the framework's routing and the application's own table,
 * while call_test_command and call_declared hand small local tables straight to dispatch_command.
 * In each of these, a Captured object turns the resolver's callback into a future the test can
 * wait on. Later tests put managed states into a detached application to see which failures come
 * before a command's body and which come from it.
 */
#include "zemvari/core/dispatch.h"
#include "zemvari/core/command.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <optional>

#include "zemvari/core/secret_store.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/signin/provider_endpoints.h"
#include "zemvari/syncd_app/sync_daemon_state.h"

namespace zemvari::core {
namespace {

using platform::AppHandle;
using platform::CommandCall;
using platform::CommandOutcome;
using platform::CommandResolver;
using syncd_app::SyncDaemonState;

// The member order matters: future is initialised from promise, so promise must be declared first.
struct Captured {
    std::promise<CommandOutcome> promise;
    std::future<CommandOutcome> future = promise.get_future();
};

// The resolver keeps a reference to captured, which must therefore outlive the call and any task
// started for it. A second outcome would make set_value throw, as a promise can be set only once.
CommandCall make_call(std::string command, nlohmann::json args, Captured& captured) {
    CommandCall call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.window_label = "main";
    call.resolver = std::make_shared<CommandResolver>(
        [&captured](CommandOutcome outcome) { captured.promise.set_value(std::move(outcome)); });
    return call;
}

// Each call gives a new application with no managed states, so a test registers exactly those it
// needs. Its handler is the real invoke_handler, which means the calls see the application's full
// command table.
AppHandle detached_app() {
    platform::AppConfig config;
    config.identifier = "dev.pellack.zemvari.windows";
    return AppHandle::create_detached(config, invoke_handler);
}

// Routes the call as the framework does and waits for its outcome.
CommandOutcome call_command(const AppHandle& app, std::string command, nlohmann::json args) {
    Captured captured;
    platform::dispatch_call(app, make_call(std::move(command), std::move(args), captured), true);
    // The time limit covers asynchronous commands, whose outcome arrives from the runtime; a
    // synchronous one has already resolved by this point.
    EXPECT_EQ(captured.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return captured.future.get();
}

// For commands that need no managed state, or tests that want it absent. The application stays
// alive in this frame until the outcome has been read.
CommandOutcome call_command(std::string command, nlohmann::json args) {
    auto app = detached_app();
    return call_command(app, std::move(command), std::move(args));
}

// The expected text includes the JSON quotes, because the outcome holds encoded JSON and not the
// bare string.
TEST(Dispatch, GreetAnswersWithTheGreeting) {
    auto outcome = call_command("greet", {{"name", "Ada"}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, R"("Hello, Ada! Zemvari for Windows is live.")");
}

// The name must match as a whole: a different case, a trailing space, an extra letter and the
// empty name all miss. "vault_writer" begins with a real command's name and still is not found.
// The error text comes from the framework's routing after the handler has returned false.
TEST(Dispatch, UnknownNamesAreNotCommands) {
    for (const char* name : {"Greet", "greet ", "greets", "", "plugin", "vault_writer"}) {
        auto outcome = call_command(name, nlohmann::json::object());
        ASSERT_FALSE(outcome) << name;
        EXPECT_EQ(outcome.error(), std::string("Command ") + name + " not found");
    }
}

TEST(Dispatch, ArgumentTextsNameTheKeyAndTheCommand) {
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    // Each expected text is this prefix from CommandArgs::text followed by the reason. For
    // {"name": 5} the reason is "invalid type: integer `5`, expected a string".
    const std::string prefix = "invalid args `name` for command `greet`: ";
    // One case for each kind of JSON value that is not a string, and two for a missing key. The
    // last one shows that keys are case-sensitive: "Name" does not supply "name". Both 5 and -3
    // are C++ ints here, so they take the signed integer branch.
    const Case cases[] = {
        {nlohmann::json::object(), prefix + "command greet missing required key name"},
        {{{"name", 5}}, prefix + "invalid type: integer `5`, expected a string"},
        {{{"name", -3}}, prefix + "invalid type: integer `-3`, expected a string"},
        {{{"name", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a string"},
        {{{"name", true}}, prefix + "invalid type: boolean `true`, expected a string"},
        {{{"name", nullptr}}, prefix + "invalid type: null, expected a string"},
        {{{"name", nlohmann::json::array()}}, prefix + "invalid type: sequence, expected a string"},
        {{{"name", nlohmann::json::object()}}, prefix + "invalid type: map, expected a string"},
        {{{"Name", "Ada"}}, prefix + "command greet missing required key name"},
    };
    for (const auto& c : cases) {
        auto outcome = call_command("greet", c.args);
        ASSERT_FALSE(outcome) << c.args.dump();
        EXPECT_EQ(outcome.error(), c.error);
    }
}

// The page cannot supply or replace what the framework injects: "app" and "state" are treated like
// the unknown key "x", and the greeting is unchanged.
TEST(Dispatch, ExtraAndInjectedKeysFromThePageAreIgnored) {
    auto outcome = call_command("greet", {{"name", "Ada"}, {"app", 1}, {"state", "x"}, {"x", 2}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, R"("Hello, Ada! Zemvari for Windows is live.")");
}

// A table of test commands that shows the rules every command follows.
std::vector<std::string> taken_keys;

// Takes its arguments by hand, key before value, and records the key only once both are there. An
// entry in taken_keys therefore proves that the work after the checks was reached.
CommandOutcome two_texts(const AppHandle&, const CommandArgs& args) {
    auto key = args.text("key");
    if (!key) return std::unexpected(key.error());
    auto value = args.text("value");
    if (!value) return std::unexpected(value.error());
    taken_keys.push_back(*key);
    return platform::json_null();
}

// Takes its arguments by value because the coroutine goes on after dispatch_command has returned.
// A missing name ends it before the timer starts; otherwise the answer comes after 50
// milliseconds.
boost::asio::awaitable<CommandOutcome> slow_async(AppHandle, CommandArgs args) {
    auto name = args.text("name");
    if (!name) co_return std::unexpected(name.error());
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return platform::json_string("late " + *name);
}

// Succeeds exactly when the state is registered. The arguments serve only to give the command's
// name for the error text.
boost::asio::awaitable<CommandOutcome> needs_daemon_state(AppHandle app, CommandArgs args) {
    auto state = take_state<SyncDaemonState>(app, args.command());
    if (!state) co_return std::unexpected(state.error());
    co_return platform::json_null();
}

// Each entry fills one of the two body slots and leaves the other an empty std::function, which is
// how the dispatcher tells the two kinds apart.
const CommandSpec kTestTable[] = {
    {"two_texts", two_texts, {}},
    {"slow_async", {}, slow_async},
    {"needs_daemon_state", {}, needs_daemon_state},
};

// Skips the framework's routing, so the dispatcher's own return value can be seen through handled.
CommandOutcome call_test_command(const AppHandle& app, std::string name, nlohmann::json args,
                                 bool* handled = nullptr) {
    Captured captured;
    auto call = make_call(std::move(name), std::move(args), captured);
    bool was_handled = dispatch_command(kTestTable, app, call);
    if (handled) *handled = was_handled;
    // Returns without waiting, since an unmatched call never gets an outcome and the wait would
    // run to its limit.
    if (!was_handled) return std::unexpected("not handled");
    EXPECT_EQ(captured.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return captured.future.get();
}

TEST(Dispatch, TheFirstArgumentThatCannotBeTakenEndsTheCallBeforeTheBody) {
    auto app = detached_app();
    // The vector is global to this test program, so entries from an earlier run of a test have to
    // be cleared first.
    taken_keys.clear();
    auto missing_value = call_test_command(app, "two_texts", {{"key", "k"}});
    EXPECT_EQ(missing_value.error(),
              "invalid args `value` for command `two_texts`: command two_texts missing required "
              "key value");
    // Here the key is a number and the value is missing as well. The error names only the key,
    // which shows that taking stops at the first failure.
    auto numeric_key = call_test_command(app, "two_texts", {{"key", 7}});
    EXPECT_EQ(
        numeric_key.error(),
        "invalid args `key` for command `two_texts`: invalid type: integer `7`, expected a string");
    // Neither refused call got as far as recording a key.
    EXPECT_TRUE(taken_keys.empty());
    // An empty text counts as present, so this call goes through and records "k".
    EXPECT_TRUE(call_test_command(app, "two_texts", {{"key", "k"}, {"value", ""}}));
    EXPECT_EQ(taken_keys, std::vector<std::string>{"k"});
}

TEST(Dispatch, AsynchronousCommandsAnswerLaterWithoutBlockingTheDispatcher) {
    auto app = detached_app();
    Captured captured;
    auto call = make_call("slow_async", {{"name", "Ada"}}, captured);
    // Calls dispatch_command directly, because call_test_command would wait for the outcome and
    // hide whether the dispatcher had blocked.
    ASSERT_TRUE(dispatch_command(kTestTable, app, call));
    // The dispatcher returned before the task's timer fired.
    EXPECT_EQ(captured.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(captured.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto outcome = captured.future.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, R"("late Ada")");

    // A failure inside the coroutine reaches the caller through the same resolver as a success.
    auto failed = call_test_command(app, "slow_async", nlohmann::json::object());
    EXPECT_EQ(failed.error(),
              "invalid args `name` for command `slow_async`: command slow_async missing required "
              "key name");
}

// The same call is made before and after registration on one application, so the state is looked
// up when the call runs and not when the application is created.
TEST(Dispatch, AnUnregisteredStateFailsTheCallAndARegisteredOneIsFound) {
    auto app = detached_app();
    auto without = call_test_command(app, "needs_daemon_state", nlohmann::json::object());
    ASSERT_FALSE(without);
    EXPECT_NE(
        without.error().find("state not managed for field `state` on command `needs_daemon_state`"),
        std::string::npos);
    app.states().manage(std::make_shared<SyncDaemonState>());
    // The page's own "state" value is ignored; the registered object is what makes this succeed.
    EXPECT_TRUE(call_test_command(app, "needs_daemon_state", {{"state", "ignored"}}));
}

TEST(Dispatch, NamesOutsideTheTableAreGivenBack) {
    auto app = detached_app();
    // Starts as true so that the check below can pass only if the dispatcher's false was written
    // to it.
    bool handled = true;
    call_test_command(app, "two_text", nlohmann::json::object(), &handled);
    EXPECT_FALSE(handled);
}

// Bodies declared with typed parameters: the generic piece takes them in parameter order.
boost::asio::awaitable<std::expected<std::string, std::string>> declared_async(
    std::shared_ptr<SyncDaemonState> state, std::string name) {
    // The second text would appear only if a null state reached the body. An unregistered state
    // ends the call earlier, as the test below shows.
    co_return state ? "state and " + name : std::string("no state");
}

// Covers both results of an optional: no value becomes JSON null, and a text becomes a JSON
// string. The identifier in the text shows that the application handle was passed in.
std::optional<std::string> declared_sync(const platform::AppHandle& app, std::string_view key) {
    if (key == "none") return std::nullopt;
    return app.config().identifier + "/" + std::string(key);
}

// Only the text parameters are named. The state and the application handle are recognised by their
// parameter types, so arg_names must not list them.
const CommandSpec kDeclaredTable[] = {
    command("declared_async", arg_names("name"), declared_async),
    command("declared_sync", arg_names("key"), declared_sync),
};

// Expects the name to be in kDeclaredTable; a name that is not there would leave the future
// without an outcome.
CommandOutcome call_declared(const AppHandle& app, std::string name, nlohmann::json args) {
    Captured captured;
    auto call = make_call(std::move(name), std::move(args), captured);
    EXPECT_TRUE(dispatch_command(kDeclaredTable, app, call));
    EXPECT_EQ(captured.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return captured.future.get();
}

TEST(DeclaredCommands, TakeStatesAndTextsInParameterOrder) {
    auto app = detached_app();
    // The state comes first, so its absence is reported even when the text is missing too.
    auto no_state = call_declared(app, "declared_async", nlohmann::json::object());
    ASSERT_FALSE(no_state);
    EXPECT_TRUE(no_state.error().starts_with(
        "state not managed for field `state` on command `declared_async`"));
    // With the state in place, the same empty arguments now fail on the next parameter, the name.
    app.states().manage(std::make_shared<SyncDaemonState>());
    EXPECT_EQ(call_declared(app, "declared_async", nlohmann::json::object()).error(),
              "invalid args `name` for command `declared_async`: command declared_async missing "
              "required key name");
    EXPECT_EQ(call_declared(app, "declared_async", {{"name", "Ada"}})->text, R"("state and Ada")");

    EXPECT_EQ(call_declared(app, "declared_sync", {{"key", "k"}})->text,
              R"("dev.pellack.zemvari.windows/k")");
    // The body returns no value for this key, which is a success with the text null and not an
    // error.
    EXPECT_EQ(call_declared(app, "declared_sync", {{"key", "none"}})->text, "null");
    // A value of the wrong type is refused before the body runs, with the same text as
    // CommandArgs::text gives.
    EXPECT_EQ(call_declared(app, "declared_sync", {{"key", false}}).error(),
              "invalid args `key` for command `declared_sync`: invalid type: boolean `false`, "
              "expected a string");
}

// A death test runs its statement in a child process and matches the text written to standard
// error, so the fatal end does not stop the other tests. The first registration succeeds and the
// second one of the same type is fatal.
TEST(ManagedStates, RegisteringATypeTwiceIsFatal) {
    EXPECT_DEATH(
        {
            platform::ManagedStates states;
            states.manage(std::make_shared<SyncDaemonState>());
            states.manage(std::make_shared<SyncDaemonState>());
        },
        "state zemvari::syncd_app::SyncDaemonState is already being managed");
    // get treats a missing state as fatal, unlike try_get, which take_state uses to turn absence
    // into an error text.
    EXPECT_DEATH({ platform::ManagedStates().get<SyncDaemonState>(); },
                 "state zemvari::syncd_app::SyncDaemonState was used before it was registered");
}

// The state holds a lockable slot from the start, while the daemon pointer inside it is null. The
// lock can be taken at once because nothing else holds it.
TEST(SyncDaemonState, StartsWithAnEmptySlot) {
    SyncDaemonState state;
    ASSERT_TRUE(state.daemon);
    auto slot = state.daemon->try_lock();
    // Must hold before the slot is read: a failed try_lock gives nothing to dereference.
    ASSERT_TRUE(slot);
    EXPECT_EQ(**slot, nullptr);
}

}  // namespace
}  // namespace zemvari::core

namespace zemvari::core {
namespace {

// Records every store call, so tests can see that a refused call never reached the store.
class RecordingStore final : public SecretStore {
  public:
    std::expected<void, std::string> write(std::string_view key,
                                           std::string_view value) const override {
        // Key and value are both recorded, so a test can tell whether they were passed in the
        // right order.
        calls.push_back("write " + std::string(key) + "=" + std::string(value));
        return {};
    }
    std::expected<std::optional<std::string>, std::string> read(
        std::string_view key) const override {
        calls.push_back("read " + std::string(key));
        // Reports the key as absent, which is a success without a value and reaches the page as
        // null.
        return std::nullopt;
    }
    std::expected<void, std::string> remove(std::string_view key) const override {
        calls.push_back("remove " + std::string(key));
        return {};
    }
    std::expected<std::vector<std::string>, std::string> list() const override {
        calls.push_back("list");
        return std::vector<std::string>{"a", "b"};
    }
    // Mutable because the store's methods are const and still have to record their calls.
    mutable std::vector<std::string> calls;
};

TEST(VaultCommands, RefusedArgumentsNeverReachTheStore) {
    auto app = detached_app();
    auto store = std::make_unique<RecordingStore>();
    // Taken before the store is moved into the VaultState. Moving a unique_ptr does not move the
    // object, so the pointer stays valid as long as the application keeps the state.
    auto* calls = &store->calls;
    app.states().manage(std::make_shared<VaultState>(std::move(store)));

    auto no_value = call_command(app, "vault_write", {{"key", "k"}});
    EXPECT_EQ(no_value.error(),
              "invalid args `value` for command `vault_write`: command vault_write missing "
              "required key value");
    auto numeric_key = call_command(app, "vault_write", {{"key", 1}, {"value", "v"}});
    EXPECT_EQ(numeric_key.error(),
              "invalid args `key` for command `vault_write`: invalid type: integer `1`, expected a "
              "string");
    // Checked before the first valid call, since from then on the list is no longer empty.
    EXPECT_TRUE(calls->empty());

    EXPECT_EQ(call_command(app, "vault_write", {{"key", "k"}, {"value", "v"}, {"state", 0}})->text,
              "null");
    EXPECT_EQ(call_command(app, "vault_read", {{"key", "none"}})->text, "null");
    EXPECT_EQ(call_command(app, "vault_list", nlohmann::json::object())->text, R"(["a","b"])");
    EXPECT_EQ(call_command(app, "vault_delete", {{"key", "k"}})->text, "null");
    // The exact list shows that each accepted call reached the store once, in order, and that the
    // extra "state" key left no trace.
    EXPECT_EQ(*calls, (std::vector<std::string>{"write k=v", "read none", "list", "remove k"}));
}

// The application is created without a VaultState, so the command fails while its arguments are
// being taken.
TEST(VaultCommands, FailWithTheFrameworkTextWhenTheVaultIsNotManaged) {
    auto outcome = call_command(detached_app(), "vault_list", nlohmann::json::object());
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(
        outcome.error().starts_with("state not managed for field `state` on command `vault_list`"));
}

}  // namespace
}  // namespace zemvari::core

namespace zemvari::core {
namespace {

TEST(SigninCommands, TakeTheSlugFromThePageAndTheRestFromTheDispatcher) {
    auto app = detached_app();
    // Both commands take no page arguments, so with nothing registered the missing state is the
    // failure they report.
    for (const char* command : {"signin_chatgpt", "signin_claude_ai"}) {
        auto unmanaged = call_command(app, command, nlohmann::json::object());
        ASSERT_FALSE(unmanaged) << command;
        EXPECT_NE(unmanaged.error().find("state not managed"), std::string::npos)
            << unmanaged.error();
    }

    signin::ProviderEndpoints endpoints;
    endpoints.gemini_origin = "https://studio.example.test";
    // Registered before the remaining calls, so that their failures come from the slug or the
    // window and not from a missing state.
    app.states().manage(std::make_shared<signin::ProviderEndpoints>(endpoints));
    auto missing_slug = call_command(app, "open_api_console", nlohmann::json::object());
    ASSERT_FALSE(missing_slug);
    EXPECT_EQ(missing_slug.error(),
              "invalid args `slug` for command `open_api_console`: command open_api_console "
              "missing required key slug");
    // The slug is a valid text and passes the argument check; the command itself then refuses it,
    // which is why the error lacks the "invalid args" prefix.
    auto unknown = call_command(app, "open_api_console", {{"slug", "claude-subscription"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown provider slug: claude-subscription");
    // Without a window system the window cannot be built.
    auto no_windows = call_command(app, "open_api_console", {{"slug", "gemini-api"}});
    ASSERT_FALSE(no_windows);
    // Reaching the window step shows that "gemini-api" was accepted as a slug.
    EXPECT_EQ(no_windows.error(), "build webview: no window system is running");
}

}  // namespace
}  // namespace zemvari::core
