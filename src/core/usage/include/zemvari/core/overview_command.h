#pragma once
// The body of the command zemvari_overview: the current usage snapshot from state.json.

#include <expected>
#include <string>
#include <string_view>

#include "zemvari/app_context/identity.h"

namespace zemvari::core {

// Reads state.json in the app data folder of `identifier` and gives the snapshot as JSON
// text (serialize_provider_store), or the default snapshot's when no such file exists.
// Errors: "no candidate state.json paths", "read {path}: {os error}", "parse {path}: {reader
// message}". Reads only; nothing is cached between calls.
std::expected<std::string, std::string> zemvari_overview(
    std::string_view identifier = app_context::kIdentifier);

}  // namespace zemvari::core
