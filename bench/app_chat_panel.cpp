// The chat panel on a private X server (Xvfb with openbox), as the user meets it:
// - the shortcut to the painted panel, the first time in the process and again after closing
//   it: the whole controller, with the fake claude (aims: 300 ms, then 80 ms);
// - the application's CPU with the panel open and no turn, once the opening's motion has
//   ended (under 0.5 % over 60 s), and the panel's timers while it is closed (none);
// - a chat of 1 000 ordinary messages (short prompts, replies of a few paragraphs, some with
//   code, tool calls) opening in a new panel (under 1 s) and the resident memory it adds (under
//   100 MB); one more message appended to it (under 10 ms, no line rebuilt); a wheel step and a
//   page of scrolling in it, repainted (under 8 ms); its CPU while idle.
// "Painted" is the panel's window exposed, its content drawn and flushed, and the X server past
// every request the drawing made. The idle runs last PIROK_BENCH_IDLE_SECONDS (60 unless told).
#include "app/bar/BarController.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/Defaults.h"
#include "app/platform/LinuxPlatform.h"
#include "app/platform/X11Window.h"
#include "app/widgets/Animator.h"
#include "app/bar/BarPanel.h"
#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/chatwindow/ReplyView.h"
#include "app/chatwindow/TranscriptLines.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatStream.h"

#include "support/TestApp.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include "AppBench.h"
#include "ManyChats.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace pirok;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The CPU time of the whole process (every thread), in seconds.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double idleSeconds() {
    const char* value = std::getenv("PIROK_BENCH_IDLE_SECONDS");
    const double seconds = value ? std::atof(value) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

// Every request sent so far has been carried out by the X server.
void roundTrip() {
    if (xcb_connection_t* c = x11Connection()) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool inChatPanel(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && qobject_cast<ChatPanel*>(widget->window()) != nullptr;
}

// Counts what the event loop delivers: every event, the timer events, and the paint events of
// the chat panel's widgets.
class Watch : public QObject {
public:
    std::uint64_t events = 0;
    std::uint64_t timerEvents = 0;
    std::uint64_t panelTimerEvents = 0;
    std::uint64_t panelPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        ++events;
        if (event->type() == QEvent::Timer) {
            ++timerEvents;
            if (inChatPanel(watched)) ++panelTimerEvents;
        }
        if (event->type() == QEvent::Paint && inChatPanel(watched)) ++panelPaints;
        return false;
    }
};

Watch& watch() {
    static Watch* w = [] {
        auto* made = new Watch;
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    return *w;
}

// Runs the event loop until a pass delivers nothing, then waits for the X server.
void settle() {
    for (int pass = 0; pass < 500; ++pass) {
        const std::uint64_t before = watch().events;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (watch().events == before) break;
    }
    roundTrip();
}

// Runs the event loop for a while, waking only for what comes.
void idleFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The timers registered now for the objects of a tree.
int timersIn(QObject* root) {
    int count = static_cast<int>(QAbstractEventDispatcher::instance()->registeredTimers(root).size());
    for (QObject* child : root->findChildren<QObject*>()) {
        count += static_cast<int>(QAbstractEventDispatcher::instance()->registeredTimers(child).size());
    }
    return count;
}

// ---- the shortcut, with the whole controller ----

// When the first key press after arming reached the process.
class KeyArrival : public QAbstractNativeEventFilter {
public:
    void arm() { at.reset(); }
    std::optional<Clock::time_point> at;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || at) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) at = Clock::now();
        return false;
    }
};

struct ControllerRig {
    // A controller over a home whose chat index holds `chats` chats, read in before it returns.
    explicit ControllerRig(std::size_t chats = 0)
        : controller({.home = home.path(),
                      .scenario = "wait",
                      .defaults = true,
                      .platform = linuxPlatform(),
                      .start = false,
                      .awaitChats = true}) {
        if (chats > 0) bench::writeManyChats(home / "chats", chats);
        controller.start();
        // The hot key's filter is in place: this one, installed later, sees the press first.
        QCoreApplication::instance()->installNativeEventFilter(&arrival);
        settle();
    }
    ~ControllerRig() {
        QCoreApplication::instance()->removeNativeEventFilter(&arrival);
        controller.terminate();
        controller.reset();
        settle();
    }

    // Presses the shortcut with xdotool while the event loop runs.
    void press() {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+space")});
        xdotool.waitForStarted();
        bench::runUntil([&] { return xdotool.state() == QProcess::NotRunning; });
    }

