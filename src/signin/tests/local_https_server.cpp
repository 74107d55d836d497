/*
 * Answers HTTPS requests on IPv4 loopback with one scripted answer, using a certificate that a
 * shell script makes for the test. The constructor loads the certificate, listens and starts a
 * thread, which takes one connection at a time, records its request and sends the head and body
 * after their pauses. Tests read the recorded request from their own thread, so it is guarded by a
 * mutex. Destruction joins the thread and therefore waits out an answer still in progress.
 */
#include "local_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zemvari::signin::testing {

namespace {

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The process id in the folder name keeps test processes running side by side apart. The folder
// must last until the last server is constructed, since each one loads its certificate and key
// from there.
TestAuthority TestAuthority::make(const std::string& name) {
    TestAuthority authority;
    authority.folder =
        std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    const std::string command =
        std::string("sh ") + MAKE_STANDIN_TLS + " " + authority.folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make " + name);
    authority.ca_pem = read_file(authority.folder / "ca.pem");
    return authority;
}

LocalHttpsServer::LocalHttpsServer(const TestAuthority& authority, ScriptedAnswer answer)
    : answer_(std::move(answer)) {
    // A client that hangs up early must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    const std::string cert = (authority.folder / "server.pem").string();
    const std::string key = (authority.folder / "server.key").string();
    if (SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("could not load the test server's certificate");
    }
    ssl_context_ = context;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one and getsockname writes it back into
    // the address.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("could not listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the context and listener at once.
    thread_ = std::thread([this] { serve(); });
}

LocalHttpsServer::~LocalHttpsServer() {
    // The flag is set before the shutdown wakes the poll, so the loop then ends. The listener and
    // context are released only after the join, because the thread uses both.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_context_));
}

std::string LocalHttpsServer::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

bool LocalHttpsServer::wait_for_request(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checks every 10 ms; the check after the loop still counts a request that came during the
    // last sleep.
    while (requests_seen() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests_seen() > 0;
}

void LocalHttpsServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms timeout lets the loop look at the stop flag even when no client comes.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_context_));
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            // The whole request: the head, then as many body bytes as Content-Length says.
            std::string received;
            char chunk[4096];
            for (;;) {
                const auto end = received.find("\r\n\r\n");
                if (end != std::string::npos) {
                    // The value starts 16 characters on, the length of "Content-Length: ". With
                    // the blank line found at 60 and a length of 25, reading stops at 60 + 4 + 25
                    // = 89 bytes.
                    const auto at = received.find("Content-Length: ");
                    const std::size_t body =
                        at == std::string::npos ? 0 : std::stoul(received.substr(at + 16));
                    if (received.size() >= end + 4 + body) break;
                }
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                // A client that stops early still has its partial request recorded and answered.
                if (n <= 0) break;
                received.append(chunk, static_cast<std::size_t>(n));
            }
            {
                // The lock ends before the pauses, so request() does not block while an answer
                // stalls.
                std::lock_guard lock(mutex_);
                request_ = received;
            }
            // Counted after the text is stored and before the pauses: a waiter that sees the count
            // finds the request, even during a stall.
            ++requests_;
            std::this_thread::sleep_for(answer_.pause_before_head);
            SSL_write(ssl, answer_.head.data(), static_cast<int>(answer_.head.size()));
            std::this_thread::sleep_for(answer_.pause_before_body);
            if (!answer_.body.empty()) {
                SSL_write(ssl, answer_.body.data(), static_cast<int>(answer_.body.size()));
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(connection);
    }
}

}  // namespace zemvari::signin::testing
