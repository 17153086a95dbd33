// Whether the application is the active one, for the observers that act when the user leaves the
// application or comes back. Qt reports the application inactive for a moment while focus moves
// between the application's own windows (the settings window, a dialog, the slash panel); a
// deactivation is therefore reported only once it has lasted `settleDelay`, and a return within it is
// no change at all.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

namespace pallimer {

class ApplicationActivity : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kSettleDelay{300};

  // Follows QGuiApplication::applicationStateChanged when a QGuiApplication exists; starts from its
  // current state (active without one).
  explicit ApplicationActivity(std::chrono::milliseconds settleDelay = kSettleDelay, QObject* parent = nullptr);

  bool isActive() const { return active_; }

  // The platform's raw report; tests call it directly.
  void follow(Qt::ApplicationState state);

 signals:
  void becameActive();
  void resignedActive();

 private:
  void resign();

  bool active_ = true;
  QTimer settling_;
};

}  // namespace pallimer
