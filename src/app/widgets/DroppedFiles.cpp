/*
 * Picks the local files out of a drag's URLs, keeping their order, and passes their paths on to be
 * made into attachments. The same test decides whether a drag holds files at all, so both answers
 * agree.
 */
#include "app/widgets/DroppedFiles.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace pirok::FileDrop {

namespace {

bool isLocalFile(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return false;
    const QString host = url.host();
    return (host.isEmpty() || host == QLatin1String("localhost")) && url.path().startsWith(QLatin1Char('/'));
}

}  // namespace

std::vector<std::string> localPaths(const QMimeData& data) {
    std::vector<std::string> out;
    if (!data.hasUrls()) return out;
    for (const QUrl& url : data.urls()) {
        // Percent escapes are decoded, so `a%20b` becomes `a b`, the name on disk.
        if (isLocalFile(url)) out.push_back(url.path(QUrl::FullyDecoded).toStdString());
    }
    return out;
}

bool hasFiles(const QMimeData& data) {
    if (!data.hasUrls()) return false;
    const auto urls = data.urls();
    return std::any_of(urls.begin(), urls.end(), isLocalFile);
}

std::vector<ChatFolder::Item> items(const QMimeData& data) { return items(localPaths(data)); }

}  // namespace pirok::FileDrop
