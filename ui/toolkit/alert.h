// Alerts as the application shows them, over the window they concern: the title in bold with the
// message under it, both shown whole and as plain text, in a box at least wide enough for a
// window manager's title bar, which repeats the title, to show it beside its buttons. Qt centres a
// dialog over its parent's window and keeps it on that screen, so every alert gets a parent.
#pragma once

#include <QMessageBox>

namespace pallimer::toolkit {

// The narrowest and the widest text column of an alert, and the room a title bar takes beside the
// title (its buttons and margins).
inline constexpr int kAlertWidth = 360;
inline constexpr int kWidestAlert = 520;
inline constexpr int kTitleBarRoom = 140;

// An alert with no buttons yet; `message` may be empty. The caller adds buttons and opens it.
QMessageBox* makeAlert(const QString& title, const QString& message, QWidget* parent);

// The about box: the application's name, its version below, over `over`'s window.
QMessageBox* showAboutBox(QWidget* over);

}  // namespace pallimer::toolkit