    bool panelPainted(std::uint64_t paintsBefore) const {
        ChatPanel* panel = controller.chatWindow().chatPanel();
        return controller.chatWindow().isChatOpen() && panel && panel->isVisible() && panel->windowHandle() &&
               panel->windowHandle()->isExposed() && watch().panelPaints > paintsBefore;
    }

    // From the key's arrival to the painted panel, in milliseconds; and from the launch of
    // xdotool, which holds its own start-up.
    std::pair<double, double> open() {
        arrival.arm();
        const std::uint64_t paints = watch().panelPaints;
        const auto launched = Clock::now();
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+space")});
        bench::runUntil([&] { return panelPainted(paints); });
        roundTrip();
        const auto painted = Clock::now();
        xdotool.waitForFinished();
        settle();
        const auto pressed = arrival.at.value_or(launched);
        return {msBetween(pressed, painted), msBetween(launched, painted)};
    }

    void close() {
        press();
        bench::runUntil([&] { return !controller.chatWindow().isChatOpen(); });
        settle();
    }

    testing::TempDir home;
    KeyArrival arrival;
    testing::TestApp controller;
};

std::unique_ptr<ControllerRig>& controllerRig() {
    static std::unique_ptr<ControllerRig> rig;
    return rig;
}

ControllerRig& ensureControllerRig() {
    auto& rig = controllerRig();
    if (!rig) rig = std::make_unique<ControllerRig>();
    return *rig;
}

void dropControllerRig() {
    controllerRig().reset();
    malloc_trim(0);
}

