#pragma once
// A one-request-at-a-time HTTPS server on 127.0.0.1 for the token exchange tests: it answers
// with scripted bytes and records what it was sent. Its certificates come from the stand-in
// authority script, run into a temporary folder.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "zemvari/signin/provider_endpoints.h"

namespace zemvari::signin::testing {

// A fresh authority and a 127.0.0.1 server certificate signed by it.
struct TestAuthority {
    std::filesystem::path folder;
    std::string ca_pem;
    static TestAuthority make(const std::string& name);
};

struct ScriptedAnswer {
    std::string head;  // status line and headers, up to and including the blank line
    std::string body;
    std::chrono::milliseconds pause_before_head{0};
    std::chrono::milliseconds pause_before_body{0};
};

class LocalHttpsServer {
  public:
    LocalHttpsServer(const TestAuthority& authority, ScriptedAnswer answer);
    ~LocalHttpsServer();

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The request as received (head and body), once one has arrived.
    std::string request() const;
    int requests_seen() const { return requests_.load(); }
    // Whether a request has arrived within the limit.
    bool wait_for_request(std::chrono::milliseconds limit) const;

  private:
    void serve();

    ScriptedAnswer answer_;
    int listener_ = -1;
    int port_ = 0;
    void* ssl_context_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// Endpoints whose OAuth origin is the server, trusted through its authority alone.
inline ProviderEndpoints endpoints_trusting(const LocalHttpsServer& server,
                                            const TestAuthority& authority) {
    ProviderEndpoints endpoints;
    endpoints.oauth_origin = server.origin();
    endpoints.api_origin = "https://api.example.test";
    endpoints.oauth_client_id = "app_Qr7TxLmw2VbN9cKdPe4sHjZu";
    endpoints.project_page = "https://maker.example.test/zemvari/";
    endpoints.token_trust_anchors_pem = authority.ca_pem;
    return endpoints;
}

}  // namespace zemvari::signin::testing
