// Whether views leave out motion (animated scrolls, springs, the divider's animation). Views take the
// flag as an input so tests set it; the application reads it from the platform.
#pragma once

namespace pallimer::toolkit {

// True when the application's widget style gives widget animations no duration, which is how a
// desktop's "animations off" reaches Qt applications. A style or theme that says nothing gives its
// default duration, so motion stays on. Needs a QApplication.
bool platformReducesMotion();

}  // namespace pallimer::toolkit
