#pragma once
// A TLS connection that lets OpenSSL read and write the non-blocking socket itself and waits
// with Asio for readiness. Unlike a TLS stream over a memory BIO pair it keeps no buffers of its
// own: an idle connection holds only OpenSSL's session state (its record buffers are released
// between records). Meets Asio's AsyncReadStream and AsyncWriteStream requirements.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace zemvari::net {

// The error of a failed TLS call: the OpenSSL error queue's first entry, in Asio's SSL category.
boost::system::error_code tls_failure(SSL* ssl, int result);

class TlsSocket {
  public:
    using executor_type = boost::asio::any_io_executor;

    // Takes the accepted socket; the connection speaks as the server of context.
    TlsSocket(boost::asio::ip::tcp::socket socket, SSL_CTX* context);
    ~TlsSocket();
    TlsSocket(TlsSocket&& other) noexcept;
    TlsSocket& operator=(TlsSocket&&) = delete;
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return socket_; }
    SSL* native_handle() { return ssl_; }
    bool ready() const { return ssl_ != nullptr; }

    template <typename Token>
    auto async_handshake(Token&& token) {
        return run(Handshake{}, std::forward<Token>(token));
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const auto first = boost::asio::buffer_sequence_begin(buffers);
        const boost::asio::mutable_buffer target =
            first == boost::asio::buffer_sequence_end(buffers) ? boost::asio::mutable_buffer()
                                                               : *first;
        return run(Read{target}, std::forward<Token>(token));
    }

    // Up to kLinearWriteBytes of a buffer sequence go out as one TLS record (one send), as a
    // TLS stream over Asio would write them.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        auto begin = boost::asio::buffer_sequence_begin(buffers);
        const auto end = boost::asio::buffer_sequence_end(buffers);
        Write write;
        if (begin != end && std::next(begin) == end) {
            write.source = *begin;
        } else if (begin != end) {
            const std::size_t size = std::min(boost::asio::buffer_size(buffers), kLinearWriteBytes);
            write.copy = std::make_unique<char[]>(size);
            const auto copied = boost::asio::buffer_copy(
                boost::asio::buffer(write.copy.get(), size), buffers, size);
            write.source = boost::asio::const_buffer(write.copy.get(), copied);
        }
        return run(std::move(write), std::forward<Token>(token));
    }

    // Sends close_notify if the socket takes it at once, then closes the socket.
    void close();

    // One non-blocking TLS call for a caller that waits for readiness itself: the bytes it
    // moved, or the direction to wait in before calling again (with the same bytes, for a
    // write), or why the connection cannot go on. The end of the peer's data is eof.
    struct Attempt {
        boost::system::error_code error;
        std::size_t done = 0;
        std::optional<boost::asio::socket_base::wait_type> wait;
    };
    Attempt try_read(boost::asio::mutable_buffer target);
    Attempt try_write(boost::asio::const_buffer source);

  private:
    template <typename Call>
    Attempt attempt(const Call& call) {
        // A closed socket's descriptor number may already belong to another connection.
        Attempt made;
        if (ssl_ == nullptr || !socket_.is_open()) {
            made.error = boost::asio::error::bad_descriptor;
            return made;
        }
        ERR_clear_error();
        const int outcome = call(ssl_, made.done);
        if (outcome <= 0) outcome_of(outcome, made);
        return made;
    }
    // The wait or failure of a call that moved nothing.
    void outcome_of(int outcome, Attempt& made);

    struct Handshake {
        int operator()(SSL* ssl, std::size_t& done) const {
            done = 0;
            return SSL_do_handshake(ssl);
        }
    };
    struct Read {
        boost::asio::mutable_buffer target;
        int operator()(SSL* ssl, std::size_t& done) const {
            if (target.size() == 0) return 1;
            return SSL_read_ex(ssl, target.data(), target.size(), &done);
        }
    };
    static constexpr std::size_t kLinearWriteBytes = 16 * 1024;

    struct Write {
        boost::asio::const_buffer source;
        std::unique_ptr<char[]> copy;  // the linearised bytes, when source points into them
        int operator()(SSL* ssl, std::size_t& done) const {
            if (source.size() == 0) return 1;
            return SSL_write_ex(ssl, source.data(), source.size(), &done);
        }
    };

    // One TLS call, retried whenever the socket becomes ready in the direction OpenSSL asks
    // for. A call that succeeds or fails at once completes through a post, never inline.
    template <typename Call>
    class Operation {
      public:
        Operation(TlsSocket& tls, Call call) : tls_(tls), call_(std::move(call)) {}

        template <typename Self>
        void operator()(Self& self, boost::system::error_code waited = {}) {
            if (finished_) {
                self.complete(result_, done_);
                return;
            }
            const bool first_call = !started_;
            started_ = true;
            if (waited) {
                self.complete(waited, 0);
                return;
            }
            auto made = tls_.attempt(call_);
            if (made.wait) {
                tls_.socket_.async_wait(*made.wait, std::move(self));
                return;
            }
            done_ = made.done;
            finish(self, made.error, first_call);
        }

      private:
        template <typename Self>
        void finish(Self& self, boost::system::error_code result, bool first_call) {
            if (!first_call) {
                self.complete(result, done_);
                return;
            }
            result_ = result;
            finished_ = true;
            auto executor = tls_.socket_.get_executor();
            boost::asio::post(executor, std::move(self));
        }

        TlsSocket& tls_;
        Call call_;
        bool started_ = false;
        bool finished_ = false;
        boost::system::error_code result_;
        std::size_t done_ = 0;
    };

    template <typename Call, typename Token>
    auto run(Call call, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Operation<Call>(*this, std::move(call)), token, socket_);
    }

    boost::asio::ip::tcp::socket socket_;
    SSL* ssl_ = nullptr;
};

}  // namespace zemvari::net
