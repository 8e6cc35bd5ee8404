// What the chat balloon's motion costs: one frame of an attachment chip coming in or going out
// (the chips, the balloon's height and the panel's parts laid out again, the balloon painted),
// with and without the shadow of a blended panel, and a frame whose history row slides. The
// clock is the benchmark's own, advanced by one frame per iteration; a movement that has come
// to rest is set off again outside the measured time.
#include "app/widgets/Animator.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatView.h"

#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pirok;

constexpr double frame = 1.0 / 60;

struct Balloon {
    double time = 0;
    Animator animator{[this] { return time; }, true};
    ChatModel model;
    ChatView view{model, [] { return Date(1767607200); }, nullptr, animator};

    explicit Balloon(bool shadowed) {
        view.setShadowed(shadowed);
        view.resize(354, 468);
        view.show();
        QCoreApplication::processEvents();
    }

    static ChatModelState::HistoryItem chat(int i) {
        return {"c" + std::to_string(i), "Chat " + std::to_string(i), "/home/ann/api", Date(1767607200 - 600 * i),
                false};
    }

    void run(benchmark::State& state, const std::function<void()>& setOff) {
        int frames = 0;
        for (auto _ : state) {
            if (!animator.isRunning()) {
                state.PauseTiming();
                setOff();
                state.ResumeTiming();
            }
            time += frame;
            animator.tick();
            QCoreApplication::processEvents();
            view.repaint();
            ++frames;
        }
        state.counters["frames"] = frames;
    }
};

void chipFrames(benchmark::State& state, bool shadowed) {
    Balloon b(shadowed);
    b.model.setHistory({Balloon::chat(1), Balloon::chat(2), Balloon::chat(3)});
    const ChatFolder::Item item("/home/ann/report.pdf", false);
    bool attached = false;
    b.run(state, [&] {
        attached = !attached;
        if (attached) {
            b.model.add({item});
        } else {
            b.model.remove(item);
        }
    });
}

void FrameOfAChipComingOrGoing(benchmark::State& state) { chipFrames(state, false); }
void FrameOfAChipComingOrGoingWithTheShadow(benchmark::State& state) { chipFrames(state, true); }

// Four rows, the last one pinned to the top and back again: every row slides.
void FrameOfHistoryRowsSliding(benchmark::State& state) {
    Balloon b(true);
    std::vector<ChatModelState::HistoryItem> rows{Balloon::chat(1), Balloon::chat(2), Balloon::chat(3),
                                                  Balloon::chat(4)};
    b.model.setHistory(rows);
    b.run(state, [&] {
        std::rotate(rows.rbegin(), rows.rbegin() + 1, rows.rend());
        b.model.setHistory(rows);
    });
}

BENCHMARK(FrameOfAChipComingOrGoing)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameOfAChipComingOrGoingWithTheShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameOfHistoryRowsSliding)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return pirok::bench::runWithQtApplication(argc, argv); }
