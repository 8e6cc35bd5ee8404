/*
 * Turns a font role and a letter spacing into a ready face, then measures, shortens and draws text
 * with it. A background thread can load the font configuration and the list of installed families
 * ahead; the first request for a family collects that list, or asks Qt directly, and settles the
 * families once. After that a face is built on first use and kept with its own caches of widths
 * and laid-out texts. Measuring and drawing split text into the same runs, so both arrive at the
 * same advance.
 */
#include "app/bar/BarFonts.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace pirok {

const QStringList BarFonts::textFaces{QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")};
const QStringList BarFonts::roundedFaces{QStringLiteral("Quicksand")};

namespace {

QString firstInstalled(const QStringList& wanted, const QStringList& installed, const QString& otherwise) {
    for (const QString& family : wanted) {
        // The order of the wanted names decides, not that of the installed list. The match ignores
        // case, and the result carries the wanted spelling.
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    return otherwise;
}

// ASCII digits only, the same ten that makeFace measures for the cell; digits of other scripts
// stay inside ordinary runs.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

QFont::Weight qtWeight(FontSpec::Weight w) {
    switch (w) {
        case FontSpec::Weight::regular: return QFont::Normal;
        case FontSpec::Weight::medium: return QFont::Medium;
        case FontSpec::Weight::semibold: return QFont::DemiBold;
    }
    return QFont::Normal;
}

namespace {

// The preparation of the fonts: a thread that loads the font configuration and then, once told
// that the application object exists, reads the installed families. Before the application
// object goes, end() lets a thread that has not begun reading them go without, and waits for one
// that is reading.
struct Preparation {
    // The thread sleeps at wait. Telling it to read leaves only wait, while the end can still turn
    // read into skip until reading has begun; skip is never left.
    enum class Next { wait, read, skip };
    // Where a test build's preparation can be held until the end begins (PIROK_TEST_FONT_HOLD:
    // "before-reading" or "while-reading"); any other value only has the read announced.
    enum class Hold { none, beforeReading, whileReading };

    std::mutex mutex;
    std::condition_variable changed;
    Next next = Next::wait;
    bool reading = false;
    bool ending = false;
    bool started = false;
    std::future<QStringList> families;  // last: destroyed (and waited for) first

    ~Preparation() { end(); }
    void tellToRead() {
        {
            const std::lock_guard lock(mutex);
            // Without this check a late call could turn skip back into read and let the thread
            // into the font database during shutdown.
            if (next == Next::wait) next = Next::read;
        }
        changed.notify_all();
    }
    void end() {
        std::unique_lock lock(mutex);
        ending = true;
        // Decided under the same lock in which the thread sets `reading`, so the thread either
        // sees skip before it starts or is already counted as reading and is waited for below.
        if (!reading) next = Next::skip;
        changed.notify_all();
        changed.wait(lock, [this] { return !reading; });
    }
    QStringList run() {
        // Qt's font database stands on fontconfig here, loaded with Qt Gui; its first use reads
        // the configuration files and the font caches. Without fontconfig there is nothing to
        // load ahead.
        if (void* library = ::dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
            using Init = int (*)();
            // With RTLD_NOLOAD the library is found only if the process already has it, so nothing
            // new is loaded here. The symbol is looked up at run time and skipped when absent.
            if (auto init = reinterpret_cast<Init>(::dlsym(library, "FcInit"))) init();
            ::dlclose(library);
        }
        std::unique_lock lock(mutex);
        holdAt(Hold::beforeReading, lock);
        // The predicate also covers a tell or an end that came before the thread got here: it
        // returns at once instead of missing the notification.
        changed.wait(lock, [this] { return next != Next::wait; });
        if (next == Next::skip) return {};
        reading = true;
        holdAt(Hold::whileReading, lock);
        // Reading can take long. With the lock released, tellToRead() on the main thread returns
        // without waiting for it, and end() can enter and wait on the condition instead.
        lock.unlock();
        QStringList out = QFontDatabase::families();
        lock.lock();
        reading = false;
        changed.notify_all();
        announce("has read the installed families");
        return out;
    }

#ifdef PIROK_TEST_HOOKS
    static std::optional<Hold> testHold() {
        static const std::optional<Hold> hold = []() -> std::optional<Hold> {
            const char* value = std::getenv("PIROK_TEST_FONT_HOLD");
            if (!value) return std::nullopt;
            const std::string_view name(value);
            if (name == "before-reading") return Hold::beforeReading;
            if (name == "while-reading") return Hold::whileReading;
            return Hold::none;
        }();
        return hold;
    }
    // A held preparation cannot serve the first use: the main thread reads the families itself.
    static bool held() { return testHold().value_or(Hold::none) != Hold::none; }
    static void announce(const char* what) {
        if (testHold()) std::fprintf(stderr, "Pirok: test: the font preparation %s\n", what);
    }
    void holdAt(Hold at, std::unique_lock<std::mutex>& lock) {
        if (testHold() != at) return;
        announce(at == Hold::beforeReading ? "holds before reading the families" : "holds while reading the families");
        // Waiting releases the lock, so end() can get in. Held before reading, the thread then
        // finds skip and returns no families; held while reading, it goes on to read while end()
        // waits for it.
        changed.wait(lock, [this] { return ending; });
    }
#else
    static bool held() { return false; }
    static void announce(const char*) {}
    void holdAt(Hold, std::unique_lock<std::mutex>&) {}
#endif
};

Preparation& preparation() {
    static Preparation pending;
    return pending;
}

}  // namespace

void BarFonts::prepare() {
    auto& pending = preparation();
    // One preparation per process: a second call would replace the future, and the flag stays set
    // even after the families were taken.
    if (std::exchange(pending.started, true)) return;
    // The async policy forces a thread of its own; a deferred task would run only inside get().
    // The captured reference stays good because the state is static and its destructor waits for
    // the thread.
    pending.families = std::async(std::launch::async, [&pending] { return pending.run(); });
}

void BarFonts::prepareFamilies() { preparation().tellToRead(); }

void BarFonts::endPreparation() { preparation().end(); }

const BarFonts& BarFonts::shared() {
    static const BarFonts fonts(std::function<QStringList()>([] {
        auto& pending = preparation();
        // The future is invalid when prepare() was never called. A held thread waits for the end,
        // so waiting for it here would never return.
        if (!pending.families.valid() || Preparation::held()) return QFontDatabase::families();
        pending.tellToRead();
        // get() empties the future and so works once, which suffices because chooseIfPending()
        // calls this function once. After a skipped read the list is empty and the system's
        // general font is chosen.
        return pending.families.get();
    }));
    return fonts;
}

BarFonts::BarFonts(const QStringList& installed) { choose(installed); }

BarFonts::BarFonts(std::function<QStringList()> installed) : installed_(std::move(installed)) {}

void BarFonts::choose(const QStringList& installed) const {
    const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    textFamily_ = firstInstalled(textFaces, installed, fallback);
    // Must follow the line above, since the text family just chosen is the fallback for the
    // rounded one.
    roundedFamily_ = firstInstalled(roundedFaces, installed, textFamily_);
}

void BarFonts::chooseIfPending() const {
    // The source is cleared as it is taken, so later calls return at once. Fonts built from a
    // given list have no source and were chosen in the constructor.
    if (installed_) choose(std::exchange(installed_, nullptr)());
}

const QString& BarFonts::textFamily() const {
    chooseIfPending();
    return textFamily_;
}

const QString& BarFonts::roundedFamily() const {
    chooseIfPending();
    return roundedFamily_;
}

std::unique_ptr<BarFonts::Face> BarFonts::makeFace(FontRole role, double kerning) const {
    const FontSpec face = fontSpec(role);
    QFont font(face.rounded ? roundedFamily() : textFamily());
    // QFont takes whole pixels, so a size of 12.5 becomes 13.
    font.setPixelSize(static_cast<int>(std::lround(face.size)));
    font.setWeight(qtWeight(face.weight));
    font.setKerning(true);
    if (kerning != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    auto out = std::make_unique<Face>(font);
    if (face.equalDigits) {
        double narrowest = 1e9, widest = 0;
        for (char16_t d = u'0'; d <= u'9'; ++d) {
            const double w = out->metrics.horizontalAdvance(QChar(d));
            narrowest = std::min(narrowest, w);
            widest = std::max(widest, w);
        }
        // Advances from 6 to 8 give a cell of 8. If all ten agree within a thousandth, the cell
        // stays 0 and text is set whole, as the face has it.
        if (widest - narrowest > 1e-3) out->cell = widest;
    }
    return out;
}

const BarFonts::Face& BarFonts::face(FontRole role, double kerning) const {
    // The spacing is part of the key because it changes the advances, and with them the cell and
    // both caches.
    auto& slot = faces_[{role, kerning}];
    if (!slot) slot = makeFace(role, kerning);
    return *slot;
}

namespace {

// Walks the text as runs of non-digits and single digits; `f(run, isDigit)`.
template <class F>
void forRuns(const QString& text, F&& f) {
    // `start` is the first character not yet handed out. "a12b" gives "a", "1", "2", "b"; between
    // neighbouring digits the run is empty and is not reported.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isDigit(text[i])) continue;
        if (i > start) f(QStringView(text).mid(start, i - start), false);
        f(QStringView(text).mid(i, 1), true);
        start = i + 1;
    }
    if (start < text.size()) f(QStringView(text).mid(start), false);
}

}  // namespace

double BarFonts::measured(const Face& f, const QString& text) const {
    if (f.cell <= 0) return f.metrics.horizontalAdvance(text);
    double w = 0;
    forRuns(text,
            [&](QStringView run, bool digit) { w += digit ? f.cell : f.metrics.horizontalAdvance(run.toString()); });
    return w;
}

double BarFonts::width(FontRole role, const QString& text, double kerning) const {
    const Face& f = face(role, kerning);
    if (const auto found = f.widths.constFind(text); found != f.widths.constEnd()) return *found;
    // Clearing everything bounds the memory without tracking age; the current text is measured and
    // stored again right after.
    if (f.widths.size() >= cacheLimit) f.widths.clear();
    const double w = measured(f, text);
    f.widths.insert(text, w);
    return w;
}

// The reference points into the cache, so it holds only until the next text is laid out with this
// face.
const BarFonts::Laid& BarFonts::laidOut(const Face& f, const QString& text) const {
    if (const auto found = f.laid.constFind(text); found != f.laid.constEnd()) return *found;
    if (f.laid.size() >= cacheLimit) f.laid.clear();
    auto piece = [&](const QString& s) {
        QStaticText st(s);
        // Otherwise Qt would guess the format, and a text that looks like markup would be drawn as
        // rich text.
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), f.font);
        return st;
    };
    Laid laid;
    if (f.cell <= 0) {
        laid.pieces.emplace_back(0.0, piece(text));
    } else {
        double x = 0;
        forRuns(text, [&](QStringView run, bool digit) {
            const QString s = run.toString();
            const double advance = f.metrics.horizontalAdvance(s);
            // A digit 6 wide in a cell of 8 starts 1 further right, yet x moves on by the full 8,
            // the same sum that measured() makes.
            laid.pieces.emplace_back(digit ? x + (f.cell - advance) / 2 : x, piece(s));
            x += digit ? f.cell : advance;
        });
    }
    return *f.laid.insert(text, std::move(laid));
}

TextMeasure BarFonts::measure() const {
    // Captures this object, so the returned function must not outlive it. The view is converted by
    // its length and needs no terminating null.
    return [this](FontRole role, std::string_view text, double kerning) {
        return width(role, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), kerning);
    };
}

