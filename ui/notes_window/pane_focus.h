// Which pane of the notes window the user is working in: the sidebar, the editor, or none claimed.
// The window owns one and hands it to the panes, each of which sets it and follows it.
#pragma once

#include <QObject>
#include <optional>

namespace pallimer {

enum class Pane { sidebar, editor };

class PaneFocus : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  std::optional<Pane> value() const { return value_; }
  bool is(Pane pane) const { return value_ == pane; }
  // Signals only a real change.
  void set(std::optional<Pane> value);

 signals:
  void changed(std::optional<pallimer::Pane> value);

 private:
  std::optional<Pane> value_;
};

}  // namespace pallimer
