#pragma once
// Rows for the bar's tests: a provider that reports the signals it is given, and the session
// signal of row i ("row-i", labelled "project-i", a Claude session updated at `at`).
#include "core/model/Registry.h"
#include "core/model/Signal.h"

#include <string>
#include <vector>

namespace pirok::testing {

class TestRows : public Provider {
public:
    std::string id() const override { return "test"; }
    std::vector<Signal> currentSignals() override { return signals; }
    std::vector<Signal> signals;
};

inline Signal testRow(int i, Date at) {
    Signal s;
    s.provider = "test";
    s.entity = "row-" + std::to_string(i);
    s.kind = Signal::Kind::session;
    s.label = "project-" + std::to_string(i);
    s.source = AgentSource::claude;
    s.updatedAt = at;
    return s;
}

}  // namespace pirok::testing
