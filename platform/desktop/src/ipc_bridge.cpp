/*
 * Lets pages of the application call native commands and receive the answer as a promise. An
 * injected script exposes invoke, which posts the key, command and arguments; on_message checks
 * them, builds a call whose resolver holds the pending reply, and dispatches it. The outcome may
 * come later and is taken back to the main thread, where it is delivered only if the window still
 * shows the page that asked. A generation number, advanced at each load start, tells pages apart.
 * Installation has to precede the first load, since the script enters at document start.
 */
#include "ipc_bridge.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "zemvari/platform/log.h"

namespace zemvari::platform {
namespace {

constexpr const char* kHandlerName = "zemvari_ipc";

struct BridgeData {
    AppHandle app;
    // Weak, so the signal data does not keep a closed window alive; each use locks it first.
    std::weak_ptr<GtkWebviewWindow> window;
    std::string invocation_key;
    std::string app_origin;
};

// A reply owed to the page; released on the main thread whatever happens to the call.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js_context;

    // Takes a reference on both objects, since the signal handler returns before the command has
    // been answered.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js_context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The last holder may let go on a worker thread. g_main_context_invoke runs the release at
    // once if the caller can own the default context and queues it otherwise, so the pointers
    // travel in a heap pair that outlives this object.
    ~PendingReply() {
        auto* owned = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, js_context);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
                webkit_script_message_reply_unref(pair->first);
                g_object_unref(pair->second);
                delete pair;
                return G_SOURCE_REMOVE;
            },
            owned);
    }
};

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers. Its
// running time does not depend on where the bytes differ.
bool same_key(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void reply_now(WebKitScriptMessageReply* reply, JSCContext* js_context,
               const CommandOutcome& outcome) {
    if (outcome) {
        // The value travels as its JSON text and the page parses it, so member order and
        // numbers arrive exactly as written.
        JSCValue* value = jsc_value_new_string(js_context, outcome->text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        // The error text rejects the promise that invoke returned to the page.
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
    auto* bridge = static_cast<BridgeData*>(user_data);
    auto window = bridge->window.lock();
    if (!window) return FALSE;

    const char* uri = webkit_web_view_get_uri(window->view());
    bool local_page = uri && std::string_view(uri).starts_with(bridge->app_origin + "/");

    g_autofree char* json_text = jsc_value_to_json(message, 0);
    // Parsing without exceptions turns bad or empty text into a discarded value, which is not an
    // object and is refused below.
    nlohmann::json parsed = nlohmann::json::parse(json_text ? json_text : "", nullptr, false);
    // The order matters: the object test guards contains, and contains guards operator[], which
    // would insert a null member for a missing name. The key is compared before the command is
    // looked at.
    if (!local_page || !parsed.is_object() || !parsed.contains("key") ||
        !parsed["key"].is_string() ||
        !same_key(parsed["key"].get<std::string>(), bridge->invocation_key) ||
        !parsed.contains("command") || !parsed["command"].is_string()) {
        log_record(LogLevel::Warn, "zemvari::ipc",
                   "refused an IPC call without a valid invocation key");
        webkit_script_message_reply_return_error_message(reply, "IPC call refused");
        return TRUE;
    }

    CommandCall call;
    call.command = parsed["command"].get<std::string>();
    // Missing arguments, or ones that are not an object, leave the call's default in place instead
    // of failing it.
    if (auto args = parsed.find("args"); args != parsed.end() && args->is_object()) {
        call.args = std::move(*args);
    }
    call.window_label = std::string(window->label());

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    std::weak_ptr<GtkWebviewWindow> weak_window = window;
    // Noted now, while the calling page is current. If it is 4 here and a navigation makes it 5
    // before the command finishes, the reply is dropped.
    std::uint64_t generation = window->page_generation();
    AppHandle app = bridge->app;
    // The resolver can be called from any thread that finishes the command: it captures the reply
    // by shared pointer and leaves the window check and the JavaScript work to the main thread.
    call.resolver = std::make_shared<CommandResolver>(
        [app, pending, weak_window, generation](CommandOutcome outcome) {
            app.run_on_main([pending, weak_window, generation, outcome = std::move(outcome)] {
                auto target = weak_window.lock();
                // A reply owed to a page that has been replaced is dropped.
                if (!target || target->page_generation() != generation) return;
                reply_now(pending->reply, pending->js_context, outcome);
            });
        });
    dispatch_call(bridge->app, std::move(call), local_page);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
    auto* bridge = static_cast<BridgeData*>(user_data);
    // Only the start of a load moves the generation on; later events of the same load belong to
    // the page already counted.
    if (event != WEBKIT_LOAD_STARTED) return;
    if (auto window = bridge->window.lock()) window->next_page();
}

}  // namespace

std::string ipc_bridge_script(const std::string& invocation_key) {
    // Doubled braces are fmt's escape for single ones in the script. The key is placed between
    // double quotes as it is, so it must contain no quotes, backslashes or line breaks.
    return fmt::format(R"JS((() => {{
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{0};
  if (!handler) return;
  const key = "{1}";
  const bridge = Object.freeze({{
    invoke(command, args) {{
      return handler
        .postMessage({{ key, command: String(command), args: args ?? {{}} }})
        .then((text) => JSON.parse(text));
    }},
  }});
  Object.defineProperty(window, "__ZEMVARI_IPC__", {{ value: bridge, writable: false, configurable: false }});
}})();)JS",
                       kHandlerName, invocation_key);
}

void install_ipc_bridge(const AppHandle& app, const std::shared_ptr<GtkWebviewWindow>& window,
                        WebKitUserContentManager* content_manager,
                        const std::string& invocation_key, const std::string& app_origin) {
    auto* bridge = new BridgeData{app, window, invocation_key, app_origin};
    std::string pattern = app_origin + "/*";
    // WebKit expects a null-terminated array. The pattern limits the script, and the key inside
    // it, to pages under the application's origin.
    const char* allow_list[] = {pattern.c_str(), nullptr};
    std::string source = ipc_bridge_script(invocation_key);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager,
                                                                           kHandlerName, nullptr);
    // This connection owns the bridge data and deletes it when the handler is disconnected. The
    // signal detail after "::" must match the registered handler name.
    g_signal_connect_data(
        content_manager,
        fmt::format("script-message-with-reply-received::{}", kHandlerName).c_str(),
        G_CALLBACK(on_message), bridge,
        [](gpointer data, GClosure*) { delete static_cast<BridgeData*>(data); },
        static_cast<GConnectFlags>(0));
    // Only borrows the bridge data, so the connection above must last as long as the view can
    // report loads.
    g_signal_connect(window->view(), "load-changed", G_CALLBACK(on_load_changed), bridge);
}

}  // namespace zemvari::platform
