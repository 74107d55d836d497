#pragma once
// The one error type of the daemon library: a named kind and, for the kinds that wrap a lower
// level failure, the text of that cause.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zemvari::syncd {

enum class DaemonErrorKind {
    Io,
    CertificateGeneration,
    Mdns,
    NoCertificateInPem,
    NotListening,
    NoFreeHostname,
    PortInUse,    // the bind found the port taken: another program listens there
    FolderInUse,  // another daemon holds the lock of the data folder
};

class DaemonError {
  public:
    static DaemonError io(std::string cause) { return {DaemonErrorKind::Io, std::move(cause)}; }
    static DaemonError certificate_generation(std::string cause) {
        return {DaemonErrorKind::CertificateGeneration, std::move(cause)};
    }
    static DaemonError mdns(std::string cause) { return {DaemonErrorKind::Mdns, std::move(cause)}; }
    static DaemonError no_certificate_in_pem() { return {DaemonErrorKind::NoCertificateInPem, {}}; }
    static DaemonError not_listening() { return {DaemonErrorKind::NotListening, {}}; }
    static DaemonError no_free_hostname() { return {DaemonErrorKind::NoFreeHostname, {}}; }
    static DaemonError port_in_use(std::uint16_t port) {
        return {DaemonErrorKind::PortInUse, std::to_string(port)};
    }
    static DaemonError folder_in_use() { return {DaemonErrorKind::FolderInUse, {}}; }

    DaemonErrorKind kind() const { return kind_; }
    // The wrapped failure's text; empty for the kinds that wrap nothing.
    const std::string& cause() const { return cause_; }
    // The display text, for example "I/O error: No such file or directory".
    std::string message() const;

    bool operator==(const DaemonError&) const = default;

  private:
    DaemonError(DaemonErrorKind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

    DaemonErrorKind kind_;
    std::string cause_;
};

template <typename T>
using DaemonResult = std::expected<T, DaemonError>;

// Writes one line "zemvari-syncd: {text}" to standard error.
void warn_line(std::string_view text);

}  // namespace zemvari::syncd
