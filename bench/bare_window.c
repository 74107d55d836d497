// The floor the app's window is measured against: a 900x700 GTK window with one WebKit view that
// loads a tiny page from a custom scheme, with its own website data folders like the app's.
// window_cost.py starts it and watches the screen for the page's marker element.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// The marker is the accent colour the benchmark looks for; the background is the app's page
// background, so both sides' first paints look alike to the benchmark.
static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
    "<body style=\"margin:0;background:#f5f6f8\">"
    "<div id=\"marker\" style=\"margin:200px 0 0 60px;width:200px;height:40px;"
    "background:#008678\"></div></body></html>";

static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

static char* profile_dir(const char* base, const char* leaf) {
    return g_build_filename(base, "zemvari-bare-window", leaf, NULL);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    char* data_dir = profile_dir(g_get_user_data_dir(), "webview");
    char* cache_dir = profile_dir(g_get_user_cache_dir(), "webview");
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    g_free(data_dir);
    g_free(cache_dir);
    webkit_web_context_register_uri_scheme(context, "bare", on_page_request, NULL, NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    gtk_widget_show_all(window);

    gtk_main();
    g_object_unref(context);
    return 0;
}
