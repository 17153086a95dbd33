// Whether views leave out motion (animated scrolls, springs, the divider's animation). Views take the
// flag as an input so tests set it; the application reads it from the platform.
#pragma once

namespace pallimer::toolkit {

// The platform theme's UI-effects hint: motion is reduced only when the theme turns effects off.
// Needs a QApplication.
bool platformReducesMotion();

}  // namespace pallimer::toolkit
