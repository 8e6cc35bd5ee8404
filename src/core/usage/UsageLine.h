#pragma once
// The lines of the usage block: the usage signals of a refresh turned into group headers and one
// line per rate-limit window, with what cannot be shown dropped and the list capped at nine lines.
// UsageBlockModel keeps the list and reports whether an update changed it; the application's
// observable model publishes it then.
#include "core/base/Date.h"
#include "core/model/Signal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pirok {

struct UsageWindow {
    std::string entity;
    std::string group;
    std::int64_t windowMinutes = 0;
    std::int64_t percent = 0;  // rounded; may exceed 100
    Date resetsAt;
    Signal::Fidelity fidelity = Signal::Fidelity::official;
    Date observedAt;  // the signal's update time, down to the whole minute

    const std::string& id() const { return entity; }
    // Anything but official is shown as approximate.
    bool isApproximate() const { return fidelity != Signal::Fidelity::official; }
    bool operator==(const UsageWindow&) const = default;
};

struct UsageLine {
    struct Header {
        std::string group;
        bool operator==(const Header&) const = default;
    };
    std::variant<Header, UsageWindow> value;

    static UsageLine header(std::string group) { return {Header{std::move(group)}}; }
    static UsageLine window(UsageWindow window) { return {std::move(window)}; }

    const Header* asHeader() const { return std::get_if<Header>(&value); }
    const UsageWindow* asWindow() const { return std::get_if<UsageWindow>(&value); }
    // "group:" and the name for a header, the window's entity for a window.
    std::string id() const;

    bool operator==(const UsageLine&) const = default;
};

class UsageBlockModel {
public:
    static constexpr std::size_t maxLines = 9;

    // The lines of the usage signals at `now`, in the signals' order: neighbouring windows of one
    // group gathered under one header; a window that has reset by `now`, or has no usage part or
    // progress, or a percentage beyond what an Int holds, left out. Whole groups are taken while
    // they fit within maxLines; the first that does not ends the list.
    static std::vector<UsageLine> lines(const std::vector<Signal>& signals, Date now);

    // Recomputes the lines; true when they differ from the current ones (and were replaced).
    bool update(const std::vector<Signal>& signals, Date now);
    const std::vector<UsageLine>& lines() const { return lines_; }

private:
    std::vector<UsageLine> lines_;
};

}  // namespace pirok
