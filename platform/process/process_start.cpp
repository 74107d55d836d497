#include "zemvari/platform/process_start.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace zemvari::platform {
namespace {

// What the process started with, as far as the programs it starts are concerned. Made once, by
// the first call of started_with() (a function-local static, so that call is thread-safe): the
// app makes it through set_own_environment at start; nothing changes it afterwards, so every
// spawn reads it without a lock.
struct StartRecord {
    // The variables this process set for itself and its helper processes: the user had not.
    std::vector<std::string> added_variables;
    // The soft descriptor limit before raise_descriptor_limit.
    std::optional<rlim_t> soft_descriptor_limit;
};

StartRecord make_record(std::span<const OwnVariable> own_variables) {
    StartRecord record;
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        record.soft_descriptor_limit = limit.rlim_cur;
    }
    for (const OwnVariable& variable : own_variables) {
        if (std::getenv(variable.name) != nullptr) continue;  // the user's own value stays
        if (::setenv(variable.name, variable.value, 0) == 0) {
            record.added_variables.emplace_back(variable.name);
        }
    }
    return record;
}

const StartRecord& started_with(std::span<const OwnVariable> own_variables = {}) {
    static const StartRecord record = make_record(own_variables);
    return record;
}

}  // namespace

void set_own_environment(std::span<const OwnVariable> variables) {
    started_with(variables);
}

std::optional<rlim_t> raise_descriptor_limit() {
    started_with();  // before the raise
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

std::vector<std::string> user_environment() {
    const std::vector<std::string>& added = started_with().added_variables;
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(added.begin(), added.end(), name) == added.end()) entries.emplace_back(text);
    }
    return entries;
}

std::optional<rlim_t> soft_descriptor_limit_at_start() {
    return started_with().soft_descriptor_limit;
}

}  // namespace zemvari::platform
