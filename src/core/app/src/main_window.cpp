/*
 * Brings the existing main window to the front, also when a second launch hands over; without a
 * window, nothing happens.
 */
#include "zemvari/core/startup.h"

namespace zemvari::core {

void show_main_window(const platform::AppHandle& app) {
    auto window = app.get_window("main");
    if (!window) return;
    window->show();
    window->unminimize();
    window->set_focus();
}

void single_instance_callback(const platform::AppHandle& app, const std::vector<std::string>&,
                              const std::string&) {
    show_main_window(app);
}

}  // namespace zemvari::core
