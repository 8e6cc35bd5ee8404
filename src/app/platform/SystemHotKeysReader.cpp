#include "app/platform/SystemHotKeysReader.h"

#include "app/platform/KeyboardLayout.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace pirok {

namespace {

constexpr int timeoutMilliseconds = 2000;

bool isGnome(const QString& desktops) {
    for (const auto& desktop : desktops.split(u':', Qt::SkipEmptyParts)) {
        if (desktop.trimmed().startsWith(u"GNOME", Qt::CaseInsensitive)) return true;
    }
    return false;
}

}  // namespace

SystemHotKeys currentSystemHotKeys() {
    return readSystemHotKeys(QProcessEnvironment::systemEnvironment(), KeyboardLayout::current());
}

SystemHotKeys readSystemHotKeys(const QProcessEnvironment& environment, const KeyboardLayout& layout) {
    if (!isGnome(environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")))) return {};
    QStringList paths;
    for (const auto& dir : environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) paths << dir;
    }
    // With no paths the search would fall back to this process's own PATH.
    if (paths.isEmpty()) return {};
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"), paths);
    if (gsettings.isEmpty()) return {};

    std::string output;
    for (const char* schema : systemHotKeySchemas) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProgram(gsettings);
        process.setArguments({QStringLiteral("list-recursively"), QString::fromLatin1(schema)});
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForFinished(timeoutMilliseconds)) {
            process.kill();
            process.waitForFinished(timeoutMilliseconds);
            continue;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) continue;
        output += process.readAllStandardOutput().toStdString();
        output += '\n';
    }
    return SystemHotKeys::fromGSettings(output, [&layout](std::string_view symbol) { return layout.keyCodes(symbol); });
}

}  // namespace pirok
