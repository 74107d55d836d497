#pragma once
// The GTK window that hosts one WebKit web view showing the application's page.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "zemvari/platform/app.h"

namespace zemvari::platform {

class GtkWebviewWindow final : public Window {
  public:
    GtkWebviewWindow(std::string label, GtkWidget* window, WebKitWebView* view)
        : label_(std::move(label)), window_(window), view_(view) {}

    std::string_view label() const override { return label_; }
    void show() override { gtk_widget_show_all(window_); }
    void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
    void set_focus() override;

    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }
    // Bumped when a page load starts: replies owed to an earlier page are dropped.
    std::uint64_t page_generation() const { return page_generation_; }
    void next_page() { ++page_generation_; }

  private:
    std::string label_;
    GtkWidget* window_;
    WebKitWebView* view_;
    std::uint64_t page_generation_ = 0;
};

}  // namespace zemvari::platform
