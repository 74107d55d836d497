#include "zemvari/syncd_app/start_progress.h"

#include "zemvari/syncd_app/quit_gate.h"

namespace zemvari::syncd_app {

StartProgress::Loop::~Loop() {
    if (progress_ != nullptr) end(std::unexpected(std::string(kClosingError)));
}

void StartProgress::Loop::end(const SyncdAttemptResult& result) {
    if (progress_ == nullptr) return;
    {
        std::lock_guard lock(progress_->mutex_);
        progress_->current_.reset();
    }
    progress_ = nullptr;
    // Waiters resume on their own executors, after the loop is no longer in progress.
    outcome_->set(result);
}

std::variant<StartProgress::Loop, StartProgress::Outcome> StartProgress::begin_loop() {
    std::lock_guard lock(mutex_);
    if (current_) return current_;
    current_ = std::make_shared<async::AsyncLatch<SyncdAttemptResult>>();
    // A new loop has no failure yet.
    last_error_.clear();
    return std::variant<Loop, Outcome>(std::in_place_type<Loop>, *this, current_);
}

void StartProgress::record_attempt(const SyncdAttemptResult& result) {
    std::lock_guard lock(mutex_);
    if (result) {
        last_error_.clear();
    } else {
        last_error_ = result.error();
    }
}

StartProgress::Snapshot StartProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{.loop_in_progress = current_ != nullptr, .last_error = last_error_};
}

}  // namespace zemvari::syncd_app
