// The chat panel among the other programs of a real X server with openbox, driven by xdotool: a
// damaged chat index kept aside, its notice in the history and the chats made since back after a
// restart; the history telling that the index is being read; files dragged from another X client
// onto the open panel while a click there still closes it; the stop control showing at once
// that a turn is stopping; selections offered as the primary selection; the panel's pop-ups in
// its dark palette. Pictures land in the build tree.
#include "app/shell/ChatWindowController.h"
#include "x11/ChatApp.h"

#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/TranscriptLines.h"
#include "app/widgets/TextView.h"
#include "core/chat/ChatIndex.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QToolTip>
#include <QUrl>

#include <chrono>
#include <fstream>
#include <sstream>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XChatPanelDesktop = X11Test;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool logged(const fs::path& file, const std::string& line) {
    const auto all = lines(file);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// An index of `count` chats of the last hour.
std::string indexOf(int count) {
    const double at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 3600;
    ChatIndex index;
    for (int i = 0; i < count; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "%08X-0000-4000-8000-000000000000", i);
        ChatIndex::Entry e;
        e.id = id;
        e.sessionID = "5b1c0e2a-1111-4222-8333-444455556666";
        e.title = "Earlier chat " + std::to_string(i);
        e.folder = "/w";
        e.createdAt = Date(at - 100);
        e.lastActivity = Date(at - i);
        e.started = true;
        index.entries.push_back(e);
    }
    return *index.encoded();
}

// The text view of the transcript's line that shows this text.
TextView* textIn(const ChatView* view, const QString& text) {
    for (std::size_t i = 0; i < view->lines()->count(); ++i) {
        for (TextView* t : view->lines()->line(i)->findChildren<TextView*>()) {
            if (t->fullText() == text && t->isVisible()) return t;
        }
        if (auto* t = view->lines()->line(i)->viewAs<TextView>(); t && t->fullText() == text) return t;
    }
    return nullptr;
}

// Opens the panel as the shortcut does, and waits for the caret in its field.
bool opened(const ChatApp& app) {
    if (!app.controller.chatWindow().isChatOpen()) app.controller.chatWindow().toggleChat();
    return shows([&] { return app.shownWithCaret(); });
}

