/*
 * Computes the column's widths, fades, row positions and label contents from the session rows,
 * without keeping state. Text widths come from the caller's measuring function and wording from
 * the catalogue. openWidth() builds on namesWidth(), which takes each row's status width from
 * statusWidth(); label() produces the texts that nameLine() then fits into the name block.
 */
#include "core/bar/SessionColumn.h"

#include "core/bar/BarColours.h"
#include "core/bar/SessionIndicator.h"
#include "core/bar/StatusLine.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

std::optional<Signal::Machine::Reason> dimReason(const SessionRow& row) {
    if (!row.dim) return std::nullopt;
    return row.dim->reason;
}

std::string tagText(const std::string& tag) { return text::uppercased(tag); }

}  // namespace

// Measures every form the status can take rather than the current one, so the width does not
// depend on the time shown. A dim reason replaces the phase and wait kind altogether.
double SessionColumn::statusWidth(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind,
                                  std::optional<Signal::Machine::Reason> dim, const Catalog& catalog,
                                  std::string_view language, const TextMeasure& measure) {
    const auto forms = dim ? StatusLine::forms(catalog.text(StatusLine::key(*dim), language), catalog, language)
                           : StatusLine::widestForms(phase, waitKind, catalog, language);
    double widest = 0;
    for (const auto& form : forms) widest = std::max(widest, measure(FontRole::status, form, 0));
    return std::ceil(widest);
}

double SessionColumn::namesWidth(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language,
                                 const TextMeasure& measure) {
    // Rows of one kind share their status forms: each kind is measured once.
    struct Kind {
        Phase phase;
        std::optional<Signal::Activity::WaitKind> waitKind;
        std::optional<Signal::Machine::Reason> dim;
        double width;
    };
    std::vector<Kind> kinds;
    auto status = [&](const SessionRow& row) {
        const auto dim = dimReason(row);
        // The phase and wait kind do not show while dimmed.
        const Phase phase = dim ? Phase::idle : row.phase;
        const auto waitKind = dim ? std::nullopt : row.waitKind;
        for (const Kind& k : kinds) {
            if (k.phase == phase && k.waitKind == waitKind && k.dim == dim) return k.width;
        }
        kinds.push_back({phase, waitKind, dim, statusWidth(phase, waitKind, dim, catalog, language, measure)});
        return kinds.back().width;
    };
    double widest = 0;
    for (const SessionRow& row : rows) {
        const double s = status(row);
        double n = measure(FontRole::name, row.label, 0);
        // With a name of 80, a number of 6 and a tag of 20.3, the line needs 80 + 6 + 2 + 21 + 2 +
        // 3 = 114.
        if (row.duplicate > 0) n += measure(FontRole::number, std::to_string(row.duplicate), 0) + nameSpacing;
        if (const auto tag = row.tag()) {
            n += std::ceil(measure(FontRole::usageHeader, tagText(*tag), tagKerning)) + nameSpacing + tagPadding;
        }
        widest = std::max({widest, s, n});
    }
    // Longer lines do not widen the block past this limit; nameLine() cuts them instead.
    return std::min(std::ceil(widest), labelWidth);
}

double SessionColumn::openWidth(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language,
                                const TextMeasure& measure) {
    if (rows.empty()) return minOpenWidth;
    // Name blocks up to 51 wide stay at the minimum, as 51 + 45 + 14 = 110; the full block of 140
    // gives exactly 199, the maximum.
    double w = std::max(namesWidth(rows, catalog, language, measure) + indicatorColumn + innerMargin, minOpenWidth);
    if (const auto summary = SummaryLine::text(rows, catalog, language)) {
        // The summary is not bound by the name block's limit, so only the final cap holds it at
        // 199.
        w = std::max(w, std::ceil(measure(FontRole::summaryBold, *summary, 0)) + summaryEdgePadding + innerMargin);
    }
    return std::min(w, maxOpenWidth);
}

SessionColumn::Fades SessionColumn::fades(double offset, double maxOffset) {
    // Written as a negation so that NaN also returns here; a zero range would otherwise be divided
    // by below.
    if (!(maxOffset > 0)) return {};
    // A range shorter than the fade shortens the ramp, so both ends still reach full strength:
    // with a range of 10, offset 5 gives 0.5 and 0.5. With a range of 100, offset 12 gives 0.5 at
    // the top and 1 at the bottom.
    const double length = std::min(fadeLength, maxOffset);
    // std::clamp would pass NaN through, so it is turned into 0 first.
    auto clamped = [](double v) { return std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0); };
    return {clamped(offset / length), clamped((maxOffset - offset) / length)};
}

