#pragma once
// Screenshots of a test's X server, taken with ImageMagick's import until one shows what a test
// waits for; the last one stays in the build tree under its name.
#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/XServer.h"

#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>

namespace pirok::testing {

inline bool shootUntil(const XServer& display, const std::string& name, QImage& image,
                       const std::function<bool(const QImage&)>& ready) {
    const std::filesystem::path shot = std::filesystem::path(PIROK_TEST_OUTPUT_DIR) / name;
    return waitUntil([&] {
        runProcess("/usr/bin/import", {"import", "-window", "root", shot.string()}, "",
                   environmentMap(display.environment()));
        image = QImage(QString::fromStdString(shot.string()));
        return !image.isNull() && ready(image);
    });
}

}  // namespace pirok::testing
