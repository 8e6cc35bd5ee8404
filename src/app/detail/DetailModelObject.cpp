/*
 * Plugs the running system into the core model through three callbacks set at construction.
 */
#include "app/detail/DetailModelObject.h"

#include "app/platform/LiveSessionHost.h"
#include "app/platform/WindowActivation.h"

namespace pirok {

DetailModelObject::DetailModelObject(QObject* parent) : QObject(parent) {
    model_.resolveHost = [](std::optional<std::int32_t> pid) { return resolveHost(pid); };
    model_.activate = [](const SessionHost::App& app) { return activateApplication(app.pid); };
    // The captured this outlives the callback, since model_ is a member and QObject cannot be
    // copied.
    model_.onPublish = [this] { Q_EMIT changed(); };
}

}  // namespace pirok
