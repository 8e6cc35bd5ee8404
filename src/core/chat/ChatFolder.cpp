/*
 * Classifies attachments and works out folders from path texts. Everything rests on components,
 * which cuts a path into pieces; joined puts pieces back together, and normalized is the two in a
 * row. Comparing pieces instead of raw characters keeps a folder from matching another whose name
 * merely begins the same way. An Item normalises its path when built, so kinds, labels and hashes
 * start from one spelling.
 */
#include "core/chat/ChatFolder.h"

#include "core/text/Text.h"

#include <algorithm>
#include <functional>

namespace pirok {

namespace {

// With a count of 0 the result is "/", which is how the root and the empty path come out alike.
std::string joined(const std::vector<std::string>& pieces, std::size_t count) {
    std::string out = "/";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += pieces[i];
    }
    return out;
}

// Changes ASCII letters alone, which is enough for comparing with the ASCII extensions below.
std::string asciiLowercased(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

std::vector<std::string> ChatFolder::components(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The start may equal the size after a trailing slash: "a/" gives the piece a, then an empty
    // piece that is dropped, and the search finds no further slash.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        const auto piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

std::string ChatFolder::normalized(std::string_view path) {
    const auto pieces = components(path);
    return joined(pieces, pieces.size());
}

std::string ChatFolder::extension(std::string_view path) {
    const auto pieces = components(path);
    if (pieces.empty()) return {};
    const std::string& last = pieces.back();
    const auto dot = last.rfind('.');
    // A leading dot marks no extension, so ".profile" has none, while "a.tar.gz" gives gz and "a."
    // gives an empty text.
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

// Because the path is normalised here, "/a//b" and "/a/./b" with the same flag are equal and hash
// alike.
ChatFolder::Item::Item(std::string_view p, bool directory) : path(normalized(p)), isDirectory(directory) {}

std::string ChatFolder::Item::name() const {
    const auto slash = path.rfind('/');
    if (path == "/" || slash == std::string::npos) return path;
    return path.substr(slash + 1);
}

std::size_t ChatFolder::ItemHash::operator()(const Item& item) const noexcept {
    const std::size_t h = std::hash<std::string>{}(item.path);
    // The flag is mixed with shifted copies of the path's hash, so a file and a folder at one path
    // tend to land apart.
    return h ^ (std::hash<bool>{}(item.isDirectory) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

const std::unordered_set<std::string>& ChatFolder::imageExtensions() {
    static const std::unordered_set<std::string> set{"png",  "jpg",  "jpeg", "gif",  "heic",
                                                     "heif", "webp", "tif",  "tiff", "bmp"};
    return set;
}

ChatFolder::Kind ChatFolder::kind(const Item& item) {
    if (item.isDirectory) return Kind::folder;
    const std::string ext = asciiLowercased(extension(item.path));
    if (ext == "pdf") return Kind::pdf;
    if (imageExtensions().contains(ext)) return Kind::image;
    return Kind::other;
}

std::optional<ChatFolder::Kind> ChatFolder::kind(const std::vector<Item>& items) {
    if (items.empty()) return std::nullopt;
    // The first item sets the kind, and one that differs ends the search with no result.
    const Kind first = kind(items.front());
    for (const auto& item : items) {
        if (kind(item) != first) return std::nullopt;
    }
    return first;
}

std::optional<std::string> ChatFolder::label(const Item& item) {
    if (item.isDirectory) return std::nullopt;
    const std::string ext = extension(item.path);
    if (ext.empty()) return std::nullopt;
    return text::uppercased(ext);
}

std::optional<std::string> ChatFolder::folder(const std::vector<Item>& items, std::string_view home) {
    if (items.empty()) return std::nullopt;
    std::vector<std::string> shared;
    // Only a folder on its own is proposed itself; among several items a folder counts by its
    // parent, like a file.
    if (items.size() == 1 && items.front().isDirectory) {
        shared = components(items.front().path);
    } else {
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto parent = components(items[i].path);
            // The root has no pieces, and pop_back on an empty vector is undefined.
            if (!parent.empty()) parent.pop_back();
            if (i == 0) {
                shared = std::move(parent);
                continue;
            }
            // Cuts the shared pieces at the first difference: for /a/b/x and /a/c/y the parents
            // are a, b and a, c, which leaves a. Passing both ends keeps the comparison within the
            // shorter list.
            const auto [mine, theirs] = std::mismatch(shared.begin(), shared.end(), parent.begin(), parent.end());
            shared.erase(mine, shared.end());
        }
    }
    if (isHomeOrAbove(shared, home)) return std::nullopt;
    return joined(shared, shared.size());
}

bool ChatFolder::isHomeOrAbove(const std::vector<std::string>& proposal, std::string_view home) {
    const auto homePieces = components(home);
    // This test must come before std::equal, which reads as many home pieces as the proposal has.
    // With home /home/u, the proposals /, /home and /home/u are refused, while /home/u/p and /srv
    // pass.
    if (proposal.size() > homePieces.size()) return false;
    return std::equal(proposal.begin(), proposal.end(), homePieces.begin());
}

std::string ChatFolder::attachmentPath(std::string_view attachment, std::string_view folder) {
    const std::string a = normalized(attachment);
    const std::string f = normalized(folder);
    if (a == f) return "./";
    // The closing slash keeps /a/bc from counting as inside /a/b. The root already ends in one,
    // and a second would match no normal path.
    const std::string prefix = f == "/" ? "/" : f + "/";
    if (a.starts_with(prefix)) return a.substr(prefix.size());
    return a;
}

}  // namespace pirok