TEST_F(XChatPanelDesktop, ADamagedIndexIsKeptAsideTheHistorySaysWhereAndTheChatsMadeSinceComeBack) {
    const std::string whole = indexOf(2);
    std::string nul = whole;
    nul[whole.size() / 3] = '\0';
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"a NUL byte", nul},
        {"not JSON", "chats:\n  - one\n"},
        {"wrong shape", R"({"version":1,"chats":[{"id":"x"}]})"},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatApp app("wait", [&](const fs::path& home) {
            fs::create_directories(home / "chats");
            std::ofstream(home / "chats" / "chats.json", std::ios::binary) << c.bytes;
        });
        std::ofstream(app.home / "record" / "go-1").put('\n');
        // (Several controllers one after another in one program: the caret is not waited for.)
        app.controller.chatWindow().toggleChat();
        ASSERT_TRUE(shows([&] {
            return app.controller.chatWindow().isChatOpen() && app.controller.chatWindow().chatPanel()->isVisible();
        }));
        ASSERT_TRUE(shows([&] { return app.controller.chats()->indexLoaded(); }));
        const auto kept = app.controller.chats()->damagedIndex();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->parent_path(), app.home / "chats");
        EXPECT_TRUE(kept->filename().string().starts_with("chats.json.unreadable-")) << *kept;
        EXPECT_EQ(contents(*kept), c.bytes);
        const std::string notice = "Your earlier chats could not be read. Their file was kept as " + kept->string() +
                                   ".";
        // On a loaded machine the window manager may move the focus away meanwhile, which closes
        // the panel as any other deactivation does; opened again, it shows the history as it is.
        ASSERT_TRUE(shows([&] {
            if (!app.controller.chatWindow().isChatOpen()) app.controller.chatWindow().toggleChat();
            return app.view()->historyNote()->isVisible() &&
                   app.view()->historyNote()->fullText().toStdString() == notice;
        })) << "the notice is in the history: "
            << app.view()->historyNote()->fullText().toStdString()
            << (app.controller.chatWindow().isChatOpen() ? "" : " (the panel is closed)");
        EXPECT_TRUE(app.view()->historyList()->isVisible());
        if (std::exchange(first, false)) app.shot("chat-panel-damaged-index.png");

        // A chat, its turn ended in sight, then a quit.
        ASSERT_TRUE(app.controller.chatWindow().chatModel().submit("hi"));
        ASSERT_TRUE(shows([&] {
            const auto& chat = app.controller.chatWindow().currentChat();
            const ChatSession* session = chat ? app.controller.chats()->provider().find(*chat) : nullptr;
            return session && session->isFinished() && session->seen();
        })) << "the turn ends in sight";
        const std::string chat = *app.controller.chatWindow().currentChat();
        app.restart();

        // The second start: the chat is in the history, the kept bytes as they were, no notice.
        ASSERT_TRUE(shows([&] { return app.controller.chats()->indexLoaded(); }));
        EXPECT_FALSE(app.controller.chats()->damagedIndex());
        app.controller.chatWindow().toggleChat();
        ASSERT_TRUE(shows([&] {
            return app.controller.chatWindow().isChatOpen() && app.controller.chatWindow().chatPanel()->isVisible();
        }));
        ASSERT_EQ(app.controller.chatWindow().chatModel().history().size(), 1u);
        EXPECT_EQ(app.controller.chatWindow().chatModel().history()[0].id, chat);
        EXPECT_TRUE(app.controller.chatWindow().chatModel().historyNote().empty());
        EXPECT_FALSE(app.view()->historyNote()->isVisible());
        EXPECT_EQ(contents(*kept), c.bytes);
    }
}

// What the panel says when something is wrong that the user can mend: PIROK_CLAUDE naming a
// program that cannot run (its path named), and an index of another version, which this one
// leaves as it is (the history says that the chats of this run are not kept).
TEST_F(XChatPanelDesktop, TheMissingProgramPirokClaudeNamesAndAnIndexOfAnotherVersionAreSaidInThePanel) {
    {
        // The fake's place is a folder: the program PIROK_CLAUDE names cannot run.
        ChatApp app("wait", [](const fs::path& home) {
            fs::remove(home / "bin" / "claude");
            fs::create_directories(home / "bin" / "claude" / "inside");
        });
        // (No field while claude is missing: the caret is not waited for.)
        app.controller.chatWindow().toggleChat();
        ASSERT_TRUE(shows([&] {
            return app.controller.chatWindow().isChatOpen() && app.controller.chatWindow().chatPanel()->isVisible() &&
                   app.view()->showsMissing();
        }));
        const std::string named = (app.home / "bin" / "claude").string();
        EXPECT_EQ(
            app.view()->missingText()->fullText().toStdString(),
            "The program PIROK_CLAUDE names is missing or cannot run: " + named +
                ". Name one that runs, or leave PIROK_CLAUDE out to use the \u201Cclaude\u201D on your PATH, then "
                "open the chat again.");
        EXPECT_TRUE(app.view()->missingText()->isVisible());
        app.shot("chat-panel-claude-unusable.png");
    }
    {
        const std::string other = R"({"entries":[{"id":"X"}],"version":2})";
        ChatApp app("wait", [&](const fs::path& home) {
            fs::create_directories(home / "chats");
            std::ofstream(home / "chats" / "chats.json") << other;
        });
        ASSERT_TRUE(opened(app));
        ASSERT_TRUE(shows([&] { return app.controller.chats()->indexLoaded(); }));
        const std::string notice = "Your earlier chats are in a file of another version of Pirok, " +
                                   (app.home / "chats" / "chats.json").string() +
                                   ", which this one leaves as it is. The chats of this session are not kept once "
                                   "Pirok quits.";
        ASSERT_TRUE(shows([&] {
            if (!app.controller.chatWindow().isChatOpen()) app.controller.chatWindow().toggleChat();
            return app.view()->historyNote()->isVisible() &&
                   app.view()->historyNote()->fullText().toStdString() == notice;
        })) << app.view()->historyNote()->fullText().toStdString();
        app.shot("chat-panel-other-version.png");
        // It stays said after a turn of this run, and the file stays as it was.
        ASSERT_TRUE(app.controller.chatWindow().chatModel().submit("hi"));
        std::ofstream(app.home / "record" / "go-1").put('\n');
        ASSERT_TRUE(shows([&] {
            const auto& chat = app.controller.chatWindow().currentChat();
            const ChatSession* session = chat ? app.controller.chats()->provider().find(*chat) : nullptr;
            return session && session->isFinished();
        }));
        EXPECT_EQ(app.controller.chatWindow().chatModel().historyNote(), notice);
        EXPECT_EQ(contents(app.home / "chats" / "chats.json"), other);
    }
}

