#pragma once
// A stand-in for the window system's builder of in-app windows: it records what it was asked
// for, refuses a label that is still open or brings it forward when asked to, creates the
// profile folder as the webview host would, and gives windows whose cookie reads follow a
// script.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zemvari/platform/in_app_window.h"

namespace zemvari::signin::testing {

struct FakeWindowSystem : std::enable_shared_from_this<FakeWindowSystem> {
    std::mutex mutex;
    std::vector<platform::InAppWindowOptions> built;
    std::set<std::string> open_labels;
    // Each read takes the next entry; the last one repeats. An error text fails the read.
    std::deque<std::expected<std::vector<platform::Cookie>, std::string>> cookie_reads;
    std::vector<std::string> cookie_urls;
    std::vector<std::string> brought_forward;  // labels, in order
    int close_requests = 0;

    platform::InAppWindowBuilder builder() {
        return [self = shared_from_this()](const platform::InAppWindowOptions& options) {
            return self->build(options);
        };
    }

    platform::InAppWindowResult build(const platform::InAppWindowOptions& options);
};

class FakeWindow final : public platform::InAppWindow {
  public:
    FakeWindow(std::shared_ptr<FakeWindowSystem> system, std::string label)
        : system_(std::move(system)), label_(std::move(label)) {}

    std::expected<std::vector<platform::Cookie>, std::string> cookies(
        std::string_view url) const override {
        std::lock_guard lock(system_->mutex);
        system_->cookie_urls.emplace_back(url);
        if (system_->cookie_reads.empty()) return std::vector<platform::Cookie>{};
        auto read = system_->cookie_reads.front();
        if (system_->cookie_reads.size() > 1) system_->cookie_reads.pop_front();
        return read;
    }

    std::expected<void, std::string> close() const override {
        std::lock_guard lock(system_->mutex);
        ++system_->close_requests;
        system_->open_labels.erase(label_);
        return {};
    }

  private:
    std::shared_ptr<FakeWindowSystem> system_;
    std::string label_;
};

inline platform::InAppWindowResult FakeWindowSystem::build(
    const platform::InAppWindowOptions& options) {
    std::lock_guard lock(mutex);
    built.push_back(options);
    if (!open_labels.insert(options.label).second) {
        if (!options.bring_forward_when_open) {
            return std::unexpected("a window with the label `" + options.label +
                                   "` already exists");
        }
        brought_forward.push_back(options.label);
        return nullptr;
    }
    if (options.data_directory) std::filesystem::create_directories(*options.data_directory);
    return std::make_unique<FakeWindow>(shared_from_this(), options.label);
}

}  // namespace zemvari::signin::testing
