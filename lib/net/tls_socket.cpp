/*
 * Lets OpenSSL read and write a non-blocking socket itself, through a custom BIO that stores just
 * the descriptor number. When the socket is not ready, the BIO callbacks set a retry flag,
 * SSL_get_error turns it into a direction, and outcome_of hands that to the caller as a wait.
 * Other failures become error codes in tls_failure, which relies on the error queue having been
 * emptied before the TLS call.
 */
#include "tls_socket.h"

#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace zemvari::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A BIO on the socket's descriptor that sends with MSG_NOSIGNAL: OpenSSL's own socket BIO uses
// write(), which raises SIGPIPE when the peer has gone.
int descriptor_of(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// An interrupted call counts as not ready: the caller waits for readiness and tries again.
bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A short send is a success, and OpenSSL offers the rest again. Returning 0 with the retry flag
// becomes SSL_ERROR_WANT_WRITE; 0 without it is a failure.
int socket_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(descriptor_of(bio), data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
        *written = static_cast<std::size_t>(sent);
        return 1;
    }
    if (would_block(errno)) BIO_set_retry_write(bio);
    return 0;
}

int socket_read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(descriptor_of(bio), data, size, 0);
    if (received > 0) {
        *read = static_cast<std::size_t>(received);
        return 1;
    }
    // Zero bytes means the peer ended the stream, so no retry flag is set; with it, the caller
    // would keep retrying a finished stream.
    if (received < 0 && would_block(errno)) BIO_set_retry_read(bio);
    return 0;
}

// OpenSSL flushes its BIO during the handshake and takes 0 as failure. Nothing is buffered here,
// so a flush has already succeeded.
long socket_control(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// Made once and never changed: the table of the four functions above.
BIO_METHOD* socket_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "syncd socket");
        BIO_meth_set_write_ex(made, socket_write);
        BIO_meth_set_read_ex(made, socket_read);
        BIO_meth_set_ctrl(made, socket_control);
        BIO_meth_set_create(made, socket_create);
        return made;
    }();
    return method;
}

}  // namespace

error_code tls_failure(SSL* ssl, int result) {
    const unsigned long queued = ERR_peek_error();
    // A queued library error is more specific than errno, so it wins.
    if (queued != 0) {
        ERR_clear_error();
        return {static_cast<int>(queued), asio::error::get_ssl_category()};
    }
    if (SSL_get_error(ssl, result) == SSL_ERROR_SYSCALL && errno != 0) {
        return {errno, asio::error::get_system_category()};
    }
    // The peer closed the connection without close_notify.
    return asio::error::eof;
}

TlsSocket::TlsSocket(asio::ip::tcp::socket socket, SSL_CTX* context) : socket_(std::move(socket)) {
    error_code ec;
    socket_.non_blocking(true, ec);
    // On this return, as on a failed allocation below, ssl_ stays null: ready() is false and
    // attempts give bad_descriptor.
    if (ec) return;
    ssl_ = SSL_new(context);
    BIO* bio = BIO_new(socket_method());
    if (ssl_ == nullptr || bio == nullptr) {
        BIO_free(bio);
        SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket_.native_handle())));
    SSL_set_bio(ssl_, bio, bio);  // one reference, owned by the SSL object from here on
    SSL_set_accept_state(ssl_);
}

TlsSocket::TlsSocket(TlsSocket&& other) noexcept
    : socket_(std::move(other.socket_)), ssl_(std::exchange(other.ssl_, nullptr)) {}

// SSL_free also frees the BIO, which has no destroy callback, so the descriptor stays open until
// socket_ closes it.
TlsSocket::~TlsSocket() {
    if (ssl_ != nullptr) SSL_free(ssl_);
}

void TlsSocket::outcome_of(int outcome, Attempt& made) {
    made.done = 0;
    switch (SSL_get_error(ssl_, outcome)) {
        case SSL_ERROR_WANT_READ:
            made.wait = asio::socket_base::wait_read;
            return;
        case SSL_ERROR_WANT_WRITE:
            made.wait = asio::socket_base::wait_write;
            return;
        case SSL_ERROR_ZERO_RETURN:
            made.error = asio::error::eof;
            return;
        default:
            made.error = tls_failure(ssl_, outcome);
            return;
    }
}

TlsSocket::Attempt TlsSocket::try_read(asio::mutable_buffer target) {
    return attempt(Read{target});
}

TlsSocket::Attempt TlsSocket::try_write(asio::const_buffer source) {
    return attempt(Write{source, nullptr});
}

void TlsSocket::close() {
    // SSL_shutdown is an error before the handshake has finished, so such a connection is just
    // closed.
    if (ssl_ != nullptr && socket_.is_open() && SSL_is_init_finished(ssl_) == 1) {
        // Best effort and non-blocking: a full socket simply misses the alert.
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    error_code ignored;
    socket_.close(ignored);
}

}  // namespace zemvari::net
