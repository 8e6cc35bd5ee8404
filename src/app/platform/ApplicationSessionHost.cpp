// `resolveHost`: the live look-up with the application's own X connection. It lives apart from
// the rest of LiveSessionHost.cpp because it needs Qt Gui, which the terminal reports never load.
#include "app/platform/LiveSessionHost.h"
#include "app/platform/ProcessEnvironment.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace pirok {

SessionHost resolveHost(std::optional<std::int32_t> pid) {
    if (!pid) return SessionHost::NotFound{};
    LiveSessionHostOptions options;
    options.environment = processEnvironment();
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        options.connection = x11->connection();
    }
    return SessionHost::resolve(*pid, liveSessionHostProbe(std::move(options)));
}

}  // namespace pirok
