/*
 * Serves the application's pages to WebKit from its asset source and builds the GTK windows that
 * show them. The constructor makes one web context whose scheme handler answers page requests, and
 * create_window then makes views in that context, attaches the IPC bridge and starts the load,
 * which comes back through the scheme handler. Windows, callbacks and the bridge share one Impl:
 * WebKit and GTK signals receive its raw address, so it must stay in place while they can fire.
 */
#include "webview_host.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <map>

#include "ipc_bridge.h"
#include "zemvari/platform/asset_protocol.h"
#include "zemvari/text/hex.h"

namespace zemvari::platform {
namespace {

// Hex-encodes 24 random bytes, which gives a key of 48 lowercase digits; RAND_bytes reports
// success only with 1.
std::string random_invocation_key() {
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        fatal_error("could not draw the IPC invocation key from the OS random source");
    }
    return text::hex_lower(bytes);
}

}  // namespace

// Raises the window only if it is already on screen. gtk_window_present would also show a hidden
// window and restore a minimized one, so the early returns leave those two to show() and
// unminimize(), which callers must run first.
void GtkWebviewWindow::set_focus() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!gtk_widget_get_visible(window_)) return;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED)) return;
    if (gtk_window_is_active(window)) return;
    gtk_window_present(window);
}

struct WebviewHost::Impl {
    AppHandle app;
    // Held by reference, unlike the handle and the options, so the caller's AppContext must
    // outlive the host.
    const AppContext& context;
    RunOptions options;
    WebKitWebContext* web_context = nullptr;
    // Drawn once per host: the bridges of all its windows are given the same key.
    std::string invocation_key = random_invocation_key();
    std::map<std::string, std::shared_ptr<GtkWebviewWindow>> windows;
    std::shared_ptr<GtkWebviewWindow> automation_window;

    Impl(const AppHandle& handle, const AppContext& ctx, const RunOptions& opts)
        : app(handle), context(ctx), options(opts) {}

    // Answers one page request from the asset source. The path is percent-decoded first, so
    // "/a%20b.js" is looked up as "/a b.js"; a missing path, or one GLib cannot decode (a broken
    // escape or "%00"), is treated as "/".
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        g_autofree char* decoded = g_uri_unescape_string(path ? path : "/", nullptr);
        AssetResponse answer =
            answer_asset_request(*self->context.assets, decoded ? decoded : "/",
                                 self->context.config.security.content_security_policy);
        // Each status other than 200 ends as a failed load with the same not-found error, so the
        // page gets no response body or headers for it.
        if (answer.status != 200) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // WebKit reads the stream after this handler has returned, so the body moves to the heap
        // and the GBytes deletes it with its last reference. Its data pointer is taken after the
        // move because moving a short string changes its address.
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
        if (answer.content_security_policy) {
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        answer.content_security_policy->c_str());
        }
        // The response takes over the headers here, which is why they are not released below with
        // the other objects.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Hands the automation session the existing "main" view instead of opening another; the result
    // is null until create_window has made that window.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        return self->automation_window ? self->automation_window->view() : nullptr;
    }

    // Names the application to the session, since the driver matches the name and version a client
    // asks for against this information, then connects the handler that supplies the view.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "zemvari");
        webkit_application_info_set_version(info, 0, 7, 2);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    void create_context() {
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", options.webview_data_dir.c_str(), "base-cache-directory",
            options.webview_cache_dir.c_str(), nullptr);
        web_context = webkit_web_context_new_with_website_data_manager(data_manager);
        // The context holds its own reference to the data manager.
        g_object_unref(data_manager);

        // The scheme is registered before any view exists, so the first load can already be
        // answered.
        webkit_web_context_register_uri_scheme(web_context, kScheme, &Impl::on_scheme_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        // Keeps WebKit's mixed-content checks from treating the application's own scheme as an
        // insecure one.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

        // The page may post desktop notifications without a prompt.
        WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kOrigin);
        GList* allowed = g_list_append(nullptr, origin);
        webkit_web_context_initialize_notification_permissions(web_context, allowed, nullptr);
        // Frees only the list's nodes; the origin is released separately.
        g_list_free(allowed);
        webkit_security_origin_unref(origin);

        if (options.automation) {
            webkit_web_context_set_automation_allowed(web_context, TRUE);
            g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started),
                             this);
        }
    }

    // Notifications go on to WebKit's own handling; the application hears of each one.
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                         gpointer data) {
        const auto* self = static_cast<const Impl*>(data);
        const char* title = webkit_notification_get_title(notification);
        if (self->options.notification_shown) self->options.notification_shown(title ? title : "");
        return FALSE;
    }

    // WebKit only signals that the page asked to close. Destroying the top-level window takes the
    // view inside it along.
    static void on_view_close(WebKitWebView*, gpointer window) {
        gtk_widget_destroy(GTK_WIDGET(window));
    }
};

WebviewHost::WebviewHost(const AppHandle& app, const AppContext& context, const RunOptions& options)
    : impl_(std::make_unique<Impl>(app, context, options)) {
    // Runs once the Impl has its final heap address, because that address is registered as
    // callback data.
    impl_->create_context();
}

WebviewHost::~WebviewHost() {
    // The Impl keeps the context as a raw pointer, so its reference has to be dropped by hand
    // while impl_ still exists.
    if (impl_->web_context) g_object_unref(impl_->web_context);
}

WebKitWebContext* WebviewHost::web_context() const {
    return impl_->web_context;
}

// Builds the view, puts it in a window, attaches the bridge and only then loads the page, so that
// the first document already loads with the bridge installed.
std::shared_ptr<GtkWebviewWindow> WebviewHost::create_window(const WindowConfig& config) {
    WebKitUserContentManager* content_manager = webkit_user_content_manager_new();
    // These three properties can be set only at construction, hence g_object_new. An automation
    // session accepts only views marked as controlled by automation, so the flag follows the same
    // option as the context's.
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                     "user-content-manager", content_manager, "is-controlled-by-automation",
                     impl_->options.automation ? TRUE : FALSE, nullptr));
    // The view now keeps the content manager alive, so the pointer stays usable for the bridge
    // below.
    g_object_unref(content_manager);

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(widget), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(widget), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(widget), config.resizable);
    // A minimum size applies only when both dimensions are given; one alone is ignored.
    if (config.min_width && config.min_height) {
        GdkGeometry hints{};
        hints.min_width = *config.min_width;
        hints.min_height = *config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(&Impl::on_view_close), widget);
    g_signal_connect(view, "show-notification", G_CALLBACK(&Impl::on_show_notification),
                     impl_.get());

    auto window = std::make_shared<GtkWebviewWindow>(config.label, widget, view);
    install_ipc_bridge(impl_->app, window, content_manager, impl_->invocation_key, kOrigin);
    // Labels are the map's keys: a second window with the same label replaces the first entry.
    impl_->windows[config.label] = window;
    if (config.label == "main") impl_->automation_window = window;

    std::string url = fmt::format("{}/{}", kOrigin, config.page == "index.html" ? "" : config.page);
    webkit_web_view_load_uri(view, url.c_str());
    // An invisible window still loads its page and waits for show().
    if (config.visible) gtk_widget_show_all(widget);
    return window;
}

}  // namespace zemvari::platform
