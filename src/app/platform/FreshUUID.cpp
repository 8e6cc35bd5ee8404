/*
 * Tries the core's generator first; Qt's fallback is stripped of braces and upper-cased.
 */
#include "app/platform/FreshUUID.h"

#include "core/base/UUID.h"

#include <QUuid>

namespace pirok {

std::string freshUUID() {
    if (auto made = uuid::random()) return *made;
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace pirok
