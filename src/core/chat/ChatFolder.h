#pragma once
// The rules for a chat's attachments (files and folders added to a chat) and for its working
// folder: the attachment record, the kind and short label of an attachment's chip, the folder
// proposed for a new chat, and the form in which an attachment's path goes into the prompt.
// Every operation works on path texts alone; none touches the file system.
//
// The normal form of a path: split at every "/", empty pieces and "." pieces dropped (".." is
// kept, not resolved), then "/" followed by the pieces joined with "/". A relative path thus
// becomes a path from the root; "" and "/" both become "/".
#include "core/base/RawValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pirok {

struct ChatFolder {
    enum class Kind { pdf, image, folder, other };

    struct Item {
        std::string path;  // in normal form
        bool isDirectory = false;

        Item(std::string_view path, bool isDirectory);
        // The last component of the path; "/" for the root.
        std::string name() const;
        bool operator==(const Item&) const = default;
    };
    // Covers the path, then the flag, so that a list of attachments can refuse duplicates.
    struct ItemHash {
        std::size_t operator()(const Item& item) const noexcept;
    };

    // The ten lower-case extensions that count as images.
    static const std::unordered_set<std::string>& imageExtensions();

    // A folder is `folder`; a file by its extension in lower case: pdf, an image, else other.
    static Kind kind(const Item& item);
    // The one kind all items share; none for no items or mixed kinds.
    static std::optional<Kind> kind(const std::vector<Item>& items);
    // A file's extension in upper case; none for a folder or a file without an extension.
    static std::optional<std::string> label(const Item& item);
    // The working folder proposed for a new chat: a single folder itself, else the deepest folder
    // the items' parents share; none for no items and when that is the home folder or above it.
    static std::optional<std::string> folder(const std::vector<Item>& items, std::string_view home);
    // An attachment as the prompt names it against the chat's folder: "./" for the folder itself,
    // a relative path inside it, else the attachment's normal form.
    static std::string attachmentPath(std::string_view attachment, std::string_view folder);

    // The pieces of a path's normal form.
    static std::vector<std::string> components(std::string_view path);
    static std::string normalized(std::string_view path);
    // The part of the last component after its last dot; empty without a dot, or when the only
    // dot is the first character.
    static std::string extension(std::string_view path);

private:
    static bool isHomeOrAbove(const std::vector<std::string>& proposal, std::string_view home);
};

template <>
struct RawValues<ChatFolder::Kind> {
    static constexpr std::array<std::pair<ChatFolder::Kind, std::string_view>, 4> table{{
        {ChatFolder::Kind::pdf, "pdf"},
        {ChatFolder::Kind::image, "image"},
        {ChatFolder::Kind::folder, "folder"},
        {ChatFolder::Kind::other, "other"},
    }};
};

}  // namespace pirok
