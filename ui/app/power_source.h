// Whether the machine and its display are awake, for the observers that stop work while nobody can
// see the window. The plain source stays awake until told otherwise (tests drive it);
// SessionPowerSource follows logind's PrepareForSleep on the system bus and the session screen
// saver's ActiveChanged on the session bus. A bus or service that is missing leaves it awake.
#pragma once

#include <QObject>

namespace pallimer {

class PowerSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  bool isAsleep() const { return asleep_; }
  bool isDisplayAsleep() const { return displayAsleep_; }

  // Signal only a real change.
  void setAsleep(bool asleep);
  void setDisplayAsleep(bool asleep);

 signals:
  void asleepChanged(bool asleep);
  void displayAsleepChanged(bool asleep);

 private:
  bool asleep_ = false;
  bool displayAsleep_ = false;
};

class SessionPowerSource : public PowerSource {
  Q_OBJECT
 public:
  explicit SessionPowerSource(QObject* parent = nullptr);

 private slots:
  void prepareForSleep(bool sleeping);
  void screenSaverActiveChanged(bool active);
};

}  // namespace pallimer
