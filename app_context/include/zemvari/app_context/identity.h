#pragma once
// The application's fixed names; every folder, locker resource and instance name derives from them.
// The build reads the names, version and authors from here for the package and its menu entry.

#include <string_view>

namespace zemvari::app_context {

inline constexpr std::string_view kProductName = "Zemvari";
inline constexpr std::string_view kVersion = "0.7.2";
inline constexpr std::string_view kIdentifier = "dev.pellack.zemvari.windows";
inline constexpr std::string_view kPackageName = "zemvari-windows";
inline constexpr std::string_view kAuthors = "Pellack <team@pellack.dev>";
inline constexpr std::string_view kDescription = "Zemvari — local-first AI usage monitor (Windows)";
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The content security policy of every page.
inline constexpr std::string_view kAppCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";

}  // namespace zemvari::app_context
