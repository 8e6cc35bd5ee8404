#include "app/platform/SystemHotKeysReader.h"

#include "app/platform/KeyboardLayout.h"
#include "app/platform/SerialQueue.h"

#include <QDir>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace pirok {

namespace {

constexpr int timeoutMilliseconds = 2000;
constexpr int sliceMilliseconds = 50;

bool isGnome(const QString& desktops) {
    for (const auto& desktop : desktops.split(u':', Qt::SkipEmptyParts)) {
        if (desktop.trimmed().startsWith(u"GNOME", Qt::CaseInsensitive)) return true;
    }
    return false;
}

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Waits for the process to end, at most the time-out, and less once `stop` is set.
bool awaitFinished(QProcess& process, const std::atomic<bool>* stop) {
    for (int waited = 0; waited < timeoutMilliseconds && !stopped(stop); waited += sliceMilliseconds) {
        if (process.waitForFinished(sliceMilliseconds)) return true;
        if (process.state() == QProcess::NotRunning) return true;
    }
    return false;
}

SystemHotKeys tableOf(const std::string& output, const KeyboardLayout& layout) {
    return SystemHotKeys::fromGSettings(output, [&layout](std::string_view symbol) { return layout.keyCodes(symbol); });
}

}  // namespace

std::string readGSettings(const QProcessEnvironment& environment, const std::atomic<bool>* stop) {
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
        if (stopped(stop)) break;
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProgram(gsettings);
        process.setArguments({QStringLiteral("list-recursively"), QString::fromLatin1(schema)});
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!awaitFinished(process, stop)) {
            process.kill();
            process.waitForFinished(timeoutMilliseconds);
            continue;
        }
        if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            continue;
        }
        output += process.readAllStandardOutput().toStdString();
        output += '\n';
    }
    return output;
}

SystemHotKeys readSystemHotKeys(const QProcessEnvironment& environment, const KeyboardLayout& layout) {
    return tableOf(readGSettings(environment), layout);
}

// ---- the source ----

SystemHotKeysSource::SystemHotKeysSource(Read read, QObject* parent) : QObject(parent), read_(std::move(read)) {
    if (!read_) {
        read_ = [environment = QProcessEnvironment::systemEnvironment()](const std::atomic<bool>& stop) {
            return readGSettings(environment, &stop);
        };
    }
}

SystemHotKeysSource::~SystemHotKeysSource() {
    stop_ = true;
    worker_.reset();
}

void SystemHotKeysSource::refresh() {
    if (reading_) return;
    reading_ = true;
    // Each read has a queue of its own, which ends once it has handed over its result: no
    // thread waits between reads.
    worker_ = std::make_unique<SerialQueue>(queueLabel);
    worker_->post([this, read = read_] {
        std::string output = read(stop_);
        // Runs on the main thread, unless the source is gone by then: Qt drops the call with it.
        QMetaObject::invokeMethod(
            this, [this, output = std::move(output)]() mutable { finished(std::move(output)); }, Qt::QueuedConnection);
    });
}

void SystemHotKeysSource::finished(std::string output) {
    reading_ = false;
    // The read's thread is done but for returning: it ends by itself, and nobody waits for it.
    if (worker_) {
        worker_->detach();
        worker_.reset();
    }
    // The layout is read here, on the main thread, where KeyboardLayout may be used, and only
    // when an accelerator needs its keys: with nothing read (no GNOME), it is not read at all.
    std::optional<KeyboardLayout> layout;
    latest_ = SystemHotKeys::fromGSettings(output, [&layout](std::string_view symbol) {
        if (!layout) layout = KeyboardLayout::current();
        return layout->keyCodes(symbol);
    });
    Q_EMIT updated();
}

}  // namespace pirok
