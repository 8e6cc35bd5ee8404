#pragma once
// The bar's fonts, chosen when first needed, and the one place where text is measured and set.
//
// Every font role of core/text/TextMeasure.h becomes a QFont of its pixel size and weight in the
// first installed face of those the packages bring: Inter, else DejaVu Sans (the rounded role:
// Quicksand, else the same face). A role whose digits must be equally wide keeps its face's own
// digits when they measure equal (checked once); otherwise every digit is set centred in a cell
// as wide as the widest digit. Measuring and drawing go through the same layout, so a measured
// width is the drawn width.
//
// Texts are shaped once: each face keeps the widths it measured and the laid-out texts it drew
// (a few hundred of each, forgotten all at once when full), so a frame that draws what the last
// one drew shapes nothing. Main thread only.
#include "core/text/TextMeasure.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPointF>
#include <QStaticText>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

namespace pirok {

// The QFont weight of a font weight of the bar.
QFont::Weight qtWeight(FontSpec::Weight weight);

class BarFonts {
public:
    // The faces tried in order for the text roles and for the rounded one.
    static const QStringList textFaces;
    static const QStringList roundedFaces;

    // The application's fonts; the first call needs the application object. Their faces are
    // chosen when one is first needed (a font, a measure, a family), which waits for a
    // preparation that is still running: the bar's window can be made and shown meanwhile.
    static const BarFonts& shared();
    // Starts loading the system's font configuration on a thread of its own, which can begin
    // before the application object exists. That and reading the installed families are most
    // of the cost of the first call to shared(), and the start-up has other work meanwhile.
    static void prepare();
    // Once the application object exists: the preparing thread goes on to read the installed
    // families from Qt's font database (whose functions may be called from any thread). The
    // first call to shared() does the same if it comes first.
    static void prepareFamilies();
    // Fonts chosen from the given installed families (QFontDatabase::families() for the shared one).
    explicit BarFonts(const QStringList& installed);
    // Fonts chosen from the families `installed` gives, asked for once, when a face is first needed.
    explicit BarFonts(std::function<QStringList()> installed);
    BarFonts(const BarFonts&) = delete;
    BarFonts& operator=(const BarFonts&) = delete;

    const QString& textFamily() const;
    const QString& roundedFamily() const;

    const QFont& font(FontRole role, double kerning = 0) const { return face(role, kerning).font; }
    const QFontMetricsF& metrics(FontRole role, double kerning = 0) const { return face(role, kerning).metrics; }
    // The role's digits are set in equal cells.
    bool usesDigitCells(FontRole role) const { return face(role, 0).cell > 0; }

    double width(FontRole role, const QString& text, double kerning = 0) const;
    // The measuring seam of the core.
    TextMeasure measure() const;

    // A hair of tolerance in a width's fit: a text measured to fit is never cut for a rounding of
    // its width.
    static constexpr double ellipsisTolerance = 0.01;

    // The text shortened to `width` with "…" where `mode` says (Qt::ElideRight or ElideMiddle),
    // or unchanged when it fits.
    QString elided(FontRole role, const QString& text, Qt::TextElideMode mode, double width, double kerning = 0) const;
    // Sets the text with its left end at `origin.x()` and its baseline at `origin.y()`, in the
    // painter's pen colour.
    void draw(QPainter& painter, FontRole role, QPointF origin, const QString& text, double kerning = 0) const;

private:
    // A text laid out for drawing: its pieces (the whole text, or its runs and digits in cells)
    // with their offsets from the text's left end.
    struct Laid {
        std::vector<std::pair<double, QStaticText>> pieces;
    };
    struct Face {
        QFont font;
        QFontMetricsF metrics;
        double cell = 0;  // the digits' cell width; 0: the face's own digits are set as they are
        mutable QHash<QString, double> widths;
        mutable QHash<QString, Laid> laid;
        explicit Face(const QFont& f) : font(f), metrics(f) {}
    };
    static constexpr qsizetype cacheLimit = 512;
    double measured(const Face& face, const QString& text) const;
    const Laid& laidOut(const Face& face, const QString& text) const;
    const Face& face(FontRole role, double kerning) const;
    std::unique_ptr<Face> makeFace(FontRole role, double kerning) const;
    void choose(const QStringList& installed) const;
    void chooseIfPending() const;

    mutable std::function<QStringList()> installed_;  // set until the faces are chosen
    mutable QString textFamily_;
    mutable QString roundedFamily_;
    mutable std::map<std::pair<FontRole, double>, std::unique_ptr<Face>> faces_;
};

}  // namespace pirok
