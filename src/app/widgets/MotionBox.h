#pragma once
// A box of children that come, go and move. Each child is named by a key: a child whose key stays
// keeps its widget and slides to its new place, a new key's child comes in with the box's
// transition, and a child whose key goes leaves with it, drawn where it stood until it has gone;
// the box's height follows. All of it moves with the animation the change comes with, on the
// application's animation layer; with animations off, or while the window is not shown, it is at
// its end at once. Children stand one under another at the box's width, or flow in rows at their
// ideal sizes (FlowArrangement). Once everything is at rest no effect and no timer remain.
#include "app/widgets/Animator.h"
#include "app/widgets/ChatBox.h"
#include "core/chatwindow/FlowArrangement.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class MotionBox : public ChatBox {
    Q_OBJECT
public:
    enum class Arrangement { column, flow };

    MotionBox(Arrangement arrangement, int spacing, Transition transition, Animator& animator = Animator::shared(),
              QWidget* parent = nullptr);
    ~MotionBox() override;

    // A column of rows of one height of which only a run has widgets: the keys shown are those of
    // the rows from `first` on, of `count` rows in all, and the box is as tall as all of them.
    struct Window {
        std::size_t first = 0;
        std::size_t count = 0;
        int rowHeight = 0;
    };

    // The children for `keys`, in that order: a key shown already keeps its widget (`update`, when
    // given, hears of it with the key's index), a new key gets the widget `make` returns for its
    // index, and the rest leave. In a window, a change without animation gives a new key the
    // widget of a key that went, through `update`, rather than a new one.
    void show(const std::vector<std::string>& keys, const std::function<QWidget*(std::size_t)>& make,
              const std::function<void(QWidget*, std::size_t)>& update, std::optional<Animation> animation,
              std::optional<Window> window = std::nullopt);

    // The children of the keys, in their order; those on their way out are not among them.
    std::vector<QWidget*> items() const;
    std::size_t leavingCount() const { return leaving_.size(); }
    // How a child looks in its coming or going (present: as it is); none for a widget not here.
    std::optional<TransitionLook> look(const QWidget* widget) const;
    // Where a child of the keys is going (its place once everything has moved).
    std::optional<QPoint> targetOf(const QWidget* widget) const;
    // The height as laid out now, and where it is going.
    double shownHeight() const { return height_.value(); }
    // Something still moves, comes or goes.
    bool isBusy() const;

Q_SIGNALS:
    // The last movement came to rest.
    void settled();

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    struct Child;
    std::vector<QRect> frames(int width) const;
    int heightAt(int width) const;
    void place(const std::optional<Animation>& animation);
    void watch(Child& child);
    void startTransition(Child& child, bool present, const std::optional<Animation>& animation);
    void tidy();

    Arrangement arrangement_;
    int spacing_;
    Transition transition_;
    Animator& animator_;
    std::vector<std::unique_ptr<Child>> items_;
    std::vector<std::unique_ptr<Child>> leaving_;
    Animated<double> height_;
    std::optional<Window> window_;
    bool busy_ = false;
};

}  // namespace pirok
