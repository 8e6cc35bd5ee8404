/*
 * Moves items to the Trash through Qt and shows items in the file viewer over D-Bus. moveToTrash
 * has its answer when it returns; revealInFileViewer only sends its request and leaves the outcome
 * to a watcher, which opens the fallback folder when the call fails.
 */
#include "app/platform/Trash.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace pirok::desktop {

std::expected<std::filesystem::path, std::string> moveToTrash(const std::filesystem::path& item) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data)) {
        return std::unexpected("no data folder for the Trash: " + data.toStdString());
    }
    QFile file(QString::fromStdString(item.string()));
    if (!file.moveToTrash()) return std::unexpected(item.string() + ": " + file.errorString().toStdString());
    // On success Qt points the QFile at the item's new place, so this is the path in the Trash and
    // no longer that of `item`.
    const QString placed = file.fileName();
    if (!QDir::isAbsolutePath(placed)) {
        return std::unexpected(item.string() + ": the Trash answered no place of its own (" + placed.toStdString() +
                               ")");
    }
    return std::filesystem::path(placed.toStdString());
}

void revealInFileViewer(const std::filesystem::path& item, const std::filesystem::path& fallbackFolder) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(item.string()));
    const QUrl fallback = QUrl::fromLocalFile(QString::fromStdString(fallbackFolder.string()));
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    message << QStringList{url.toString()} << QString();
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(fallback);
        return;
    }
    // The watcher has no parent and deletes itself after the answer. A viewer silent for 5 seconds
    // counts as an error too. The lambda copies `fallback`, since this function has returned by
    // then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fallback](QDBusPendingCallWatcher* call) {
        if (QDBusPendingReply<>(*call).isError()) QDesktopServices::openUrl(fallback);
        call->deleteLater();
    });
}

}  // namespace pirok::desktop
