// The application's one look: the Fusion style with a fixed light palette, whatever the desktop's
// colour scheme, since the note page colour has no dark variant.
#pragma once

#include <QApplication>
#include <QPalette>

namespace pallimer::toolkit {

QPalette lightPalette();
// Sets the Fusion style and the light palette on the application.
void applyLightFusionLook(QApplication& application);

}  // namespace pallimer::toolkit
