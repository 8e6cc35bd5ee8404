// What one frame of the animation layer costs with 50 values moving: every value takes its
// place for the frame and tells its observer, as the bar's views will have them. The clock is
// the benchmark's own, advanced by one frame per iteration; values that come to rest are sent
// off again (outside the measured time), so that all 50 move in every measured frame.
#include "app/widgets/Animator.h"

#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace pirok;

constexpr double frame = 1.0 / 60;
constexpr int count = 50;

struct Layer {
    double time = 0;
    Animator animator{[this] { return time; }, true};
    long notices = 0;

    template <class T>
    void observe(T& value) {
        QObject::connect(&value, &T::changed, [this] { ++notices; });
    }

    // The measured frames; `sendOff` sets every value moving again once one has come to rest.
    void run(benchmark::State& state, const std::function<void()>& sendOff) {
        for (auto _ : state) {
            if (animator.movingCount() < count) {
                state.PauseTiming();
                sendOff();
                state.ResumeTiming();
            }
            time += frame;
            animator.tick();
        }
        benchmark::DoNotOptimize(notices);
    }
};

// 50 numbers on the mascot's spring (response 0.38, damping fraction 0.72).
void FrameOfFiftySprings(benchmark::State& state) {
    Layer layer;
    std::vector<std::unique_ptr<Animated<double>>> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(std::make_unique<Animated<double>>(0, layer.animator));
        layer.observe(*values.back());
    }
    bool there = false;
    auto sendOff = [&] {
        there = !there;
        for (int i = 0; i < count; ++i) values[i]->animate(there ? 100.0 + i : 0.0, Animation::spring(0.38, 0.72));
    };
    layer.run(state, sendOff);
}
BENCHMARK(FrameOfFiftySprings)->Unit(benchmark::kMicrosecond);

// 50 values of the kinds the views hold: numbers on a spring, points on a spring, colours on an
// ease-out, keyframe pulses and transitions of a card (ten of each).
void FrameOfFiftyMixedValues(benchmark::State& state) {
    Layer layer;
    std::vector<std::unique_ptr<Animated<double>>> numbers;
    std::vector<std::unique_ptr<Animated<QPointF>>> points;
    std::vector<std::unique_ptr<Animated<QColor>>> colours;
    std::vector<std::unique_ptr<KeyframePlayer>> pulses;
    std::vector<std::unique_ptr<AnimatedPresence>> cards;
    Transition card;
    card.insertion = {0, 0.96, 8, 0};
    card.removal = {0, 0.98, 0, 0};
    card.anchor = UnitPoint::trailing;
    card = card.animated(Animation::spring(0.26, 1), Animation::easeIn(0.14));
    for (int i = 0; i < count / 5; ++i) {
        numbers.push_back(std::make_unique<Animated<double>>(0, layer.animator));
        layer.observe(*numbers.back());
        points.push_back(std::make_unique<Animated<QPointF>>(QPointF(0, 0), layer.animator));
        layer.observe(*points.back());
        colours.push_back(std::make_unique<Animated<QColor>>(QColor(Qt::transparent), layer.animator));
        layer.observe(*colours.back());
        pulses.push_back(std::make_unique<KeyframePlayer>(1, layer.animator));
        layer.observe(*pulses.back());
        cards.push_back(std::make_unique<AnimatedPresence>(card, false, layer.animator));
        layer.observe(*cards.back());
    }
    const KeyframeTrack pulse(1, {Keyframe::cubic(1.3, 0.2), Keyframe::cubic(1.0, 0.45)});
    bool there = false;
    auto sendOff = [&] {
        there = !there;
        for (int i = 0; i < count / 5; ++i) {
            numbers[i]->animate(there ? 300 : 110, Animation::spring(0.24, 1));
            points[i]->animate(there ? QPointF(40, 30 * i) : QPointF(0, 0), Animation::spring(0.38, 0.72));
            colours[i]->animate(there ? QColor(255, 184, 46) : QColor(Qt::transparent), Animation::easeOut(0.6));
            pulses[i]->play(pulse);
            cards[i]->setPresent(there);
        }
    };
    layer.run(state, sendOff);
}
BENCHMARK(FrameOfFiftyMixedValues)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return pirok::bench::runWithQtApplication(argc, argv); }