TEST_F(XChatPanelDesktop, WhileTheIndexIsReadTheHistorySaysSoAndFillsInWhenItIsRead) {
    ChatApp app("wait", [](const fs::path& home) {
        fs::create_directories(home / "chats");
        std::ofstream(home / "chats" / "chats.json") << indexOf(3000);
    });
    // The index is taken in on the main thread, once its event loop turns: the panel opened
    // before that shows that the chats are being read.
    app.controller.chatWindow().toggleChat();
    ASSERT_TRUE(app.controller.chatWindow().isChatOpen());
    ASSERT_FALSE(app.controller.chats()->indexLoaded());
    EXPECT_EQ(app.controller.chatWindow().chatModel().historyNote(), "Reading your chats\u2026");
    EXPECT_TRUE(app.controller.chatWindow().chatModel().history().empty());
    EXPECT_FALSE(app.view()->historyNote()->isHidden());
    EXPECT_FALSE(app.view()->historyList()->isHidden());
    app.shot("chat-panel-reading.png");

    // Read: the open panel's history fills in and the line goes.
    ASSERT_TRUE(shows([&] { return app.controller.chatWindow().chatModel().history().size() == 3000u; }));
    EXPECT_TRUE(app.controller.chatWindow().chatModel().historyNote().empty());
    ASSERT_TRUE(shows([&] { return app.shownWithCaret() && app.view()->historyNote()->isHidden(); }));
    ASSERT_TRUE(shows([&] {
        const auto rows = app.view()->historyRows();
        return !rows.empty() && rows.front()->isVisible() && !app.view()->historyBox()->isBusy();
    }));
    // The balloon has grown to hold the rows: its footer is whole inside it.
    ASSERT_TRUE(shows([&] {
        const QWidget* footer = app.view()->footerLead();
        const QRect inView(footer->mapTo(app.view(), QPoint(0, 0)), footer->size());
        return footer->isVisible() && app.view()->balloonRect().contains(inView);
    }));
    app.shot("chat-panel-read.png");
    app.controller.chatWindow().toggleChat();
    ASSERT_TRUE(shows([&] { return !app.controller.chatWindow().isChatOpen(); }));
    ASSERT_TRUE(opened(app));
    drainEvents(300);
    app.shot("chat-panel-reopened.png");
}

// The window of the drag source, once it is on the screen.
struct DragSource {
    fs::path log;
    std::unique_ptr<ChildProcess> process;
    std::string id;

