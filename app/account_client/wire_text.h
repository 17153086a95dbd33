// The service's texts, which its JSON bodies carry as UTF-8, as Qt strings.
#pragma once

#include <string_view>

#include <QString>

namespace pallimer {

inline QString qText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace pallimer
