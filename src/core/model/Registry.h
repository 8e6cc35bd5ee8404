#pragma once
// The providers in registration order and the merge of their signals by entity, plus the
// ordered snapshot every refresh shows.
#include "core/model/Signal.h"

#include <memory>
#include <string>
#include <vector>

namespace pirok {

class Provider {
public:
    virtual ~Provider() = default;
    virtual std::string id() const = 0;
    // The provider's current signals; never fails. The order is the order the registry meets them.
    virtual std::vector<Signal> currentSignals() = 0;
};

// A provider that can re-read its input.
class Reloadable {
public:
    virtual ~Reloadable() = default;
    virtual void reload() = 0;
};

class Registry {
public:
    struct Snapshot {
        std::vector<Signal> ordered;  // non-usage signals in display order
        Phase aggregate = Phase::idle;
        bool hasLive = false;
        std::vector<Signal> usage;  // usage windows in display order

        Snapshot() = default;
        explicit Snapshot(std::vector<Signal> signals);
        bool operator==(const Snapshot&) const = default;
    };

    // `register` is a keyword in C++; this appends the provider to the list.
    void registerProvider(std::shared_ptr<Provider> provider);
    // Removes every entry that is this very object.
    void unregister(const Provider* provider);
    void reload();
    std::vector<Signal> signals() const;
    Snapshot snapshot() const { return Snapshot(signals()); }

    const std::vector<std::shared_ptr<Provider>>& providers() const { return providers_; }

    // The group of one entity to one signal; none only for an empty group. The group's signals
    // may be moved from.
    static std::optional<Signal> reconcile(const std::vector<Signal*>& group);
    // Whether the official signal's phase may override the phase read from a derived signal.
    static bool admits(const Signal& derived, const Signal& official);
    // The activity as shown on a phase: blocking tool and wait kind survive only on waiting.
    static Signal::Activity shown(Signal::Activity activity, Phase phase);

private:
    std::vector<std::shared_ptr<Provider>> providers_;
};

}  // namespace pirok
