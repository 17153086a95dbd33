// The page keys of the note lists, which keep no current item for the base class to page through:
// Page Up and Page Down scroll a page, Home and End to either end.
#pragma once

#include <QAbstractSlider>
#include <optional>

namespace pallimer::toolkit {

// The scroll bar action of a page key; none for any other key.
std::optional<QAbstractSlider::SliderAction> pageKeyAction(int key);

}  // namespace pallimer::toolkit
