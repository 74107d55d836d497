#pragma once
// How the starts with retries are going, beside the daemon slot: whether one is in progress
// (the page shows "starting" rather than "stopped"), the last failed attempt's text, and the
// outcome that a start asked for meanwhile waits for instead of running a loop of its own.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "zemvari/async/async_latch.h"
#include "zemvari/syncd_app/syncd_handle.h"

namespace zemvari::syncd_app {

class StartProgress {
  public:
    using Outcome = std::shared_ptr<async::AsyncLatch<SyncdAttemptResult>>;

    // The loop in progress while it lives; it ends the loop with its result, or with the
    // closing error when it is dropped without one.
    class Loop {
      public:
        Loop(StartProgress& progress, Outcome outcome)
            : progress_(&progress), outcome_(std::move(outcome)) {}
        Loop(Loop&& other) noexcept
            : progress_(std::exchange(other.progress_, nullptr)),
              outcome_(std::move(other.outcome_)) {}
        Loop& operator=(Loop&&) = delete;
        Loop(const Loop&) = delete;
        ~Loop();
        void end(const SyncdAttemptResult& result);

      private:
        StartProgress* progress_;
        Outcome outcome_;
    };

    // This caller's loop, or the outcome of the loop already in progress.
    std::variant<Loop, Outcome> begin_loop();

    // Each attempt's result: a failure's text is kept until an attempt succeeds.
    void record_attempt(const SyncdAttemptResult& result);

    struct Snapshot {
        bool loop_in_progress = false;
        std::string last_error;
    };
    Snapshot snapshot() const;

  private:
    mutable std::mutex mutex_;
    Outcome current_;  // null while no loop runs
    std::string last_error_;
};

}  // namespace zemvari::syncd_app
