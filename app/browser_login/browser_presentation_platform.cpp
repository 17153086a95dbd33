/*
 * Holds the process's one desktop platform in a shared pointer that starts out as a stand-by
 * without windows. installed() hands out a copy of that pointer and install() swaps the stored
 * one, so earlier holders keep the platform they were given.
 */
#include "app/browser_login/browser_presentation_platform.h"

namespace pallimer {
namespace {

// A process without a desktop: no window, nothing to open.
class NoDesktop final : public BrowserPresentationPlatform {
 public:
  // With no key window, no main window and an empty list, a presenter finds no anchor and gives up
  // before it asks to open a URL.
  Window keyWindow() const override { return nullptr; }
  Window mainWindow() const override { return nullptr; }
  QList<Window> windows() const override { return {}; }
  bool isActive() const override { return false; }
  void activate() override {}
  bool isVisible(Window) const override { return false; }
  bool canBecomeKey(Window) const override { return false; }
  bool isKey(Window) const override { return false; }
  bool hasScreen(Window) const override { return false; }
  void makeKeyAndOrderFront(Window) override {}
  bool canStart(const QString&) const override { return false; }
  bool start(const QUrl&) override { return false; }
};

// Created on first use, so the order in which static objects are initialised in other places does
// not matter.
std::shared_ptr<BrowserPresentationPlatform>& installedPlatform() {
  static std::shared_ptr<BrowserPresentationPlatform> platform = std::make_shared<NoDesktop>();
  return platform;
}

}  // namespace

std::shared_ptr<BrowserPresentationPlatform> BrowserPresentationPlatform::installed() { return installedPlatform(); }

// Only later calls of installed() see the new platform; the old one is freed when its last holder
// lets go.
void BrowserPresentationPlatform::install(std::shared_ptr<BrowserPresentationPlatform> platform) {
  installedPlatform() = std::move(platform);
}

}  // namespace pallimer
