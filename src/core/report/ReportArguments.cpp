// `Report::wantsReport` on its own: the launcher links this alone, so that it starts without
// the rest of the core.
#include "core/report/Report.h"

namespace pirok::Report {

bool wantsReport(const std::vector<std::string>& arguments) {
    for (const auto& a : arguments) {
        if (a == "--list" || a == "--capture") return true;
    }
    return false;
}

}  // namespace pirok::Report
