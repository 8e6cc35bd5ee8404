#pragma once
// Between the core's text (UTF-8 in std::string) and Qt's.
#include <QString>

#include <string_view>

namespace pirok {

inline QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace pirok