double SessionColumn::clipHeight(bool open, std::size_t rows, std::size_t slotsInUse) {
    if (!open) return static_cast<double>(slotsInUse) * rowPitch;
    return BarGeometry::listHeight(static_cast<std::int64_t>(rows));
}

SessionColumn::Fades SessionColumn::fadeStrength(bool open, double offset, std::size_t rows) {
    if (!open) return {};
    return fades(offset, BarGeometry::maxScrollOffset(static_cast<std::int64_t>(rows)));
}

double SessionColumn::rowTop(std::size_t index, bool open, double offset) {
    // The closed column ignores the offset, so its first row stays at the top padding even if the
    // list was scrolled.
    return topPadding + static_cast<double>(index) * rowPitch - (open ? offset : 0);
}

std::string SessionColumn::overflowText(std::size_t overflow) {
    std::string out("+");
    out += std::to_string(overflow);
    return out;
}

std::string SessionColumn::statusLine(const SessionRow& row, Date minute, const Catalog& catalog,
                                      std::string_view language) {
    // Dimming takes precedence: the time then counts from when the row was dimmed, not from when
    // its phase began.
    if (row.dim) {
        const std::string status = catalog.text(StatusLine::key(row.dim->reason), language);
        return catalog.text(
            "status.line", language,
            {{"status", status}, {"time", StatusLine::duration(minute - row.dim->since, catalog, language)}});
    }
    const std::string status = catalog.text(StatusLine::key(row.phase, row.waitKind), language);
    if (!row.enteredAt) return status;
    return catalog.text(
        "status.line", language,
        {{"status", status}, {"time", StatusLine::duration(minute - *row.enteredAt, catalog, language)}});
}

SessionColumn::Label SessionColumn::label(const SessionRow& row, Date minute, const Catalog& catalog,
                                          std::string_view language) {
    Label out;
    out.name = row.label;
    out.nameColour = row.isLive() && row.phase != Phase::idle ? BarColours::textPrimary : BarColours::textSecondary;
    if (row.duplicate > 0) out.number = std::to_string(row.duplicate);
    if (const auto tag = row.tag()) out.tag = tagText(*tag);
    out.status = statusLine(row, minute, catalog, language);
    // Amber needs a live row, so a waiting row that is not live falls back to the secondary
    // colour.
    out.statusColour = row.isLive() && row.phase == Phase::waiting ? SessionIndicator::amber
                                                                   : BarColours::textSecondary;
    return out;
}

// Shares out the block in order: the number in full, then the tag, then the name. With a name of
// 120, a number of 8, a tag of 30 and an ellipsis of 10, the tag takes 35 with its spacing, the
// name is cut to 95, the number starts at 97, the tag at 110, and the line is 140 wide.
SessionColumn::NameLine SessionColumn::nameLine(const Label& label, const TextMeasure& measure) {
    NameLine line;
    const double name = measure(FontRole::name, label.name, 0);
    // The assignment inside the expression also records the number's width, which stays 0 without
    // a number.
    const double fixed = label.number ? (line.number = measure(FontRole::number, *label.number, 0)) + nameSpacing : 0;
    double tagRoom = 0;
    if (label.tag) {
        // The tag is offered what the name's smallest cut ("…") and the number leave.
        const double nameLeast = std::min(name, measure(FontRole::name, text::ellipsis, 0));
        const double need = measure(FontRole::usageHeader, *label.tag, tagKerning) + nameSpacing + tagPadding;
        tagRoom = std::max(0.0, std::min(need, labelWidth - fixed - nameLeast));
        line.tag = std::max(0.0, tagRoom - nameSpacing - tagPadding);
    }
    line.name = std::max(0.0, std::min(name, labelWidth - fixed - tagRoom));
    line.numberX = line.name + nameSpacing;
    line.tagX = line.name + fixed + nameSpacing + tagPadding;
    line.width = line.name + fixed + tagRoom;
    return line;
}

}  // namespace pirok
