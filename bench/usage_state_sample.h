#pragma once
// A realistic usage snapshot of a chosen size, the same for every run.

#include <cstddef>

#include "zemvari/core/usage_state.h"

namespace zemvari::bench {

// Providers with several usage windows each and a long list of limit renewals, grown until
// the compact JSON form reaches about target_bytes.
core::ProviderStoreState sample_snapshot(std::size_t target_bytes);

}  // namespace zemvari::bench
