#pragma once
// Sends the log messages of GLib, GTK and WebKit into the process-wide log.

namespace zemvari::platform {

// Installs GLib's structured log writer once per process: each message becomes a record at the
// matching level with its log domain ("glib" when it has none) as target. Messages that the log
// does not take (before it is installed, or above its level) go to GLib's default writer.
void route_glib_log_to_log();

}  // namespace zemvari::platform
