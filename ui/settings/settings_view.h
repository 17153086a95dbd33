// The settings window: one column of sections on the note page colour, 440 pixels wide at its ideal
// height, always light. "General" holds the note font picker and the usage-data switch; the account
// pane, when given a model, follows; "About" holds "About Pallimer" (an about box with the application's name
// and version), "Privacy Policy" and "User License" (opened in the browser). It records
// "Settings.opened" once per showing and clears the initial keyboard focus.
#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>

#include "app/account_settings/account_settings_model.h"
#include "app/analytics/analytics.h"
#include "platform/settings/user_defaults.h"
#include "ui/note_views/note_font_selection.h"
#include "ui/settings/settings_links.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_window_hooks.h"

namespace pallimer {

struct SettingsEnvironment {
  platform::UserDefaults& defaults;
  Analytics& analytics;
  SettingsLinks links;
  // The model of the account pane; given only while account features are on.
  AccountSettingsModel* accountSettings = nullptr;
  // Opens a web page; QDesktopServices::openUrl when empty.
  std::function<void(const QUrl&)> openUrl;
};

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440;

  explicit SettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);

  NoteFontSelection& fontSelection() const { return *fontSelection_; }
  // The column's items: the sections and the account pane, top to bottom.
  QList<QWidget*> sections() const { return sections_; }
  SettingsRow& aboutRow() const { return *about_; }
  SettingsRow& privacyRow() const { return *privacy_; }
  SettingsRow& licenseRow() const { return *license_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* generalCard();
  QWidget* aboutCard();
  void showAbout();
  void fitHeight();

  SettingsEnvironment environment_;
  NoteFontSelection* fontSelection_;
  QList<QWidget*> sections_;
  SettingsRow* about_ = nullptr;
  SettingsRow* privacy_ = nullptr;
  SettingsRow* license_ = nullptr;
  SettingsInitialFocus initialFocus_;
  SettingsOpenReporter openReporter_;
};

}  // namespace pallimer
