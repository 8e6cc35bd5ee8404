#include "core/model/Registry.h"

#include "core/text/Text.h"

#include <algorithm>
#include <unordered_map>

namespace pirok {

void Registry::registerProvider(std::shared_ptr<Provider> provider) {
    if (provider) providers_.push_back(std::move(provider));
}

void Registry::unregister(const Provider* provider) {
    std::erase_if(providers_, [&](const auto& p) { return p.get() == provider; });
}

void Registry::reload() {
    // Copy first: a provider's reload must not see the list change under it.
    const auto providers = providers_;
    for (const auto& p : providers) {
        if (auto* r = dynamic_cast<Reloadable*>(p.get())) r->reload();
    }
}

std::vector<Signal> Registry::signals() const {
    std::vector<Signal> input;  // the merged input; the winners are moved out of it
    for (const auto& p : providers_) {
        auto batch = p->currentSignals();
        if (input.empty()) {
            input = std::move(batch);
        } else {
            input.insert(input.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        }
    }
    std::unordered_map<std::string_view, std::size_t> index;  // an entity's group, by first appearance
    index.reserve(input.size());
    std::vector<std::size_t> groupOf(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::size_t next = index.size();
        groupOf[i] = index.try_emplace(input[i].entity, next).first->second;
    }
    // No entity twice: every signal stands as it came (reconcile of one is that one), and no
    // group is gathered.
    if (index.size() == input.size()) return input;
    std::vector<std::vector<Signal*>> groups(index.size());
    for (std::size_t i = 0; i < input.size(); ++i) groups[groupOf[i]].push_back(&input[i]);
    std::vector<Signal> out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        if (auto merged = reconcile(group)) out.push_back(std::move(*merged));
    }
    return out;
}

bool Registry::admits(const Signal& derived, const Signal& official) {
    if (!derived.rawStatus) return true;
    switch (derived.phase) {
        case Phase::idle: return official.phase == Phase::review || official.phase == Phase::failed;
        case Phase::working:
            // A file that says busy while the agent asks is refined by the question; a file that
            // turned busy after the question was asked tells that it has been answered.
            if (official.phase == Phase::waiting) return !(official.updatedAt < derived.updatedAt);
            return official.phase == Phase::failed;
        case Phase::waiting:
        case Phase::review:
        case Phase::failed: return false;
    }
    return false;
}

Signal::Activity Registry::shown(Signal::Activity activity, Phase phase) {
    if (phase != Phase::waiting) {
        activity.blockingTool.reset();
        activity.waitKind.reset();
    }
    return activity;
}

std::optional<Signal> Registry::reconcile(const std::vector<Signal*>& group) {
    auto newest = [&](Signal::Fidelity fidelity) -> Signal* {
        Signal* choice = nullptr;
        for (Signal* s : group) {
            if (s->fidelity != fidelity) continue;
            if (!choice || choice->updatedAt < s->updatedAt) choice = s;
        }
        return choice;
    };
    Signal* d = newest(Signal::Fidelity::derived);
    Signal* o = newest(Signal::Fidelity::official);
    if (!d) {
        if (o) return std::move(*o);
        if (Signal* m = newest(Signal::Fidelity::manual)) return std::move(*m);
        return std::nullopt;
    }
    if (!o) return std::move(*d);

    std::optional<Signal::Activity> activity;
    if (o->activity) {
        activity = o->activity;
        if (!activity->pid && d->activity) activity->pid = d->activity->pid;
    } else {
        activity = d->activity;
    }
    auto machine = o->machine ? o->machine : d->machine;

    if (admits(*d, *o)) {
        Signal result = std::move(*o);
        result.label = std::move(d->label);
        if (!result.detail) result.detail = std::move(d->detail);
        if (!result.source) result.source = d->source;
        result.activity = activity ? std::optional(shown(std::move(*activity), result.phase)) : std::nullopt;
        if (!result.usage) result.usage = std::move(d->usage);
        result.machine = std::move(machine);
        return result;
    }
    Signal result = std::move(*d);
    result.activity = activity ? std::optional(shown(std::move(*activity), result.phase)) : std::nullopt;
    result.machine = std::move(machine);
    return result;
}

Registry::Snapshot::Snapshot(std::vector<Signal> signals) {
    // The usage signals move out; the others close up in place, in their order.
    std::size_t kept = 0;
    for (auto& s : signals) {
        if (s.kind == Signal::Kind::usage) {
            usage.push_back(std::move(s));
            continue;
        }
        if (s.isLive()) {
            if (!hasLive || priority(s.phase) > priority(aggregate)) aggregate = s.phase;
            hasLive = true;
        }
        if (&signals[kept] != &s) signals[kept] = std::move(s);
        ++kept;
    }
    signals.erase(signals.begin() + static_cast<std::ptrdiff_t>(kept), signals.end());
    ordered = std::move(signals);
    // The keys are computed once and an index is sorted; the signals then move along its cycles.
    struct Key {
        bool live;
        int priority;
        std::string composed;  // the entity after canonical composition (ASCII stays as it is)
    };
    std::vector<Key> keys;
    keys.reserve(ordered.size());
    for (const auto& s : ordered) keys.push_back({s.isLive(), priority(s.phase), text::nfc(s.entity)});
    std::vector<std::size_t> order(ordered.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t x, std::size_t y) {
        const Key& a = keys[x];
        const Key& b = keys[y];
        if (a.live != b.live) return a.live;
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.composed < b.composed;  // UTF-8 byte order is code point order
    });
    text::permuteInPlace(ordered, std::move(order));
    std::stable_sort(usage.begin(), usage.end(), [](const Signal& a, const Signal& b) {
        if (a.usage.has_value() != b.usage.has_value()) return a.usage.has_value();
        if (a.machine.has_value() != b.machine.has_value()) return !a.machine.has_value();
        static const std::string empty;
        const std::string& ga = a.usage ? a.usage->group : empty;
        const std::string& gb = b.usage ? b.usage->group : empty;
        if (auto c = text::compare(ga, gb); c != 0) return c < 0;
        const auto ma = a.usage ? a.usage->windowMinutes : 0;
        const auto mb = b.usage ? b.usage->windowMinutes : 0;
        if (ma != mb) return ma < mb;
        return text::less(a.entity, b.entity);
    });
}

}  // namespace pirok