QString BarFonts::elided(FontRole role, const QString& text, Qt::TextElideMode mode, double room,
                         double kerning) const {
    if (width(role, text, kerning) <= room + ellipsisTolerance) return text;
    const Face& f = face(role, kerning);
    if (f.cell <= 0) return f.metrics.elidedText(text, mode, room);
    // Digits in cells: cut at character boundaries ourselves, keeping the longest prefix (and,
    // in the middle mode, suffix) that fits with the ellipsis.
    QList<qsizetype> bounds;
    // Collects the end of each grapheme, so a cut never splits a combined character. The finder
    // returns -1 past the end, which stops the loop.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) bounds.push_back(at);
    const QString ellipsis(QChar(0x2026));
    QString best = ellipsis;
    // Starts one short of the full text, which is known not to fit. If no candidate fits, the bare
    // ellipsis is returned even when it is wider than the room.
    for (qsizetype keep = bounds.size() - 1; keep >= 1; --keep) {
        QString candidate;
        if (mode == Qt::ElideMiddle) {
            // The head gets the odd character: of "123456" with 5 kept, head is 3 and tail 2,
            // giving "123…56".
            const qsizetype head = (keep + 1) / 2, tail = keep - head;
            candidate = text.left(bounds[head - 1]) + ellipsis +
                        (tail > 0 ? text.mid(bounds[bounds.size() - 1 - tail]) : QString());
        } else {
            candidate = text.left(bounds[keep - 1]) + ellipsis;
        }
        if (width(role, candidate, kerning) <= room + ellipsisTolerance) {
            best = candidate;
            break;
        }
    }
    return best;
}

void BarFonts::draw(QPainter& painter, FontRole role, QPointF origin, const QString& text, double kerning) const {
    if (text.isEmpty()) return;
    const Face& f = face(role, kerning);
    // The pieces were prepared with this font; with another one set, Qt would lay them out again
    // and the offsets would no longer match.
    painter.setFont(f.font);
    // A laid-out text is placed by the top of its line.
    const double top = origin.y() - f.metrics.ascent();
    for (const auto& [x, piece] : laidOut(f, text).pieces) painter.drawStaticText(QPointF(origin.x() + x, top), piece);
}

}  // namespace pirok
