#pragma once
// The usage snapshot built from the DOM of nlohmann-json and of simdjson, for comparing the
// same work as our reader does. Object forms only, as the benchmark's sample is written; a
// member of the wrong type throws (nlohmann) or fails (simdjson), duplicates are not looked for.

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "zemvari/core/usage_state.h"

namespace zemvari::bench {

core::ProviderStoreState record_from_nlohmann(const nlohmann::json& document);

std::expected<core::ProviderStoreState, std::string> record_from_simdjson(
    simdjson::dom::element document);

}  // namespace zemvari::bench
