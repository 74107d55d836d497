/*
 * Keeps the program to one running instance per socket path. A file lock decides who is first: the
 * holder listens on a Unix socket, while a later launch sends its arguments and working folder
 * there as one line of JSON and asks to exit. The listening side reads each line asynchronously
 * and passes the contents to the callback. The lock is taken before the socket is touched and
 * released after it is removed, so only the lock holder ever creates or deletes the socket file.
 */
#include "zemvari/platform/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zemvari/platform/known_folders.h"
#include "zemvari/platform/log.h"

namespace zemvari::platform {
namespace {

constexpr gsize kMaxHandOverBytes = 64 * 1024;

// A folder only this user can use, for the socket and its lock.
std::expected<std::filesystem::path, std::string> private_socket_folder() {
    // Only an absolute path is accepted; an unset, empty or relative value falls through to a
    // per-user folder under the temporary directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return std::filesystem::path(runtime);
    }
    std::filesystem::path folder = temp_dir() / ("zemvari-" + std::to_string(getuid()));
    // An existing folder is accepted at this point because the check that follows decides whether
    // it can be used.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("create " + folder.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link fails the directory test. Any permission
    // for group or others also refuses the folder: mode 0750 masked with 077 leaves 050, while
    // 0700 leaves 0.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
        return std::unexpected(folder.string() + " is not a private folder of this user");
    }
    return folder;
}

class SingleInstancePlugin final : public Plugin {
  public:
    SingleInstancePlugin(SingleInstanceCallback callback, SingleInstanceOptions options)
        : callback_(std::move(callback)), options_(std::move(options)) {}

    // The socket is removed only if this instance set up a service, so a second launch does not
    // delete the socket of the first. Closing the descriptor last releases the lock after the
    // socket file is gone; otherwise a new instance could have its fresh socket unlinked here.
    ~SingleInstancePlugin() override {
        if (service_) {
            g_socket_service_stop(service_);
            g_object_unref(service_);
            unlink(socket_path_.c_str());
        }
        if (lock_fd_ >= 0) close(lock_fd_);
    }

    std::string_view name() const override { return "single-instance"; }