    DragSource(const fs::path& home, const std::vector<std::string>& paths) : log(home / "drag.log") {
        std::vector<std::string> argv{PIROK_DRAG_SOURCE, log.string(), "40", "40"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        process = std::make_unique<ChildProcess>(argv, x11Server->environment());
        shows([&] { return logged(log, "ready"); });
        const std::string found = tool({"xdotool", "search", "--onlyvisible", "--name", "pirok-drag-source"});
        id = found.substr(0, found.find('\n'));
    }
    // Moves the pointer into the window, to a point of its own.
    int pointAt(int x, int y) const { return xdo({"mousemove", "--window", id, std::to_string(x), std::to_string(y)}); }
    std::size_t events() const { return lines(log).size(); }
};

TEST_F(XChatPanelDesktop, FilesDraggedFromAnotherProgramDropOnTheOpenPanelAndAClickThereStillClosesIt) {
    ChatApp app("wait");
    fs::create_directories(app.home / "project");
    std::ofstream(app.home / "project" / "a.txt") << "a";
    std::ofstream(app.home / "project" / "b.md") << "b";
    const std::string project = (app.home / "project").string();
    DragSource source(app.home.path(), {project, project + "/a.txt", project + "/b.md"});
    ASSERT_FALSE(source.id.empty()) << "the drag source's window is on the screen";

    // A drag that ends elsewhere (back on the source) closes the panel once it ends.
    ASSERT_TRUE(opened(app));
    ASSERT_EQ(source.pointAt(60, 40), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(source.pointAt(70, 45), 0);
    ASSERT_TRUE(shows([&] { return logged(source.log, "dragging"); }));
    ASSERT_TRUE(shows([&] { return !app.controller.chatWindow().chatPanel()->isActiveWindow(); }))
        << "the press took the activation";
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen()) << "the press alone does not close the panel";
    ASSERT_EQ(source.pointAt(20, 20), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(shows([&] { return logged(source.log, "dropped none"); }));
    EXPECT_TRUE(shows([&] { return !app.controller.chatWindow().isChatOpen(); })) << "the drag ended elsewhere";

    // A drag onto the open panel: the files are attached, the panel stays and takes the keyboard.
    ASSERT_TRUE(opened(app));
    ChatPanel* panel = app.controller.chatWindow().chatPanel();
    const QPoint over = panel->mapToGlobal(app.view()->balloonRect().center());
    ASSERT_EQ(source.pointAt(60, 40), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(source.pointAt(70, 45), 0);
    ASSERT_TRUE(shows([&] { return lines(source.log).back() == "dragging"; }));
    ASSERT_TRUE(shows([&] { return !panel->isActiveWindow(); })) << "the press took the activation";
    // A motion that reaches the server before the drag's pointer grab is lost to the drag: the
    // pointer is moved again each second while the panel has not seen the drag come.
    int moves = 0;
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    ASSERT_TRUE(shows([&] {
        if (app.controller.chatWindow().chatModel().dropTargeted()) return true;
        if (std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
            ++moves;
            xdo({"mousemove", std::to_string(over.x() - 10 + moves % 2), std::to_string(over.y())});
            xdo({"mousemove", std::to_string(over.x()), std::to_string(over.y())});
            last = std::chrono::steady_clock::now();
        }
        return false;
    })) << "the files reach the panel (pointer moved "
        << moves << " times)";
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen());
    EXPECT_FALSE(panel->isActiveWindow()) << "the drag's program holds the activation";
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(shows([&] { return logged(source.log, "dropped copy"); }));
    const auto& items = app.controller.chatWindow().chatModel().attachments();
    ASSERT_TRUE(shows([&] { return items.size() == 3u; }));
    EXPECT_TRUE(items[0].isDirectory);
    EXPECT_EQ(items[1].path, project + "/a.txt");
    EXPECT_EQ(items[2].path, project + "/b.md");
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen());
    EXPECT_TRUE(shows([&] { return app.shownWithCaret(); })) << "the panel has the keyboard again";

    // A plain click in the other program closes it.
    const std::size_t before = source.events();
    ASSERT_EQ(source.pointAt(60, 40), 0);
    ASSERT_EQ(xdo({"click", "1"}), 0);
    ASSERT_TRUE(shows([&] { return source.events() > before && lines(source.log).back() == "clicked"; }));
    EXPECT_TRUE(shows([&] { return !app.controller.chatWindow().isChatOpen(); })) << "the click closes the panel";
}

// The drop of a drag that began with a press in another program ends the press's watch: the
// panel stays and takes the keyboard back at once, also when the drop changes nothing (its file
// is attached already). Its XdndDrop may come a while after the button went up over the panel:
// one that comes a second late is still taken. (The drag's enter and drop are the panel's own
// events here, the press and release the real pointer's, so that the drop comes when the test says.)
TEST_F(XChatPanelDesktop, ADropThatComesLateOrChangesNothingLeavesThePanelOpenWithTheKeyboard) {
    ChatApp app("wait");
    fs::create_directories(app.home / "project");
    const std::string attached = (app.home / "project" / "a.txt").string();
    const std::string fresh = (app.home / "project" / "b.txt").string();
    std::ofstream(attached) << "a";
    std::ofstream(fresh) << "b";
    DragSource source(app.home.path(), {attached});
    ASSERT_FALSE(source.id.empty()) << "the drag source's window is on the screen";
    ASSERT_TRUE(opened(app));
    app.controller.chatWindow().chatModel().add({{attached, false}});
    const struct {
        const char* name;
        const std::string& file;
        bool late;
        std::size_t attachments;  // after the drop
    } cases[] = {{"the file attached already", attached, false, 1}, {"a new file, dropped late", fresh, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(opened(app));
        ChatPanel* panel = app.controller.chatWindow().chatPanel();
        const QPoint over = app.view()->balloonRect().center();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.file))});
        const std::size_t before = source.events();
        ASSERT_EQ(source.pointAt(60, 40), 0);
        ASSERT_EQ(xdo({"mousedown", "1"}), 0);
        ASSERT_TRUE(shows([&] { return !panel->isActiveWindow(); })) << "the press took the activation";
        QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &enter);
        ASSERT_TRUE(enter.isAccepted());
        ASSERT_EQ(xdo({"mouseup", "1"}), 0);
        ASSERT_TRUE(shows([&] { return source.events() > before && lines(source.log).back() == "clicked"; }));
        if (c.late) {
            drainEvents(1000);
            ASSERT_TRUE(app.controller.chatWindow().isChatOpen()) << "the panel waits for the drop";
        }
        QDropEvent drop(QPointF(over), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(app.controller.chatWindow().chatModel().attachments().size(), c.attachments);
        EXPECT_TRUE(shows([&] { return app.shownWithCaret() && panel->isActiveWindow(); }))
            << "the panel has the keyboard again";
        EXPECT_TRUE(app.controller.chatWindow().isChatOpen());
    }
}

