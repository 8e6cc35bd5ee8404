#pragma once
// A read-only text of the chat window: plain text in one font and colour, or a document built
// elsewhere (a reply's inline Markdown), drawn with Qt's text layout. It wraps to its width or
// keeps to one line, may be limited to a number of lines with an ellipsis at the end or in the
// middle, and may be selected with the pointer and copied. It opens nothing itself: a click on a
// link hands the link's target to the link handler, when there is one.
#include "app/widgets/ChatBox.h"

#include <QColor>
#include <QFont>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace pirok {

class TextView : public ChatBox {
    Q_OBJECT
public:
    struct Style {
        QFont font;
        QColor colour;
        double lineSpacing = 0;  // points added between lines
        bool wraps = true;       // false: each line at its full length
        int maxLines = 0;        // 0: as many as the text needs
        Qt::TextElideMode elide = Qt::ElideRight;
        bool selectable = true;
    };

    explicit TextView(QWidget* parent = nullptr);
    TextView(const QString& text, const Style& style, QWidget* parent = nullptr);
    // Shows a document made elsewhere, as setDocument() does.
    TextView(std::unique_ptr<QTextDocument> document, const Style& style, QWidget* parent = nullptr);
    // Shows a document made when first needed, as setDocumentMaker() does.
    TextView(std::function<std::unique_ptr<QTextDocument>()> maker, const Style& style, QWidget* parent = nullptr);
    ~TextView() override;

    void setText(const QString& text, const Style& style);
    // Shows a document made elsewhere; the style gives the colour of text without one of its own
    // and the line spacing. Lines are not limited.
    void setDocument(std::unique_ptr<QTextDocument> document, const Style& style);

    // A document made when it is first needed, and made again whenever it is needed after
    // releaseDocument() let it go. The maker must make the same document each time.
    using DocumentMaker = std::function<std::unique_ptr<QTextDocument>()>;
    void setDocumentMaker(DocumentMaker maker, const Style& style);
    // Lets the document go, to be made again when next needed: a plain text's from its text, a
    // made one's by its maker. Nothing is let go while the view has a selection or a drag, or
    // when the document could not be made again; then this returns false.
    bool releaseDocument();
    bool hasDocument() const { return document_ != nullptr; }
    // The document was changed in place (where there is one; else its maker makes it anew):
    // what was read from it is read again, and it is measured again.
    void documentEdited();
    // Told each time a released document is made again.
    void setRemadeHandler(std::function<void()> handler) { remade_ = std::move(handler); }
    // The document laid out at a width, as measure(width) leaves it.
    QTextDocument* laidOut(int width) const;

    // The text as given, and as shown (after an ellipsis), at the current width.
    const QString& fullText() const;
    QString shownText() const;
    QString selectedText() const;
    const Style& style() const { return style_; }
    QTextDocument* document() const { return doc(); }
    // The number of lines at the current width.
    int lineCount() const;
    int firstBaseline(int width) const override;

    // Views that show one text between them, one under another (a long paragraph laid out in
    // slices): a drag from one of them selects on in the others, and what is copied is all that
    // is selected in them.
    class Span {
    public:
        virtual ~Span() = default;
        // A press in `view` begins a selection there: the span's selection is gone.
        virtual void begin(TextView* view) = 0;
        // The pointer drags the selection begun in `from` to `point`, in `from`'s coordinates.
        virtual void dragTo(TextView* from, const QPointF& point) = 0;
        // What is selected across the views, when the selection goes beyond the one it began in.
        virtual std::optional<QString> selectedText() const = 0;
        virtual void clear() = 0;
    };
    void setSpan(Span* span) { span_ = span; }
    // The place in the text nearest a point of the view.
    int positionAt(const QPointF& point) const;
    // The place after the last character.
    int endPosition() const;
    // Where the selection, or the place pressed last, begins.
    int selectionAnchor() const { return selection_.isNull() ? 0 : selection_.anchor(); }
    // Selects from `anchor` to `position` (nothing when they are the same), as a drag would.
    void select(int anchor, int position);
    // The text between two places, as selectedText() reads it.
    QString textBetween(int from, int to) const;

    // Receives the target of a clicked link.
    void setLinkHandler(std::function<void(const QString& href)> handler) { linkHandler_ = std::move(handler); }
    // The link target under a point of the view; empty when none.
    QString anchorAt(const QPointF& point) const;
    // Selects everything (for tests and the keyboard).
    void selectAll();
    // The view whose text is selected, the last one pressed, or none: a click selects without
    // taking the keyboard, so the field that has it copies this selection when it has none.
    static TextView* selected();

    // Qt lays a word that is too long for its line out again for each of its lines, so that a
    // word of a million characters would take minutes. Where a text goes on for more than
    // `longWord` characters with no place to break, a zero-width space follows each of its
    // characters there: it breaks where it would anyway once too long for a line. A made
    // document's text and selection are read without them.
    static constexpr qsizetype longWord = 256;
    static constexpr char16_t wordBreak = u'\u200B';
    static QString breakable(QString text);
    // What breakable() adds to its text of `before` when `more` follows, where that is plain to
    // see: `before` ends in a stretch of more than `longWord` ASCII letters and digits, and
    // `more` is letters and digits too, so that each of its characters follows a break. None
    // otherwise. Read are only `more` and the end of `before`.
    static std::optional<QString> breakableAfter(std::string_view before, std::string_view more);

    // A long block of a made document may be laid out in pieces: the blocks after its first have
    // this property set and go on where the one before ended, on the next line. To the text and
    // the selection they are one block; each piece is laid out alone, so a block that grows at
    // its end lays out again only its last piece. splitLast() makes the pieces, at the width the
    // document is laid out at; laid out at another width, the pieces are one block again.
    static constexpr int goesOn = QTextFormat::UserProperty + 1;
    // The last block, when longer than `length` characters and laid out on more than one line at
    // the view's width: its last line becomes a block of its own that goes on from it.
    void splitLast(int length);

    // The text, cut to fit `maxLines` lines of `width` (one line: `width`), with "…" at the end
    // or in the middle. Text that fits comes back as it is.
    static QString elided(const QString& text, const QFont& font, double width, int maxLines, Qt::TextElideMode mode);

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // This view's selection becomes the one selection; the one before is cleared.
    void takeSelection();
    // Offers the selection, when there is one, as the window system's primary selection.
    void offerSelection() const;
    void applyStyle();
    // The document's own settings for the style, and the view's.
    void applyDocumentStyle() const;
    void applyViewStyle();
    void mergeLineSpacing() const;
    // The pieces of split blocks become one block again.
    void joinPieces() const;
    // The document's text from `from` to `to` as QTextCursor reads it, with no break between a
    // block and its pieces.
    QString withoutPieceBreaks(QString text, int from, int to) const;
    // The document, made again first when it was let go.
    QTextDocument* doc() const;
    // Lays the document out for the width (the shown text cut for it first).
    void prepare(int width) const;
    void fillPlain(const QString& shown) const;

    mutable std::unique_ptr<QTextDocument> document_;
    DocumentMaker maker_;
    std::function<void()> remade_;
    mutable bool blank_ = true;  // the document as made, nothing put in it yet
    mutable QString text_;       // of a document: made when first asked for
    mutable QString shown_;
    bool plain_ = true;
    Style style_;
    mutable int preparedWidth_ = -2;
    mutable int piecedAt_ = -2;  // the width the document's blocks were split at; -2: none are
    QTextCursor selection_;
    QString pressedAnchor_;
    bool dragging_ = false;
    std::function<void(const QString&)> linkHandler_;
    Span* span_ = nullptr;
};

}  // namespace pirok