    std::expected<PluginStart, std::string> initialize(const AppHandle& app) override {
        app_ = app;
        socket_path_ = options_.socket_path;
        if (socket_path_.empty()) {
            auto folder = private_socket_folder();
            if (!folder) return std::unexpected(folder.error());
            socket_path_ = *folder / (app.config().identifier + "-sim");
        }
        std::string lock_path = socket_path_.string() + ".lock";
        // The file's content does not matter, only the lock on it. The kernel drops that lock when
        // the process ends, even after a crash, so a leftover lock file does not block the next
        // start. O_CLOEXEC keeps programs started from here from holding it on.
        lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd_ < 0) return std::unexpected("open " + lock_path + ": " + std::strerror(errno));
        // LOCK_NB makes the call fail at once when the lock is held, instead of waiting for the
        // first instance to end.
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            hand_over_to_running_instance();
            return PluginStart::ExitProcess;
        }
        return listen();
    }

  private:
    std::expected<PluginStart, std::string> listen() {
        // A crash can leave the socket file behind, and binding to an existing path fails. Since
        // this process holds the lock, the file cannot belong to another instance that is still
        // listening.
        unlink(socket_path_.c_str());
        service_ = g_socket_service_new();
        GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
        GError* error = nullptr;
        gboolean added = g_socket_listener_add_address(
            G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
            nullptr, nullptr, &error);
        // The listener keeps what it needs of the address, so this reference is released whether
        // or not adding it worked.
        g_object_unref(address);
        if (!added) {
            std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected("listen on " + socket_path_.string() + ": " + message);
        }
        chmod(socket_path_.c_str(), 0600);
        g_signal_connect(service_, "incoming", G_CALLBACK(&SingleInstancePlugin::on_incoming),
                         this);
        g_socket_service_start(service_);
        return PluginStart::Continue;
    }

    void hand_over_to_running_instance() {
        nlohmann::json message = {{"args", options_.args}, {"cwd", current_folder()}};
        // The newline marks the end of the message for the reader. JSON escapes line breaks inside
        // strings, so the text itself stays on one line.
        std::string line = message.dump() + "\n";
        // The running instance may still be starting; give it a moment to listen.
        for (int attempt = 0; attempt < 30; ++attempt) {
            GSocketClient* client = g_socket_client_new();
            GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
            GSocketConnection* connection =
                g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
            g_object_unref(address);
            g_object_unref(client);
            if (connection) {
                GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
                // Writes the whole line even if the socket takes it in pieces.
                g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
                g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                g_object_unref(connection);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static std::string current_folder() {
        std::error_code error;
        auto folder = std::filesystem::current_path(error);
        // The working folder may have been deleted; an empty string then stands for unknown.
        return error ? std::string() : folder.string();
    }

    // State of one connection during its asynchronous read. It owns a reference to the connection
    // and to the stream, and only borrows the plugin, which must outlive the read.
    struct Reading {
        SingleInstancePlugin* plugin;
        GSocketConnection* connection;
        GDataInputStream* input;
    };

    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                gpointer data) {
        auto* self = static_cast<SingleInstancePlugin*>(data);
        GInputStream* raw = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        // The extra reference keeps the connection open after this handler returns, when the
        // service lets go of its own.
        auto* reading = new Reading{self, G_SOCKET_CONNECTION(g_object_ref(connection)),
                                    g_data_input_stream_new(raw)};
        g_buffered_input_stream_set_buffer_size(G_BUFFERED_INPUT_STREAM(reading->input),
                                                kMaxHandOverBytes);
        g_data_input_stream_read_line_async(reading->input, G_PRIORITY_DEFAULT, nullptr,
                                            &SingleInstancePlugin::on_line, reading);
        // TRUE stops further handlers of this signal, as the connection is now taken care of.
        return TRUE;
    }

    // Completes one hand-over. The callback runs even when the line is missing, too long or not
    // valid JSON, with empty arguments and folder, so a second launch is still noticed.
    static void on_line(GObject* source, GAsyncResult* result, gpointer data) {
        auto* reading = static_cast<Reading*>(data);
        gsize length = 0;
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                          &length, nullptr);
        std::vector<std::string> args;
        std::string cwd;
        // The buffer size set earlier does not cap the line length, so lines above 64 * 1024 =
        // 65536 bytes are turned away here.
        if (line && length <= kMaxHandOverBytes) {
            auto message = nlohmann::json::parse(line, nullptr, false);
            if (message.is_object()) {
                if (auto a = message.find("args"); a != message.end() && a->is_array()) {
                    for (const auto& arg : *a) {
                        // Entries that are not strings are skipped, so later arguments move up in
                        // position.
                        if (arg.is_string()) args.push_back(arg.get<std::string>());
                    }
                }
                if (auto c = message.find("cwd"); c != message.end() && c->is_string()) {
                    cwd = c->get<std::string>();
                }
            }
        }
        g_free(line);
        log_record(LogLevel::Debug, "zemvari::single_instance", "a second launch handed over");
        reading->plugin->callback_(reading->plugin->app_, args, cwd);
        // Released only after the callback, in the reverse order of on_incoming; both references
        // were taken there.
        g_io_stream_close(G_IO_STREAM(reading->connection), nullptr, nullptr);
        g_object_unref(reading->input);
        g_object_unref(reading->connection);
        delete reading;
    }

    SingleInstanceCallback callback_;
    SingleInstanceOptions options_;
    AppHandle app_{nullptr};
    std::filesystem::path socket_path_;
    // -1 means no lock file has been opened, which the destructor tests before closing.
    int lock_fd_ = -1;
    GSocketService* service_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback,
                                               SingleInstanceOptions options) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(options));
}

}  // namespace zemvari::platform
