/*
 * Builds extra GTK windows that show a web page outside the command bridge, and gives the caller a
 * handle to read their cookies or close them. The handle and the window's destroy handler share
 * one state object, whose window pointer turns null when the window goes; the handle checks it on
 * the main thread before acting. Building also enters the window in the app core's window table
 * under its label, and destruction takes it out again. Handle calls hop to the main thread and
 * block until they have an answer.
 */
#include "in_app_window_host.h"

#include <fmt/format.h>

#include <cmath>

#include "webview_window.h"

namespace zemvari::platform {

namespace {

constexpr std::string_view kWindowGone = "the window has been closed";

// What the handle and the window share; touched on the main thread only, and freed there.
struct WindowState {
    std::string label;
    GtkWidget* window = nullptr;  // null once the window is destroyed
    WebKitWebsiteDataManager* data_manager = nullptr;

    ~WindowState() {
        if (data_manager) g_object_unref(data_manager);
    }
};

using SharedState = std::shared_ptr<WindowState>;

// The last reference may be dropped by a handle on any thread, so the deleter posts the actual
// delete to the main thread, where the GObject reference is released.
SharedState make_state(const AppHandle& app) {
    return SharedState(new WindowState,
                       [app](WindowState* state) { app.run_on_main([state] { delete state; }); });
}

// Carries the promise through the C callback's data pointer; the callback takes ownership of it.
struct CookieRead {
    std::promise<std::expected<std::vector<Cookie>, std::string>> answer;
};

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
    // Taking ownership at once frees the request on both the error path and the normal one. The
    // promise is fulfilled exactly once on either path.
    std::unique_ptr<CookieRead> read(static_cast<CookieRead*>(data));
    GError* error = nullptr;
    GList* list =
        webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    if (error) {
        read->answer.set_value(std::unexpected(std::string(error->message)));
        g_error_free(error);
        return;
    }
    std::vector<Cookie> cookies;
    for (GList* item = list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        // The soup strings may be null, and building a std::string from null is undefined, so null
        // becomes an empty string.
        const char* name = soup_cookie_get_name(cookie);
        const char* value = soup_cookie_get_value(cookie);
        cookies.push_back(Cookie{name ? name : "", value ? value : ""});
    }
    // The finish call hands over both the list and its cookies, so both are freed, after the names
    // and values have been copied out.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    read->answer.set_value(std::move(cookies));
}

class GtkInAppWindow final : public InAppWindow {
  public:
    GtkInAppWindow(AppHandle app, SharedState state)
        : app_(std::move(app)), state_(std::move(state)) {}

    // Must be called off the main thread: the wait below would otherwise block the very loop that
    // has to deliver on_cookies.
    std::expected<std::vector<Cookie>, std::string> cookies(std::string_view url) const override {
        // The read is asynchronous on the main loop: start it there, then wait for the callback.
        using Answer = std::future<std::expected<std::vector<Cookie>, std::string>>;
        auto started = app_.call_on_main<std::shared_ptr<Answer>>(
            [state = state_,
             url = std::string(url)]() -> std::expected<std::shared_ptr<Answer>, std::string> {
                if (!state->window) return std::unexpected(std::string(kWindowGone));
                auto* read = new CookieRead;
                // The future is taken before the request is handed to WebKit, because on_cookies
                // deletes `read` once it has answered.
                auto answer = std::make_shared<Answer>(read->answer.get_future());
                WebKitCookieManager* manager =
                    webkit_website_data_manager_get_cookie_manager(state->data_manager);
                webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, &on_cookies, read);
                return answer;
            });
        if (!started) return std::unexpected(std::move(started.error()));
        // After a timeout the callback may still arrive; it then fulfils a promise nobody waits
        // for, which is harmless because the promise belongs to the request and not to this call.
        if ((*started)->wait_for(kMainThreadAnswerLimit) != std::future_status::ready) {
            return std::unexpected("the window system did not answer");
        }
        return (*started)->get();
    }

