/*
 * Starts, keeps or cancels a delayed selection as the hovered row changes.
 */
#include "core/bar/RowSwitch.h"

namespace pirok {

void RowSwitch::hover(const std::optional<std::string>& entity, const std::optional<std::string>& selected) {
    if (!entity || (selected && *entity == *selected)) {
        cancel();
        return;
    }
    // Starting again for the same row would begin its delay anew.
    if (pending_.target() == entity) return;
    pending_.start(*entity, selected ? switchDelay : firstDelay, [this](const std::string& target) {
        if (onSelect) onSelect(target);
    });
}

}  // namespace pirok
