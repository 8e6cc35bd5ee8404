#pragma once
// The permission mode of a chat turn; raw values are the words `claude --permission-mode` takes.
#include "core/base/RawValue.h"

#include <optional>
#include <string>

namespace pirok {

enum class PermissionMode { ask, auto_, acceptEdits };

template <>
struct RawValues<PermissionMode> {
    static constexpr std::array<std::pair<PermissionMode, std::string_view>, 3> table{{
        {PermissionMode::ask, "default"},
        {PermissionMode::auto_, "auto"},
        {PermissionMode::acceptEdits, "acceptEdits"},
    }};
};

// The mode of new chats when nothing valid is stored.
inline constexpr PermissionMode standardPermissionMode = PermissionMode::auto_;

// The mode whose raw value equals the stored text exactly; none for anything else. Never a default.
inline std::optional<PermissionMode> permissionMode(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    return fromRaw<PermissionMode>(*stored);
}

}  // namespace pirok
