/*
 * Feeds the core string catalogue from Qt: folder access goes through QDir and QFile, so one
 * reader serves both disk folders and compiled-in resources. A text lookup pulls in the rest on
 * first use: the language needs the catalogue, which needs the root, which registers the
 * resources. Catalogue and language are then function-local statics, so a later change of the
 * system's languages has no effect on lookups until the next start.
 */
#include "app/base/L10n.h"

#include "app/platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <mutex>

// The resources live in a static library, so nothing pulls them in by itself.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace pirok::L10n {

namespace {

// Adds a slash only where the folder lacks one: ":/" and "a/b" give ":/a/b", while "/x" and "a/b"
// give "/x/a/b".
QString relativeTo(const QString& folder, const std::string& relative) {
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base + QString::fromStdString(relative);
}

}  // namespace

void registerResources() {
    static std::once_flag once;
    std::call_once(once, initResources);
}

std::optional<QString> root() {
    registerResources();
    const QString resources = QStringLiteral(":/");
    if (!QDir(resources).exists()) return std::nullopt;
    return resources;
}

Catalog read(const std::optional<QString>& folder, Catalog::Log log) {
    if (!folder) return Catalog::read(std::nullopt, std::move(log));
    // Each callback captures its own copy of the path, so none refers to the caller's string.
    const QString base = *folder;
    Catalog::Folder access;
    access.list = [base]() -> std::optional<std::vector<std::string>> {
        QDir dir(base);
        // None tells a folder that cannot be listed from an empty one, which gives an empty list.
        if (!dir.exists() || !dir.isReadable()) return std::nullopt;
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                QDir::NoSort);
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(names.size()));
        for (const auto& name : names) out.push_back(name.toStdString());
        return out;
    };
    access.exists = [base](const std::string& relative) { return QFileInfo::exists(relativeTo(base, relative)); };
    access.read = [base](const std::string& relative) -> std::optional<std::string> {
        QFile file(relativeTo(base, relative));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        // readAll() returns the bytes it got even when reading fails midway; this check keeps a
        // truncated table from passing as a whole one.
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        return bytes.toStdString();
    };
    access.fullPath = [base](const std::string& relative) { return relativeTo(base, relative).toStdString(); };
    return Catalog::read(access, std::move(log));
}

const Catalog& catalog() {
    static const Catalog shared = read(root(), [](const std::string& line) { systemLog(line); });
    return shared;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> out;
    for (const auto& name : QLocale::system().uiLanguages()) out.push_back(name.toStdString());
    return out;
}

const std::string& language() {
    static const std::string shared = catalog().resolve(preferredLanguages());
    return shared;
}

QString text(std::string_view key, const Catalog::Values& values) {
    return QString::fromStdString(catalog().text(key, language(), values));
}

}  // namespace pirok::L10n
