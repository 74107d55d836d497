/*
 * Turns a DaemonError into one line of text for people and writes warning lines to stderr. A
 * failed start sends its error's message() through warn_line, and so do steps the daemon can go on
 * without, such as mDNS advertising.
 */
#include "zemvari/syncd/daemon_error.h"

#include <fmt/core.h>

#include <cstdio>

namespace zemvari::syncd {

std::string DaemonError::message() const {
    switch (kind_) {
        case DaemonErrorKind::Io:
            return fmt::format("I/O error: {}", cause_);
        case DaemonErrorKind::CertificateGeneration:
            return fmt::format("certificate generation failed: {}", cause_);
        case DaemonErrorKind::Mdns:
            return fmt::format("mDNS error: {}", cause_);
        case DaemonErrorKind::NoCertificateInPem:
            return "certificate PEM does not contain a certificate";
        case DaemonErrorKind::NotListening:
            return "server did not start listening";
        case DaemonErrorKind::NoFreeHostname:
            return "could not find a free mDNS hostname after 100 attempts";
        case DaemonErrorKind::PortInUse:
            // Here cause_ carries the port number, not the text of an underlying error.
            return fmt::format("port {} is in use by another program", cause_);
        case DaemonErrorKind::FolderInUse:
            return "the syncd folder is in use by another running daemon";
    }
    // Reached only when kind_ holds a value outside the cases above.
    return "unknown daemon error";
}

void warn_line(std::string_view text) {
    // One write per line so that lines from the two workers never interleave.
    std::string line = fmt::format("zemvari-syncd: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zemvari::syncd
