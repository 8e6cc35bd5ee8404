#pragma once
// Claude's rate-limit windows as usage signals: the latest report of each window length, kept
// until a later report carries it again or, once its reset time has passed, omits it.
#include "core/model/Registry.h"
#include "core/model/Signal.h"
#include "core/model/UsageReport.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class ClaudeUsageProvider : public Provider {
public:
    static constexpr std::string_view providerID = "claude-usage";
    static constexpr std::string_view groupName = "Claude";

    // `now` is the provider's clock. No machine: this machine's windows; otherwise a remote
    // machine's, whose id and group carry the machine.
    explicit ClaudeUsageProvider(std::function<Date()> now,
                                 std::optional<Signal::Machine::Identity> machine = std::nullopt);

    // Merges one report.
    void handle(const UsageReport& report);
    // One signal per kept window, in ascending order of minutes.
    std::vector<Signal> currentSignals() override;

    // "claude-usage", or "claude-usage@<machine id>".
    std::string id() const override { return id_; }
    // "Claude", or "Claude · <machine name>".
    const std::string& group() const { return group_; }
    // The first window keys reported as unrecognised (at most UsageReport::unrecognizedLimit),
    // and how many reported names were not kept beside them (a name reported again counts again).
    const std::set<std::string>& unrecognizedWindows() const { return unrecognizedWindows_; }
    std::size_t unrecognizedOmitted() const { return unrecognizedOmitted_; }

private:
    struct Stored {
        UsageReport::Window window;
        Date observed;
    };

    std::string id_;
    std::string group_;
    std::optional<Signal::Machine::Identity> machine_;
    std::function<Date()> now_;
    std::map<int, Stored> windows_;
    std::set<std::string> unrecognizedWindows_;
    std::size_t unrecognizedOmitted_ = 0;
};

}  // namespace pirok
