/*
 * Collects plugins, states, a setup hook and a command handler, then builds the application and
 * blocks in the GTK loop until it ends. The parts share one core object, reached through the
 * application handle. The build order matters: states come first, then plugins, then GTK, the
 * windows and the setup hook, so a plugin can end the run before a display is needed. Other
 * threads reach the loop through the two posting functions stored in the core.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <thread>
#include <vector>

#include "app_core.h"
#include "in_app_window_host.h"
#include "webview_host.h"

namespace zemvari::platform {

AppBuilder::AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

namespace {

struct MainLoopExit {
    int code = 0;
};

// While the main loop runs, the signals a session or a terminal sends to end a program (logout,
// `kill`, Ctrl+C, a closed terminal) quit it like closing the window does, so that what runs
// after the loop shuts down in order. Once the loop has returned they act as before.
class QuitOnTerminationSignals {
  public:
    QuitOnTerminationSignals() {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sources_.push_back(g_unix_signal_add(signal, &QuitOnTerminationSignals::quit, nullptr));
        }
    }
    ~QuitOnTerminationSignals() {
        for (const guint source : sources_) g_source_remove(source);
    }
    QuitOnTerminationSignals(const QuitOnTerminationSignals&) = delete;
    QuitOnTerminationSignals& operator=(const QuitOnTerminationSignals&) = delete;

  private:
    // GLib calls this from the main loop and not inside the signal handler, so GTK may be called
    // here. Keeping the source installed leaves its id valid for the destructor to remove.
    static gboolean quit(gpointer) {
        gtk_main_quit();
        return G_SOURCE_CONTINUE;
    }
    std::vector<guint> sources_;
};

}  // namespace

std::expected<int, std::string> AppBuilder::run(AppContext context, RunOptions options) {
    // The desktop matches the windows (X11 class, Wayland app id) and the notifications to the
    // menu entry named after the identifier; before GTK would take the name from argv[0].
    g_set_prgname(context.config.identifier.c_str());
    g_set_application_name(context.config.product_name.c_str());
    auto core = std::make_shared<AppCore>();
    core->config = context.config;
    // The floor of 2 also covers a hardware count of 0, which means unknown: 0 or 1 gives two
    // workers, 8 gives eight.
    core->runtime =
        std::make_unique<AsyncRuntime>(std::max(2u, std::thread::hardware_concurrency()));
    core->invoke_handler = std::move(invoke_handler_);
    core->authority = &context.authority;
    core->post_to_main = [](std::function<void()> task) {
        // The task moves to the heap because it may run after this call has returned; the destroy
        // callback frees it. On the thread that owns the main context it runs at once, inside the
        // call.
        auto* owned = new std::function<void()>(std::move(task));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
    auto exit_state = std::make_shared<MainLoopExit>();
    // The code is stored before the quit is posted, so it is in place when the loop returns. The
    // lambda shares the record because a handle can outlive this run.
    core->exit = [exit_state](int code) {
        exit_state->code = code;
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    };
    AppHandle app(core);

    for (auto& register_state : pending_states_) register_state(core->states);

    core->plugins = std::move(plugins_);
    // Plugins start in the order they were added, with the states already registered. The first
    // error or ExitProcess ends the run, and later plugins are not initialised.
    for (auto& plugin : core->plugins) {
        auto started = plugin->initialize(app);
        if (!started) return std::unexpected(std::string(plugin->name()) + ": " + started.error());
        if (*started == PluginStart::ExitProcess) return 0;
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("failed to initialise GTK: cannot open the display");
    }
    if (context.default_window_icon.width > 0) {
        const Image& icon = context.default_window_icon;
        // The pixbuf refers to the icon's pixels without copying them. Rows are packed at four
        // bytes a pixel, so a 32 pixel wide icon has a stride of 128.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    WebviewHost host(app, context, options);
    for (const auto& window_config : context.config.windows) {
        auto window = host.create_window(window_config);
        if (window_config.label == "main") {
            // Closing the main window quits the application.
            g_signal_connect(window->widget(), "destroy",
                             G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
        }
        core->windows[window_config.label] = window;
    }

    // The function is stored in the core itself, so a shared pointer here would form a cycle and
    // the core would never be freed.
    std::weak_ptr<AppCore> weak_core = core;
    WebKitWebContext* default_context = host.web_context();
    core->in_app_windows = [weak_core, default_context](const InAppWindowOptions& window_options) {
        auto owner = weak_core.lock();
        if (!owner) return InAppWindowResult(std::unexpected("the application has ended"));
        return build_in_app_window_on_main(AppHandle(owner), default_context, window_options);
    };

    if (setup_) {
        auto done = setup_(app);
        if (!done) return std::unexpected("setup hook failed: " + done.error());
    }

    {
        QuitOnTerminationSignals quit_on_signals;
        gtk_main();
    }
    // Handles may still hold the core, so what depends on the host's web context and windows is
    // dropped before the host is destroyed.
    core->in_app_windows = nullptr;
    core->windows.clear();
    // Still 0 when a signal or the closed main window ended the loop.
    return exit_state->code;
}

}  // namespace zemvari::platform