// The first opening of the process: the panel and its view are made, their fonts loaded.
void HotKeyFirstOpening(benchmark::State& state) {
    const bool fresh = !controllerRig();
    ControllerRig& rig = ensureControllerRig();
    for (auto _ : state) {
        if (!fresh || rig.controller.chatWindow().chatPanel()) {
            state.SkipWithError("not the process's first opening: run this benchmark first");
            return;
        }
        const auto [fromKey, fromLaunch] = rig.open();
        state.SetIterationTime(fromKey / 1000);
        state.counters["keyToPaintedMs"] = fromKey;
        state.counters["xdotoolToPaintedMs"] = fromLaunch;
    }
    state.counters["caretInField"] = QApplication::focusWidget() ==
                                     rig.controller.chatWindow().chatPanel()->content()->field();
    rig.close();
}
BENCHMARK(HotKeyFirstOpening)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void HotKeyOpeningAgain(benchmark::State& state) {
    ControllerRig& rig = ensureControllerRig();
    if (!rig.controller.chatWindow().chatPanel()) {  // this run began here: the first opening is not timed
        rig.open();
        rig.close();
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto [fromKey, fromLaunch] = rig.open();
        state.SetIterationTime(fromKey / 1000);
        times.push_back(fromKey);
        state.PauseTiming();
        rig.close();
        state.ResumeTiming();
    }
    state.counters["medianMs"] = bench::median(times);
    state.counters["maxMs"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(HotKeyOpeningAgain)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole application idle with the panel open and no turn, its timer events; then the
// panel's timers while it is closed.
void IdleApplication(benchmark::State& state) {
    ControllerRig& rig = ensureControllerRig();
    const double seconds = std::min(idleSeconds(), 10.0);
    for (auto _ : state) {
        rig.open();
        // The opening's own motion (the field's border lighting up) ends before the idle time
        // starts; two seconds at most, should something else keep moving.
        QElapsedTimer opening;
        opening.start();
        while (Animator::shared().isRunning() && opening.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The CPU and the wake-ups of the idle open panel are taken once, over the running
        // program beside its floor (scripts/bench-chat-panel.sh); here its timers.
        const std::uint64_t timers = watch().timerEvents, panelTimers = watch().panelTimerEvents;
        idleFor(seconds);
        state.counters["timerEventsPerSecondOpen"] = static_cast<double>(watch().timerEvents - timers) / seconds;
        state.counters["panelTimerEventsOpen"] = static_cast<double>(watch().panelTimerEvents - panelTimers);
        rig.close();
        const std::uint64_t closedTimers = watch().panelTimerEvents;
        idleFor(std::min(seconds, 10.0));
        state.counters["panelTimerEventsClosed"] = static_cast<double>(watch().panelTimerEvents - closedTimers);
        state.counters["panelTimersClosed"] = timersIn(rig.controller.chatWindow().chatPanel()) +
                                              timersIn(&rig.controller.chatWindow().chatModel());
        state.counters["animatorRunningClosed"] = Animator::shared().isRunning();
        state.counters["minuteTickWaitingClosed"] =
            rig.controller.chatWindow().chatPanel()->content()->timeline().isWaiting();
    }
    dropControllerRig();
}
BENCHMARK(IdleApplication)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a chat of 1 000 messages, in a panel of its own ----

const char* const words[] = {"the",     "build",   "passes", "now",     "with",   "every",   "test",    "été",
                             "file",    "returns", "value",  "because", "cache",  "is",      "stale",   "and",
                             "we",      "should",  "update", "it",      "before", "release", "handler", "—",
                             "request", "the",     "config", "loads",   "once",   "per",     "run",     "🧪"};

std::string sentence(std::mt19937& random, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += ' ';
        const std::string w = words[random() % std::size(words)];
        switch (random() % 30) {
            case 0: s += "**" + w + "**"; break;
            case 1: s += "`" + w + "()`"; break;
            case 2: s += "[" + w + "](https://example.com/" + w + ")"; break;
            default: s += w;
        }
    }
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
}

// A reply of one to four paragraphs of a few sentences; every third one has a short code block,
// every fifth a short list.
std::string ordinaryReply(std::mt19937& random, int turn) {
    std::string out;
    const int paragraphs = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < paragraphs; ++p) {
        if (p) out += "\n\n";
        const int sentences = 1 + static_cast<int>(random() % 3);
        for (int s = 0; s < sentences; ++s) {
            if (s) out += ' ';
            out += sentence(random, 8 + static_cast<int>(random() % 14));
        }
        if (p == 0 && turn % 3 == 0) {
            out += "\n\n```cpp\n";
            const int lines = 3 + static_cast<int>(random() % 6);
            for (int l = 0; l < lines; ++l)
                out += "    auto value" + std::to_string(l) + " = compute(" + std::to_string(l * turn) + ");\n";
            out += "```";
        }
        if (p == 0 && turn % 5 == 0) {
            for (const int count : {6, 5, 7}) {
                out += count == 6 ? "\n\n- " : "\n- ";
                out += sentence(random, count);
            }
        }
    }
    return out;
}

const char* const prompts[] = {"Why does the cache test fail on the second run?",
                               "Rename the handler and update its callers",
                               "ok",
                               "Run the tests again",
                               "What does loadConfig return when the file is missing?",
                               "Make the release notes shorter",
                               "thanks, and the other file?",
                               "Fix it"};

// One turn: the prompt, perhaps tool calls with their results, the reply.
void playTurn(ChatSession& session, std::mt19937& random, int turn, int tools, Date at) {
    using Event = ChatStream::Event;
    (void)session.begin(
        std::string(prompts[random() % std::size(prompts)]) + (turn % 7 == 0 ? " (#" + std::to_string(turn) + ")" : ""),
        {}, at, {}, {});
    session.apply(Event{Event::Started{session.sessionID()}}, at);
    if (tools > 0) {
        Event::Assistant calls;
        for (int t = 0; t < tools; ++t) {
            const std::string id = "toolu_" + std::to_string(turn) + "_" + std::to_string(t);
            calls.tools.push_back(
                {id, t % 2 ? "Bash" : "Read",
                 t % 2 ? std::optional<std::string>("make test") : std::optional<std::string>("src/cache/Store.cpp")});
        }
        session.apply(Event{calls}, at);
        for (int t = 0; t < tools; ++t) {
            session.apply(Event{Event::ToolResult{"toolu_" + std::to_string(turn) + "_" + std::to_string(t), false,
                                                  std::string("142 lines")}},
                          at);
        }
    }
    const std::string reply = ordinaryReply(random, turn);
    session.apply(Event{Event::Assistant{reply, {}}}, at);
    session.apply(Event{ChatStream::Result{"success", false, reply}}, at);
    session.ended(0, "", at);
}

ChatSession longChat(std::size_t count) {
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/ann/api",
                        false, std::string("Cache"), true, PermissionMode::auto_);
    std::mt19937 random(11);  // a fixed start value: the same chat every run
    Date at(1767600000);
    for (int turn = 0; session.messages().size() < count; ++turn) {
        const std::size_t left = count - session.messages().size();
        int tools = random() % 3 == 0 ? 1 + static_cast<int>(random() % 2) : 0;
        if (left <= 4) tools = static_cast<int>(left >= 2 ? left - 2 : 0);
        if (left - std::min<std::size_t>(left, 2 + tools) == 1) tools += tools < 2 ? 1 : -1;
        playTurn(session, random, turn, tools, at);
        at += 90;
    }
    return session;
}

