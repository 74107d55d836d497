#pragma once
// How a fuzz target reports a broken property: one line on standard error, then an abort, which
// libFuzzer records as a finding together with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zemvari::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace zemvari::fuzz