    std::expected<void, std::string> close() const override {
        auto closed =
            app_.call_on_main<bool>([state = state_]() -> std::expected<bool, std::string> {
                if (!state->window) return std::unexpected(std::string(kWindowGone));
                // Asks for the window to be closed the way its close button does. Success means
                // the request was made, not that the window is already gone; on_window_destroy
                // clears the pointer when it is.
                gtk_window_close(GTK_WINDOW(state->window));
                return true;
            });
        if (!closed) return std::unexpected(std::move(closed.error()));
        return {};
    }

  private:
    AppHandle app_;
    SharedState state_;
};

// Reached when the page closes itself, for example through window.close(). Destroying the toplevel
// also destroys the view in it and fires on_window_destroy.
void on_view_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

struct DestroyData {
    AppHandle app;
    SharedState state;
};

// Clearing the pointer makes later calls on the handle report that the window has been closed
// instead of touching a dead widget. The label can still be read because DestroyData holds its own
// reference to the state.
void on_window_destroy(GtkWidget*, gpointer data) {
    auto* destroyed = static_cast<DestroyData*>(data);
    destroyed->state->window = nullptr;
    destroyed->app.core().windows.erase(destroyed->state->label);
}

}  // namespace

InAppWindowResult build_in_app_window_on_main(const AppHandle& app,
                                              WebKitWebContext* default_context,
                                              const InAppWindowOptions& options) {
    auto& windows = app.core().windows;
    // Labels are unique in the table. An open window is either an error or, when the options ask
    // for it, brought forward; the latter returns a null handle as success, so callers must test
    // the handle before using it.
    if (auto open = windows.find(options.label); open != windows.end()) {
        if (!options.bring_forward_when_open) {
            return std::unexpected(
                fmt::format("a window with the label `{}` already exists", options.label));
        }
        open->second->show();
        open->second->unminimize();
        open->second->set_focus();
        return nullptr;
    }

    // Both branches leave this function owning one reference to the context, which is why a single
    // unref further down serves the private and the default profile alike.
    WebKitWebContext* context = nullptr;
    if (options.data_directory) {
        const std::string folder = options.data_directory->string();
        // The profile holds session cookies: owner-only from the start.
        g_mkdir_with_parents(folder.c_str(), 0700);
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data_manager);
        // The new context keeps its own reference to the data manager.
        g_object_unref(data_manager);
    } else {
        context = WEBKIT_WEB_CONTEXT(g_object_ref(default_context));
    }
    // A content manager of its own, with neither the bridge script nor its message handler.
    WebKitUserContentManager* content_manager = webkit_user_content_manager_new();
    // Context and content manager can only be given at construction, so the view is made with
    // g_object_new and both properties at once.
    WebKitWebView* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                     "user-content-manager", content_manager, nullptr));
    g_object_unref(content_manager);
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), options.user_agent.c_str());

    auto state = make_state(app);
    state->label = options.label;
    // The state takes its own reference so that the cookie store stays valid for the handle apart
    // from the lifetime of view and context.
    state->data_manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_ref(webkit_web_context_get_website_data_manager(context)));
    g_object_unref(context);

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(widget), options.title.c_str());
    gtk_window_set_role(GTK_WINDOW(widget), options.label.c_str());
    // GTK wants whole pixels: a width of 799.6 becomes 800 rather than being cut to 799.
    gtk_window_set_default_size(GTK_WINDOW(widget), static_cast<int>(std::lround(options.width)),
                                static_cast<int>(std::lround(options.height)));
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(&on_view_close), widget);
    // GLib runs the deleter when the handler is disconnected, which happens when the widget is
    // finalised at the latest, so DestroyData lives as long as the signal can fire.
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(&on_window_destroy), new DestroyData{app, state},
        [](gpointer data, GClosure*) { delete static_cast<DestroyData*>(data); },
        static_cast<GConnectFlags>(0));
    // The state and the window table are filled in before loading starts, so a window that closes
    // early finds its entry to remove.
    state->window = widget;
    windows[options.label] = std::make_shared<GtkWebviewWindow>(options.label, widget, view);

    webkit_web_view_load_uri(view, options.url.c_str());
    gtk_widget_show_all(widget);
    return std::make_unique<GtkInAppWindow>(app, std::move(state));
}

}  // namespace zemvari::platform