// Clicks a widget's centre with the real pointer.
int clickAt(const QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return xdo({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

TEST_F(XChatPanelDesktop, AClickOnStopShowsAtOnceThatTheTurnIsStoppingAndASecondAsksNothingMore) {
    // The stand-in claude notes SIGINT and SIGTERM and goes on: only SIGKILL ends it.
    ChatApp app("trap-both");
    ASSERT_TRUE(opened(app));
    ASSERT_TRUE(app.controller.chatWindow().chatModel().submit("hi"));
    ASSERT_TRUE(shows([&] { return fs::exists(app.home / "record" / "started-1"); }));
    StopButton* stop = app.view()->stopButton();
    ASSERT_TRUE(
        shows([&] { return stop->isVisible() && placedAsOnTheServer(*app.controller.chatWindow().chatPanel()); }));
    EXPECT_FALSE(stop->isStopping());

    ASSERT_EQ(clickAt(stop), 0);
    ASSERT_TRUE(shows([&] { return app.controller.chatWindow().chatModel().stopping(); }));
    // At once, long before the process ends: the control steps back and the line says so.
    EXPECT_TRUE(app.controller.chatWindow().chatModel().isRunning());
    EXPECT_TRUE(stop->isStopping());
    EXPECT_TRUE(stop->isVisible());
    EXPECT_EQ(stop->toolTip().toStdString(), "Stopping\u2026");
    ASSERT_TRUE(shows([&] { return app.view()->workingLine()->isVisible(); }));
    EXPECT_EQ(app.view()->workingLine()->fullText().toStdString(), "Stopping\u2026");
    ASSERT_TRUE(shows([&] { return app.view()->workingLine()->shownText() == QStringLiteral("Stopping\u2026"); }))
        << "shown whole: " << app.view()->workingLine()->shownText().toStdString();
    app.shot("chat-panel-stopping.png");

    // A second click asks nothing more: the signals go on as the first one began them.
    ASSERT_EQ(clickAt(stop), 0);
    const fs::path signals = app.home / "record" / "signals-1";
    ASSERT_TRUE(shows([&] { return lines(signals).size() >= 2; })) << "SIGTERM follows the grace";
    EXPECT_EQ(lines(signals), (std::vector<std::string>{"int", "term"}));

    // The end is shown as ever: the turn stopped, the control gone.
    ASSERT_TRUE(shows([&] { return !app.controller.chatWindow().chatModel().isRunning(); }));
    EXPECT_FALSE(app.controller.chatWindow().chatModel().stopping());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(app.view()->workingLine()->isVisible());
}

// Selects a text view's text with the real pointer, from just before its first character to past
// its last.
int dragAcross(const TextView* view) {
    const QPoint from = view->mapToGlobal(QPoint(1, view->height() / 2));
    const QPoint to = view->mapToGlobal(QPoint(view->width() - 1, view->height() / 2));
    return xdo({"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1", "mousemove",
                std::to_string(from.x() + 3), std::to_string(from.y()), "mousemove", std::to_string(to.x()),
                std::to_string(to.y()), "mouseup", "1"});
}

TEST_F(XChatPanelDesktop, ASelectionInTheChatIsThePrimarySelectionWhileCopyKeepsToTheClipboard) {
    ChatApp app("wait");
    std::ofstream(app.home / "record" / "go-1").put('\n');
    ASSERT_TRUE(opened(app));
    ASSERT_TRUE(app.controller.chatWindow().chatModel().submit("hello there"));
    ASSERT_TRUE(shows([&] { return hasReply(app.controller.chatWindow().chatModel(), "Done."); }));
    ASSERT_TRUE(shows([&] {
        return !app.controller.chatWindow().chatModel().isRunning() && textIn(app.view(), QStringLiteral("Done.")) &&
               textIn(app.view(), QStringLiteral("hello there"));
    }));
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    OtherClient paste;

    ASSERT_EQ(dragAcross(textIn(app.view(), QStringLiteral("Done."))), 0);
    EXPECT_TRUE(shows([&] { return paste.selection("PRIMARY") == "Done."; })) << "the reply's selection";
    ASSERT_EQ(dragAcross(textIn(app.view(), QStringLiteral("hello there"))), 0);
    EXPECT_TRUE(shows([&] { return paste.selection("PRIMARY") == "hello there"; })) << "the user message's selection";
    // A double-clicked word, as a dragged selection.
    const TextView* mine = textIn(app.view(), QStringLiteral("hello there"));
    const QPoint word = mine->mapToGlobal(QPoint(mine->width() * 3 / 4, mine->height() / 2));
    ASSERT_EQ(xdo({"mousemove", std::to_string(word.x()), std::to_string(word.y()), "click", "--repeat", "2", "--delay",
                   "60", "1"}),
              0);
    EXPECT_TRUE(shows([&] { return paste.selection("PRIMARY") == "there"; })) << "the double-clicked word";
    EXPECT_EQ(paste.selection("CLIPBOARD"), "on the clipboard") << "selecting copies nothing";

    // Copy still goes to the clipboard.
    ASSERT_EQ(dragAcross(textIn(app.view(), QStringLiteral("Done."))), 0);
    ASSERT_EQ(xdo({"key", "ctrl+c"}), 0);
    EXPECT_TRUE(shows([&] { return paste.selection("CLIPBOARD") == "Done."; }));

    // The message field, as every line edit of the desktop.
    ASSERT_EQ(xdo({"type", "--delay", "10", "draft words"}), 0);
    ASSERT_TRUE(shows([&] { return app.view()->field()->text() == QStringLiteral("draft words"); }));
    QLineEdit* field = app.view()->field();
    const QPoint start = field->mapToGlobal(QPoint(1, field->height() / 2));
    const QPoint end = field->mapToGlobal(QPoint(field->width() - 2, field->height() / 2));
    ASSERT_EQ(xdo({"mousemove", std::to_string(start.x()), std::to_string(start.y()), "mousedown", "1", "mousemove",
                   std::to_string(end.x()), std::to_string(end.y()), "mouseup", "1"}),
              0);
    EXPECT_TRUE(shows([&] { return paste.selection("PRIMARY") == "draft words"; })) << "the field's selection";
}

TEST_F(XChatPanelDesktop, ThePanelsMenusAndToolTipsAreInItsDarkPalette) {
    ChatApp app("wait");
    ASSERT_TRUE(opened(app));
    const QColor ground = chatStyle::popupPalette().color(QPalette::Window);
    const QColor tipGround = chatStyle::popupPalette().color(QPalette::ToolTipBase);

    // The permission-mode menu, on the screen.
    app.controller.chatWindow().chatModel().onMode();
    auto* menu = qobject_cast<QMenu*>(app.controller.chatWindow().modeMenu());
    ASSERT_TRUE(menu);
    ASSERT_TRUE(shows([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->palette().color(QPalette::Window), ground);
    drainEvents(300);
    const QRect area =
        menu->geometry().united(app.controller.chatWindow().chatPanel()->geometry()).adjusted(-10, -10, 10, 10);
    const QImage shot = screen(area, "chat-panel-mode-menu.png");
    ASSERT_FALSE(shot.isNull());
    const QPoint inMenu = menu->geometry().bottomLeft() - area.topLeft() + QPoint(4, -4);
    EXPECT_TRUE(near(shot.pixelColor(inMenu), ground, 16)) << shot.pixelColor(inMenu).name().toStdString();
    ASSERT_EQ(xdotool("Escape"), 0);
    ASSERT_TRUE(shows([&] {
        return !app.controller.chatWindow().modeMenu() || !app.controller.chatWindow().modeMenu()->isVisible();
    }));

    // The tool tip of the mode's label, as the resting pointer brings it; one of another window
    // keeps Qt's own palette.
    QWidget* label = app.view()->modeLabel();
    const QPoint at = label->mapToGlobal(label->rect().center());
    ASSERT_EQ(xdo({"mousemove", std::to_string(at.x()), std::to_string(at.y())}), 0);
    ASSERT_TRUE(shows([] { return QToolTip::isVisible(); })) << "the tip comes";
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), tipGround);
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits("QLabel") && w->windowType() == Qt::ToolTip) tip = w;
    }
    ASSERT_TRUE(tip);
    drainEvents(300);
    const QRect tipArea = tip->geometry()
                              .united(label->geometry().translated(label->mapToGlobal(QPoint(0, 0)) - label->pos()))
                              .adjusted(-30, -30, 30, 30);
    const QImage tipShot = screen(tipArea, "chat-panel-tool-tip.png");
    ASSERT_FALSE(tipShot.isNull());
    const QPoint inTip = tip->geometry().topLeft() - tipArea.topLeft() + QPoint(2, 2);
    EXPECT_TRUE(near(tipShot.pixelColor(inTip), tipGround, 16)) << tipShot.pixelColor(inTip).name().toStdString();
    QWidget other;
    QHelpEvent elsewhere(QEvent::ToolTip, QPoint(4, 4), QPoint(4, 4));
    QApplication::sendEvent(&other, &elsewhere);
    EXPECT_NE(QToolTip::palette().color(QPalette::ToolTipBase), tipGround);
}

}  // namespace
}  // namespace pirok::testing