const ChatSession& thousand() {
    static const ChatSession session = longChat(1000);
    return session;
}

const Rect barFrame{{1280 - 320, 80}, {320, 560}};

// A panel as the controller makes and shows it.
struct PanelRig {
    PanelRig() {
        model.setEdge(BarEdge::right);
        model.setFolder(std::string("/home/ann/api"), true);
        view = new ChatView(model);
        panel = std::make_unique<ChatPanel>(view);
    }
    ~PanelRig() {
        panel.reset();
        settle();
    }
    void show(const ChatSession* session) {
        model.update(session);
        model.setHasChat(session != nullptr);
        model.raiseOpenings();
        panel->present(barFrame, BarEdge::right);
    }
    bool painted(std::uint64_t paintsBefore) const {
        return panel->isVisible() && panel->windowHandle()->isExposed() && watch().panelPaints > paintsBefore;
    }
    void showAndSettle(const ChatSession* session) {
        const std::uint64_t paints = watch().panelPaints;
        show(session);
        bench::runUntil([&] { return painted(paints); });
        settle();
    }
    QScrollArea* scroll() const { return view->transcriptScroll(); }
    QScrollBar* bar() const { return scroll()->verticalScrollBar(); }
    // One notch of a mouse wheel over the transcript; the distance it scrolled.
    int wheel(int notches) {
        const int before = bar()->value();
        QWidget* viewport = scroll()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
        return bar()->value() - before;
    }
    std::vector<QWidget*> lineViews() const {
        std::vector<QWidget*> views;
        for (std::size_t i = 0; i < view->lines()->count(); ++i) views.push_back(view->lines()->line(i)->view());
        return views;
    }

    ChatModel model;
    ChatView* view = nullptr;
    std::unique_ptr<ChatPanel> panel;
};

