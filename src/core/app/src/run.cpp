#include <algorithm>
#include <cstdio>
#include <optional>

#include "context_thread.h"
#include "log_plugin.h"
#include "zemvari/core/crash_reporting_setup.h"
#include "zemvari/core/dispatch.h"
#include "zemvari/core/log_event.h"
#include "zemvari/core/password_vault_store.h"
#include "zemvari/core/startup.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/platform/autostart.h"
#include "zemvari/platform/crash_reporting.h"
#include "zemvari/platform/known_folders.h"
#include "zemvari/platform/single_instance.h"
#include "zemvari/platform/web_process_settings.h"
#include "zemvari/signin/provider_endpoints.h"
#include "zemvari/syncd_app/sync_daemon_state.h"

namespace zemvari::core {
namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

platform::RunOptions run_options(const StartOptions& options, std::string_view identifier) {
    platform::RunOptions run;
    run.automation = has_flag(options.args, "--automation");
    run.notification_shown = log_notification_shown;
    if (auto data = platform::app_data_dir(identifier)) {
        run.webview_data_dir = (*data / "webview").string();
    }
    if (auto cache = platform::cache_dir()) {
        run.webview_cache_dir = (*cache / identifier / "webview").string();
    }
    return run;
}

}  // namespace

int run(const StartOptions& options) {
    // WebKit's processes take their settings from the environment. Set before any thread starts
    // (setenv is not thread-safe): the crash-report client's sending thread is the first.
    platform::set_own_environment(platform::kWebProcessSettings);

    // 1. Crash reporting, only when all three build-time settings are non-blank.
    platform::CrashReportGuard crash_guard;
    if (auto started = start_crash_reporting()) {
        crash_guard = std::move(*started);
    } else {
        std::fprintf(stderr, "crash reporting is off: %s\n", started.error().c_str());
    }
    if (crash_guard.active()) {
        platform::set_fatal_error_hook(
            [](std::string_view message) { platform::crash_report_fatal_error(message); });
    }

    // The daemon's host lives in this frame: it is stopped below, before run returns.
    syncd_app::SyncdHost sync_host;
    // The application as the setup hook gets it, for the runtime's end below: a command still
    // under way keeps the application past the loop, and with it the runtime's threads.
    std::optional<platform::AppHandle> running;

    // 2-8. The builder with its plugins, managed states, setup hook and dispatcher.
    platform::AppBuilder builder;
    builder.plugin(platform::single_instance_plugin(
        single_instance_callback, platform::SingleInstanceOptions{options.args, {}}));
    builder.plugin(platform::autostart_plugin(platform::AutostartOptions{
        .extra_args = {}, .installed_program = ZEMVARI_INSTALLED_PROGRAM}));
    builder.plugin(log_plugin());
    builder.manage(std::make_shared<VaultState>(std::make_unique<PasswordVaultStore>()));
    builder.manage(std::make_shared<syncd_app::SyncDaemonState>());
    builder.manage(
        std::make_shared<signin::ProviderEndpoints>(signin::compiled_provider_endpoints()));
    builder.setup([&sync_host, &running](const platform::AppHandle& app) {
        running.emplace(app);
        return setup_hook(app, sync_host);
    });
    builder.invoke_handler(invoke_handler);

    // 9. The application context, on a thread with an 8 MiB stack.
    platform::AppContext context = build_context_on_own_thread();
    auto options_for_run = run_options(options, context.config.identifier);

    // 10. Build the application and run the event loop.
    auto exit_code = builder.run(std::move(context), std::move(options_for_run));
    // Retry waits cut short, commands ended, the daemon shut down after its last writes and the
    // host thread joined: nothing of the sync side logs once the log is gone.
    sync_host.stop();
    // Then the runtime, whose blocking work may still wait on the network (a sign-in's token
    // exchange): it ends at once.
    if (running) {
        end_async_runtime(*running);
        running.reset();
    }
    if (!exit_code) platform::fatal_error("error while running application: " + exit_code.error());

    // 11. Pending crash events get their time to be sent.
    crash_guard.close();
    return *exit_code;
}

}  // namespace zemvari::core