// The resident memory the chat adds to an open panel, once every line has been on screen (the
// scroll from top to bottom, a wheel notch at a time, is timed too: each line drawn the first time).
void LongChatResidentGrowth(benchmark::State& state) {
    dropControllerRig();
    for (auto _ : state) {
        const ChatSession& chat = thousand();
        PanelRig rig;
        rig.showAndSettle(nullptr);
        malloc_trim(0);
        const double before = residentMegabytes();
        rig.model.update(&chat);
        settle();
        rig.bar()->setValue(0);
        settle();
        std::vector<double> steps;
        while (rig.bar()->value() < rig.bar()->maximum()) {
            const auto start = Clock::now();
            if (rig.wheel(-1) == 0) break;
            settle();
            steps.push_back(msBetween(start, Clock::now()));
        }
        state.counters["residentGrowthMB"] = residentMegabytes() - before;
        state.counters["messages"] = static_cast<double>(rig.model.messages().size());
        state.counters["transcriptHeight"] = rig.bar()->maximum() + rig.scroll()->viewport()->height();
        state.counters["firstDrawWheelMedianMs"] = steps.empty() ? 0 : bench::median(steps);
        state.counters["firstDrawWheelMaxMs"] = steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end());
    }
}
BENCHMARK(LongChatResidentGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

// A new panel opening on the chat: the controller's order (the model first, then the panel
// shown), up to the painted panel.
void LongChatOpens(benchmark::State& state) {
    dropControllerRig();
    const ChatSession& chat = thousand();
    double building = 0, showing = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto rig = std::make_unique<PanelRig>();
        rig->model.update(&chat);
        rig->model.setHasChat(true);
        const auto built = Clock::now();
        const std::uint64_t paints = watch().panelPaints;
        rig->model.raiseOpenings();
        rig->panel->present(barFrame, BarEdge::right);
        bench::runUntil([&] { return rig->painted(paints); });
        roundTrip();
        const auto painted = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
        building += msBetween(start, built);
        showing += msBetween(built, painted);
        state.PauseTiming();
        settle();
        rig.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["modelAndLinesMs"] = building / n;
    state.counters["layoutAndPaintMs"] = showing / n;
}
BENCHMARK(LongChatOpens)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- many chats ----

// The panel's first opening in a controller whose history holds 2 000 or 20 000 chats, from the
// key's arrival to the painted panel, and the resident memory the opening adds.
void ManyChatsFirstOpening(benchmark::State& state) {
    dropControllerRig();
    const auto chats = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<ControllerRig>(chats);
        settle();
        malloc_trim(0);
        const double before = residentMegabytes();
        state.ResumeTiming();
        const auto [fromKey, fromLaunch] = rig->open();
        state.SetIterationTime(fromKey / 1000);
        state.counters["keyToPaintedMs"] = fromKey;
        state.counters["residentGrowthMB"] = residentMegabytes() - before;
        state.counters["historyRows"] = static_cast<double>(
            rig->controller.chatWindow().chatPanel()->content()->historyRows().size());
        state.counters["historyItems"] = static_cast<double>(
            rig->controller.chatWindow().chatPanel()->content()->model().history().size());
        state.PauseTiming();
        rig->close();
        rig.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(ManyChatsFirstOpening)->Arg(2000)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A refresh with the panel open on a fresh chat over a history of 20 000 or 200 000 chats: the
// longest the main thread is held by the chat window's part of a refresh (the sync of the chat
// and its history into the model, then the panel's layout and paint up to the settled loop),
// with nothing changed and after a chat moved in the history (pinned or unpinned between two
// refreshes; the pin's own save is not timed).
void ManyChatsRefresh(benchmark::State& state) {
    dropControllerRig();
    const auto chats = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<ControllerRig>(chats);
        rig->open();
        const auto history = rig->controller.chats()->history();
        state.ResumeTiming();
        std::vector<double> unchanged, moved;
        for (int round = 0; round < 20; ++round) {
            auto start = Clock::now();
            rig->controller.chatWindow().syncChat();
            settle();
            unchanged.push_back(msBetween(start, Clock::now()));
            const auto& chat = history[static_cast<std::size_t>(round + 1) * (history.size() / 22)];
            rig->controller.chats()->setPinned(chat.id, round % 2 == 0);
            start = Clock::now();
            rig->controller.chatWindow().syncChat();
            settle();
            moved.push_back(msBetween(start, Clock::now()));
        }
        state.SetIterationTime(0.001);
        const double unchangedMax = *std::max_element(unchanged.begin(), unchanged.end());
        const double movedMax = *std::max_element(moved.begin(), moved.end());
        state.counters["unchangedMaxMs"] = unchangedMax;
        state.counters["unchangedMedianMs"] = bench::median(unchanged);
        state.counters["movedMaxMs"] = movedMax;
        state.counters["movedMedianMs"] = bench::median(moved);
        state.counters["refreshMaxMs"] = std::max(unchangedMax, movedMax);
        state.counters["historyItems"] = static_cast<double>(rig->controller.chatWindow().chatModel().history().size());
        state.PauseTiming();
        rig->close();
        rig.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(ManyChatsRefresh)->Arg(20000)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The panel kept open on the long chat, for the benchmarks below.
struct OpenChat {
    OpenChat() : session(thousand()) { rig.showAndSettle(&session); }
    ChatSession session;
    PanelRig rig;
};

std::unique_ptr<OpenChat>& openChatSlot() {
    static std::unique_ptr<OpenChat> open;
    return open;
}

OpenChat& openChat() {
    auto& open = openChatSlot();
    if (!open) {
        dropControllerRig();
        open = std::make_unique<OpenChat>();
    }
    return *open;
}

// One more message: the user's prompt, then the reply, each from the model's update to the
// settled, painted panel (the transcript scrolled to it).
void OneMoreMessage(benchmark::State& state) {
    OpenChat& open = openChat();
    std::mt19937 random(5);
    const std::vector<QWidget*> before = open.rig.lineViews();
    const std::uint64_t parsesBefore = ReplyView::parseCount();
    std::vector<double> prompts, replies, updates, replyUpdates;
    double paintsPerReply = 0;
    int turn = 0;
    for (auto _ : state) {
        using Event = ChatStream::Event;
        const Date at(1767900000 + 60.0 * turn);
        auto start = Clock::now();
        (void)open.session.begin("And the other file?", {}, at, {}, {});
        open.rig.model.update(&open.session);
        auto updated = Clock::now();
        settle();
        prompts.push_back(msBetween(start, Clock::now()));
        updates.push_back(msBetween(start, updated));

        const std::string reply = ordinaryReply(random, 3 * ++turn);
        start = Clock::now();
        open.session.apply(Event{Event::Assistant{reply, {}}}, at);
        open.rig.model.update(&open.session);
        updated = Clock::now();
        const auto paints0 = watch().panelPaints;
        settle();
        replies.push_back(msBetween(start, Clock::now()));
        replyUpdates.push_back(msBetween(start, updated));
        paintsPerReply += static_cast<double>(watch().panelPaints - paints0);
        state.SetIterationTime((prompts.back() + replies.back()) / 2000);

        state.PauseTiming();
        open.session.apply(Event{ChatStream::Result{"success", false, reply}}, at);
        open.session.ended(0, "", at);
        open.rig.model.update(&open.session);
        settle();
        state.ResumeTiming();
    }
    const std::vector<QWidget*> after = open.rig.lineViews();
    int rebuilt = 0;
    for (std::size_t i = 0; i < before.size(); ++i) rebuilt += after[i] != before[i];
    state.counters["promptMedianMs"] = bench::median(prompts);
    state.counters["replyMedianMs"] = bench::median(replies);
    state.counters["maxMs"] = std::max(*std::max_element(prompts.begin(), prompts.end()),
                                       *std::max_element(replies.begin(), replies.end()));
    state.counters["promptUpdateMedianMs"] = bench::median(updates);  // the lines' part, before the event loop
    state.counters["replyUpdateMedianMs"] = bench::median(replyUpdates);
    state.counters["paintEventsPerReply"] = paintsPerReply / static_cast<double>(state.iterations());
    state.counters["linesRebuilt"] = rebuilt;
    state.counters["parsesPerReply"] = static_cast<double>(ReplyView::parseCount() - parsesBefore) /
                                       static_cast<double>(state.iterations());
    state.counters["atBottom"] = open.rig.bar()->value() == open.rig.bar()->maximum();
}
BENCHMARK(OneMoreMessage)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Scrolling the open transcript: a wheel notch (or a page) down and back in its middle, each to
// the painted panel.
void Scroll(benchmark::State& state, bool page) {
    OpenChat& open = openChat();
    QScrollBar* bar = open.rig.bar();
    bar->setValue(bar->maximum() / 2);
    settle();
    std::vector<double> times;
    int distance = 0;
    int direction = -1;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (page) {
            const int step = open.rig.scroll()->viewport()->height();
            bar->setValue(bar->value() - direction * step);
            distance = step;
        } else {
            distance = std::abs(open.rig.wheel(direction));
        }
        settle();
        const double ms = msBetween(start, Clock::now());
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        direction = -direction;
    }
    state.counters["medianMs"] = bench::median(times);
    state.counters["maxMs"] = *std::max_element(times.begin(), times.end());
    state.counters["pixels"] = distance;
}
BENCHMARK_CAPTURE(Scroll, wheelNotch, false)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scroll, page, true)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// The panel open on the long chat with no turn: the process's CPU (no controller: the panel's
// own share); then closed, its timers.
void IdleLongChat(benchmark::State& state) {
    OpenChat& open = openChat();
    const double seconds = idleSeconds();
    for (auto _ : state) {
        settle();
        const std::uint64_t panelTimers = watch().panelTimerEvents, events = watch().events;
        const double before = processCpuSeconds();
        idleFor(seconds);
        state.counters["cpuPercentOpen"] = 100 * (processCpuSeconds() - before) / seconds;
        state.counters["eventsOpen"] = static_cast<double>(watch().events - events);
        state.counters["panelTimerEventsOpen"] = static_cast<double>(watch().panelTimerEvents - panelTimers);
        open.rig.panel->hide();
        settle();
        idleFor(std::min(seconds, 10.0));  // what was moving as it went comes to rest first
        state.counters["panelTimersClosed"] = timersIn(open.rig.panel.get()) + timersIn(&open.rig.model);
        state.counters["minuteTickWaitingClosed"] = open.rig.view->timeline().isWaiting();
        state.counters["animatorRunningClosed"] = Animator::shared().isRunning();
    }
}
BENCHMARK(IdleLongChat)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // A private server, so that nothing of the caller's display is touched.
    auto server = std::make_unique<testing::XServer>();
    if (!server->running()) {
        std::fprintf(stderr, "bench_app_chat_panel: no X server (Xvfb with openbox) could be started\n");
        return 1;
    }
    server->becomeClient();
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        watch();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        openChatSlot().reset();
        controllerRig().reset();
    }
    return status;
}
