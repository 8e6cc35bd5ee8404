// The chat panel's wiring in the controller and its window under the offscreen platform: the
// first send, the stored mode, drops on the panel, saving a file the chat made with the hand-off
// around its dialog, and the history's minute ticks.
#include "app/shell/AppController.h"
#include "app/chat/ChatStore.h"
#include "app/shell/Defaults.h"
#include "app/base/L10n.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatView.h"
#include "app/chatwindow/CodeBlockView.h"
#include "app/chatwindow/MarkdownBlocksView.h"
#include "app/chatwindow/ReplyView.h"
#include "app/widgets/TextView.h"
#include "core/chat/ChatStream.h"
#include "core/shell/LaunchSettings.h"
#include "support/EventLoop.h"
#include "support/FakeClaude.h"
#include "support/ScopedVariable.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace pirok;
namespace fs = std::filesystem;

namespace {

// A started controller with the fake claude, its chats in a temporary data root, a hand-driven
// scheduler.
struct Chat {
    pirok::testing::TempDir dir;
    fs::path fake;
    std::vector<std::pair<TimeInterval, std::function<void()>>> scheduled;
    std::unique_ptr<AppController> controller;

    explicit Chat(const std::string& scenario = "wait") {
        qputenv("PIROK_ANIMATIONS", "0");
        fake = pirok::testing::writeFakeClaude(dir / "bin");
        fs::create_directories(dir / "project" / "src");
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        controller = std::make_unique<AppController>(
            nullptr, dir.path(),
            Environment{{"PIROK_PORT", std::to_string(pirok::testing::freePort())},
                        {"PIROK_SESSIONS", (dir / "sessions").string()},
                        {"PIROK_CHATS", (dir / "data").string()},
                        {"PIROK_CLAUDE", fake.string()},
                        {"RECORD", dir.path().string()},
                        {"FAKE_SCENARIO", scenario},
                        {"XDG_RUNTIME_DIR", (dir / "run").string()},
                        {"HOME", dir.path().string()},
                        {"PATH", "/usr/bin:/bin"}},
            Platform::unknown());
        controller->schedule = [this](TimeInterval delay, std::function<void()> work) {
            scheduled.emplace_back(delay, std::move(work));
        };
        controller->start();
    }
    ~Chat() { controller->terminate(); }
    ChatModel& model() { return controller->chatModel(); }
    void runScheduled() {
        auto due = std::move(scheduled);
        scheduled.clear();
        for (auto& [delay, work] : due) work();
    }
};

TEST(ChatPanelWiring, TheFirstSendCreatesTheChatInTheAttachmentsFolderAndClearsTheChoices) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    ASSERT_TRUE(c.controller->isChatOpen());
    ASSERT_TRUE(c.controller->chatPanel());
    EXPECT_FALSE(c.controller->currentChat()) << "nothing shows on the bar: a new chat";
    const std::string project = (c.dir / "project").string();
    c.model().add({ChatFolder::Item(project + "/a.txt", false), ChatFolder::Item(project + "/src/b.c", false)});
    EXPECT_EQ(c.model().folder(), std::optional<std::string>(project)) << "the common folder of the attachments";
    c.controller->choose(PermissionMode::ask);
    EXPECT_EQ(c.controller->chosenMode(), PermissionMode::ask);
    EXPECT_EQ(c.model().mode(), PermissionMode::ask);

    ASSERT_TRUE(c.model().submit("  hi \n"));
    ASSERT_TRUE(c.controller->currentChat());
    const auto session = c.controller->chats()->provider()[*c.controller->currentChat()];
    ASSERT_TRUE(session);
    EXPECT_EQ(session->folder, project);
    EXPECT_EQ(session->mode, PermissionMode::ask);
    EXPECT_FALSE(c.controller->chosenMode()) << "cleared by the send";
    EXPECT_TRUE(c.model().attachments().empty());
    EXPECT_TRUE(c.model().hasChat());
    EXPECT_TRUE(c.model().folderLocked());
    ASSERT_FALSE(session->messages().empty());
    const auto* user = std::get_if<ChatSession::Message::User>(&session->messages().front().value);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->text, "hi");
    EXPECT_EQ(user->attachments, (std::vector<std::string>{"a.txt", "src/b.c"}));
    EXPECT_TRUE(c.controller->chatPanel()->content()->workingLine()->isVisibleTo(c.controller->chatPanel()->content()));
}

TEST(ChatPanelWiring, TheModeIsStoredAsTheDefaultUnlessIsolated) {
    struct Case {
        const char* name;
        Environment environment;
        bool stored;
    };
    const Case cases[] = {
        {"plain", {}, true},
        {"PIROK_CHATS", {{"PIROK_CHATS", "/tmp/x"}}, false},
        {"PIROK_PORT", {{"PIROK_PORT", "1"}}, false},
    };
    for (const Case& k : cases) {
        pirok::testing::TempDir dir;
        const QString file = QString::fromStdString((dir / "Pirok.conf").string());
        AppController controller(std::make_unique<Defaults>(file), dir.path(), k.environment, Platform::unknown());
        controller.installPanel(BarEdge::left);
        EXPECT_EQ(controller.defaultMode(), PermissionMode::auto_) << k.name;
        controller.openChat(std::nullopt, false);  // no chat store: the panel opens all the same
        ASSERT_TRUE(controller.isChatOpen()) << k.name;
        EXPECT_EQ(controller.chatModel().edge(), BarEdge::left) << k.name;
        controller.choose(PermissionMode::acceptEdits);
        EXPECT_EQ(controller.chatModel().mode(), PermissionMode::acceptEdits) << k.name;
        EXPECT_EQ(controller.defaultMode(), PermissionMode::acceptEdits) << k.name;
        Defaults again(file);
        EXPECT_EQ(again.string(LaunchSettings::permissionModeKey),
                  k.stored ? std::optional<std::string>("acceptEdits") : std::nullopt)
            << k.name;
        controller.chatModel().submit("no store, no send");
        EXPECT_FALSE(controller.currentChat()) << k.name;
    }
}

QMimeData* files(const std::vector<QString>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

TEST(ChatPanelWiring, DropsOnThePanelReportTheTargetAndAttachTheItems) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    ChatPanel* panel = c.controller->chatPanel();
    const QString project = QString::fromStdString((c.dir / "project").string());
    std::ofstream((c.dir / "project" / "a.txt").string()) << "a";
    std::ofstream((c.dir / "project" / "b.pdf").string()) << "b";
    std::unique_ptr<QMimeData> data(files({project, project + "/a.txt", project + "/b.pdf"}));

    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(c.model().dropTargeted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(c.model().dropTargeted());
    ASSERT_EQ(c.model().attachments().size(), 3u);
    EXPECT_TRUE(c.model().attachments()[0].isDirectory);
    EXPECT_FALSE(c.model().attachments()[1].isDirectory);
    EXPECT_EQ(c.controller->chatPanel()->content()->fileChips().size(), 3u);

    // Text and links are refused and never light the border.
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText(QStringLiteral("plain text"));
    QDragEnterEvent t(QPoint(100, 100), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &t);
    EXPECT_FALSE(t.isAccepted());
    EXPECT_FALSE(c.model().dropTargeted());
    std::unique_ptr<QMimeData> link(new QMimeData);
    link->setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
    QDragEnterEvent e(QPoint(100, 100), Qt::CopyAction, link.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
    EXPECT_FALSE(e.isAccepted());
    EXPECT_FALSE(c.model().dropTargeted());
}

TEST(ChatPanelWiring, SavingOverAFileReplacesItKeepingItsModeAndLeavesNoCopy) {
    pirok::testing::TempDir dir;
    std::ofstream((dir / "made.txt").string()) << "new text";
    std::ofstream((dir / "old.txt").string()) << "old";
    ::chmod((dir / "old.txt").c_str(), 0640);
    EXPECT_EQ(AppController::saveCopy(dir / "made.txt", dir / "old.txt"), std::nullopt);
    EXPECT_EQ(pirok::testing::readFile(dir / "old.txt"), "new text");
    EXPECT_EQ(pirok::testing::readFile(dir / "made.txt"), "new text") << "the chat's file stays";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2) << "no copy is left behind";

    // A new name is a plain copy; a place that cannot be written reports why and leaves nothing.
    EXPECT_EQ(AppController::saveCopy(dir / "made.txt", dir / "fresh.txt"), std::nullopt);
    EXPECT_EQ(pirok::testing::readFile(dir / "fresh.txt"), "new text");
    fs::create_directories(dir / "locked");
    std::ofstream((dir / "locked" / "x.txt").string()) << "x";
    ::chmod((dir / "locked").c_str(), 0500);
    if (::geteuid() != 0) {
        EXPECT_TRUE(AppController::saveCopy(dir / "made.txt", dir / "locked" / "x.txt").has_value());
        EXPECT_EQ(pirok::testing::readFile(dir / "locked" / "x.txt"), "x");
    }
    ::chmod((dir / "locked").c_str(), 0700);
    const auto missing = AppController::copyForReplace(dir / "gone.txt", dir / "old.txt");
    EXPECT_FALSE(missing.has_value());
    entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 4) << "a failed copy is removed";
}

TEST(ChatPanelWiring, TheSaveDialogHandsOffAndThePanelComesBackOnce) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    ChatPanel* panel = c.controller->chatPanel();
    ASSERT_TRUE(panel->isVisible());
    int shownAgain = 0;
    QObject::connect(c.controller.get(), &AppController::chatShownAgain, [&] { ++shownAgain; });
    std::ofstream((c.dir / "made.txt").string()) << "made";

    // Cancelled: the panel returns unchanged, once, also when the fallback runs later.
    c.model().onSaveFile((c.dir / "made.txt").string());
    auto* dialog = qobject_cast<QFileDialog*>(c.controller->chatDialog());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(c.controller->choosingInPanel());
    EXPECT_TRUE(c.controller->isChatOpen()) << "the chat stays open behind the dialog";
    panel->onClose();  // a close request meanwhile is ignored
    EXPECT_TRUE(c.controller->isChatOpen());
    dialog->reject();
    // Shown again once the application is inactive, or by the 1.0-second fallback.
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        if (shownAgain == 0) c.runScheduled();
        return shownAgain == 1;
    }));
    EXPECT_FALSE(c.controller->choosingInPanel());
    EXPECT_TRUE(panel->isVisible());
    c.runScheduled();
    EXPECT_EQ(shownAgain, 1);

    // Accepted into a place that cannot be written: logged, and handed back all the same.
    pirok::testing::StandardErrorCapture errors;
    c.model().onSaveFile((c.dir / "made.txt").string());
    dialog = qobject_cast<QFileDialog*>(c.controller->chatDialog());
    ASSERT_TRUE(dialog);
    dialog->selectFile(QString::fromStdString((c.dir / "no-such-folder" / "made.txt").string()));
    Q_EMIT dialog->finished(QDialog::Accepted);
    dialog->hide();
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        if (shownAgain == 1) c.runScheduled();
        return shownAgain == 2;
    }));
    EXPECT_NE(errors.text().find("Pirok: file not saved ("), std::string::npos);
}

// A turn that asked `prompt`, was answered with `reply` and ended.
void answered(ChatSession& session, const std::string& prompt, const std::string& reply, const std::string& result) {
    (void)session.begin(prompt, {}, Date(1767607000), {}, {});
    session.apply(ChatStream::Event{ChatStream::Event::Assistant{reply, {}}}, Date(1767607001));
    session.apply(ChatStream::Event{ChatStream::Result{"success", false, result}}, Date(1767607002));
    session.ended(0, "", Date(1767607003));
}

// The chat view showing the session, at the panel's size.
void showChat(ChatView& view, ChatModel& model, const ChatSession& session) {
    model.update(&session);
    model.setHasChat(true);
    view.resize(354, 468);
    view.show();
}

// A long reply in the transcript has views only for its pieces near sight. Scrolled to its end,
// a piece far above has none; scrolled back up, each piece that comes near sight gets its view
// and its exact height for its estimated one, and what is in sight stays where the scrolling put
// it. Once read through, the views far below have gone.
TEST(ChatPanelWiring, ALongReplyHasViewsOnlyNearSightAndWhatIsInSightStaysWhereTheScrollingPutsIt) {
    qputenv("PIROK_ANIMATIONS", "0");
    std::string text;
    while (text.size() < replyType::longReplyFrom + 8192) {
        text += "## Part\n\nsome words here and *there*, long enough to wrap at this width, and more words after "
                "them\n\n- item one\n- item two\n\n```\ncode line\nand another\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    }
    ChatModel model;
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666",
                        "/home/ann/api", false, std::string("t"), true, PermissionMode::ask);
    answered(session, "Write it all down.", text, "Done.");
    ChatView view(model);
    showChat(view, model, session);
    ReplyView* reply = nullptr;
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        reply = view.findChild<ReplyView*>();
        return reply && reply->text() == text && reply->isVisible();
    }));
    MarkdownBlocksView& content = *reply->content();
    ASSERT_TRUE(content.isLong());
    QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
    QWidget* viewport = view.transcriptScroll()->viewport();
    const auto settle = [&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    // To the end at once, as far as the heights that become exact there let it go.
    for (int i = 0; i < 20 && bar->value() != bar->maximum(); ++i) {
        bar->setValue(bar->maximum());
        settle();
    }
    ASSERT_EQ(bar->value(), bar->maximum());
    const std::size_t pieces = content.pieceCount();
    ASSERT_GT(pieces, 100u);
    EXPECT_FALSE(content.hasView(pieces / 2));
    EXPECT_TRUE(content.hasView(pieces - 1));
    std::size_t views = 0;
    for (std::size_t i = 0; i < pieces; ++i) views += content.hasView(i) ? 1 : 0;
    EXPECT_LT(views, pieces / 4);
    // Back up a third of a sight at a time: a piece in sight moves by that much exactly.
    const int step = viewport->height() / 3;
    while (bar->value() > 0) {
        QWidget* anchor = nullptr;
        for (std::size_t i = 0; i < pieces && !anchor; ++i) {
            if (content.hasView(i) && content.piece(i)->mapTo(viewport, QPoint()).y() >= 0) anchor = content.piece(i);
        }
        ASSERT_TRUE(anchor);
        const QPointer<QWidget> kept(anchor);
        const int before = anchor->mapTo(viewport, QPoint()).y();
        const bool clamped = bar->value() < 2 * step;
        bar->setValue(bar->value() - step);
        settle();
        ASSERT_TRUE(kept) << "a view in sight stays";
        if (!clamped) {
            ASSERT_EQ(anchor->mapTo(viewport, QPoint()).y(), before + step);
        }
    }
    EXPECT_TRUE(content.hasView(0));
    EXPECT_FALSE(content.hasView(pieces - 1));
}

// A long reply that arrives in one update is shown over the frames after it, a step a frame: the
// transcript, scrolled to the reply at the update, follows its end to the last frame. Scrolled
// by the wheel meanwhile, it stays where the wheel put it.
TEST(ChatPanelWiring, TheTranscriptFollowsAReplyThatShowsMoreInTheFramesAfterTheUpdateUntilTheWheelScrolls) {
    qputenv("PIROK_ANIMATIONS", "0");
    std::string text;
    while (text.size() < replyType::longReplyFrom + 2 * replyType::longGrowthStep) {
        text += "## Part\n\nsome words here and *there*, long enough to wrap at this width, and more words after "
                "them\n\n- item one\n- item two\n\n```\ncode line\n```\n\n";
    }
    for (const bool wheel : {false, true}) {
        SCOPED_TRACE(wheel);
        ChatModel model;
        ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666",
                            "/home/ann/api", false, std::string("t"), true, PermissionMode::ask);
        (void)session.begin("Write it all down.", {}, Date(1767607000), {}, {});
        const auto delta = [&](std::string piece) {
            session.apply(ChatStream::Event{ChatStream::Event::TextDelta{std::move(piece)}}, Date(1767607001));
        };
        delta(text.substr(0, 600));
        ChatView view(model);
        showChat(view, model, session);
        ReplyView* reply = nullptr;
        ASSERT_TRUE(pirok::testing::runUntil([&] {
            reply = view.findChild<ReplyView*>();
            return reply && reply->isVisible() && !reply->isGrowing();
        }));
        QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
        QWidget* viewport = view.transcriptScroll()->viewport();
        // The rest in one update, scrolled to as the update is taken.
        delta(text.substr(600));
        model.update(&session);
        ASSERT_TRUE(pirok::testing::runUntil([&] { return reply->text() == text && reply->isGrowing(); }));
        QCoreApplication::processEvents();
        int wheeled = -1;
        if (wheel) {
            ASSERT_TRUE(pirok::testing::runUntil([&] { return bar->value() > 0; }));
            QWheelEvent up(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
            wheeled = bar->value();
        }
        ASSERT_TRUE(reply->isGrowing()) << "shown whole before the test could look";
        ASSERT_TRUE(pirok::testing::runUntil([&] { return !reply->isGrowing(); }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const int bottom = reply->mapTo(viewport, QPoint(0, reply->height())).y();
        if (!wheel) {
            EXPECT_GT(bar->maximum(), 10 * viewport->height());
            EXPECT_LE(bottom, viewport->height());
            EXPECT_GT(bottom, viewport->height() - 40);
        } else {
            EXPECT_GT(bottom, 5 * viewport->height());
            EXPECT_LT(bar->value(), wheeled + viewport->height());
        }
    }
}

// A click on a reply's text (a paragraph, a list item, a code block) selects there and leaves the
// keys with the message field: what is typed next and Return send the message; the field's copy
// keys copy the selection made in the reply while the field has none of its own.
TEST(ChatPanelWiring, AClickOnAReplysTextLeavesTheKeysWithTheField) {
    qputenv("PIROK_ANIMATIONS", "0");
    ChatModel model;
    std::vector<std::string> sent;
    model.onSend = [&](const std::string& text) { sent.push_back(text); };
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666",
                        "/home/ann/api", false, std::string("t"), true, PermissionMode::ask);
    answered(session, "How do I build it?", "Two steps.\n\n- configure first\n- then build\n\n```sh\nmake all\n```",
             "Two steps.");
    ChatView view(model);
    showChat(view, model, session);
    view.activateWindow();
    ASSERT_TRUE(pirok::testing::runUntil([&] { return QApplication::focusWidget() == view.field(); }));
    auto* reply = view.findChild<ReplyView*>();
    ASSERT_TRUE(reply);
    std::vector<TextView*> texts;
    for (TextView* t : reply->findChildren<TextView*>()) {
        if (t->isVisible() && !t->fullText().isEmpty() && t->style().selectable) texts.push_back(t);
    }
    ASSERT_GE(texts.size(), 2u) << "the paragraph, the list items and the code";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]->fullText().toStdString());
        QWidget* text = texts[i];
        // Through the window, as the pointer's clicks come: the window gives focus by the policy.
        QWindow* window = view.windowHandle();
        ASSERT_TRUE(window);
        const QPointF at = text->mapTo(&view, QPointF(4, text->height() / 2.0));
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(window, &release);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), view.field()) << "the click took the keys";
        const QString word = QStringLiteral("go%1").arg(i);
        QKeyEvent letters(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, word);
        QApplication::sendEvent(QApplication::focusWidget(), &letters);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &enter);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), word.toStdString());
    }

    texts.back()->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(view.field(), &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), texts.back()->selectedText());
    EXPECT_NE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    texts.front()->selectAll();
    EXPECT_TRUE(texts.back()->selectedText().isEmpty()) << "one selection at a time";
}

// A code block's copy button hands its code to the model, and the controller puts it on the
// clipboard.
TEST(ChatPanelWiring, ACodeBlocksCopyButtonPutsItsCodeOnTheClipboard) {
    qputenv("PIROK_ANIMATIONS", "0");
    {
        ChatModel model;
        std::vector<std::string> copied;
        model.onCopy = [&](const std::string& text) { copied.push_back(text); };
        ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666",
                            "/home/ann/api", false, std::string("t"), true, PermissionMode::ask);
        (void)session.begin("How do I build it?", {}, Date(1767607000), {}, {});
        session.apply(ChatStream::Event{ChatStream::Event::Assistant{std::string("Run:\n\n```sh\nmake all\n```"), {}}},
                      Date(1767607001));
        ChatView view(model);
        model.update(&session);
        model.setHasChat(true);
        view.resize(354, 468);
        view.show();
        QApplication::processEvents();
        auto* code = view.findChild<CodeBlockView*>();
        ASSERT_TRUE(code);
        code->copyButton()->action();
        EXPECT_EQ(copied, std::vector<std::string>{"make all"});
    }
    Chat c;
    c.controller->openChat(std::nullopt, false);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(c.model().onCopy);
    c.model().onCopy("make all");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("make all"));
}

TEST(ChatPanelWiring, HistoryAgesChangeAtTheMinuteWithTheModelUnchanged) {
    qputenv("PIROK_ANIMATIONS", "0");
    Date now(1767607200);
    ChatModel model;
    ChatView view(model, [&] { return now; });
    view.resize(354, 468);
    model.setHistory({{"a", "Fix the build", "/home/ann/api", Date(1767607200 - 30), false}});
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.historyRows().size(), 1u);
    EXPECT_TRUE(view.timeline().isActive()) << "the ages tick while the list shows";
    const QString before = view.historyRows()[0]->line()->fullText();
    EXPECT_TRUE(before.startsWith(QStringLiteral("api · "))) << before.toStdString();
    int changes = 0;
    QObject::connect(&model, &ChatModel::changed, [&] { ++changes; });
    now = Date(1767607200 + 2 * 3600);
    Q_EMIT view.timeline().ticked();
    const QString after = view.historyRows()[0]->line()->fullText();
    EXPECT_NE(after, before);
    EXPECT_EQ(changes, 0);

    model.setHasChat(true);  // a chat is current: no list, no ticking
    EXPECT_FALSE(view.timeline().isActive());
    view.hide();
    model.setHasChat(false);
    EXPECT_FALSE(view.timeline().isActive()) << "nothing ticks while the panel is closed";
}

}  // namespace

namespace {

// The panel's states drawn into the build tree: both edges, a running turn with its stop button
// and working line, a waiting permission card, claude missing, the two-line footer.
TEST(ChatPanelLook, StatesAreDrawnIntoTheBuildTree) {
    qputenv("PIROK_ANIMATIONS", "0");
    const auto save = [](ChatView& view, const char* name) {
        view.resize(354, 468);
        view.show();
        QApplication::processEvents();
        QApplication::processEvents();
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 44, 52));
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(image.save(QString::fromStdString((fs::path(PIROK_TEST_OUTPUT_DIR) / name).string())));
    };
    {
        ChatModel model;
        model.setEdge(BarEdge::left);
        model.setHistory({{"a", "Fix the flaky test", "/home/ann/api", Date(1767600000), true},
                          {"b", "Sort the downloads", std::nullopt, Date(1767500000), false}});
        ChatView view(model, [] { return Date(1767607200); });
        save(view, "chat-look-left-history.png");
        EXPECT_EQ(view.balloonRect().left(), ChatView::barGap);
        EXPECT_FALSE(view.historyList()->isHidden());
        EXPECT_FALSE(view.suggestions()->isHidden());
    }
    {
        ChatModel model;
        ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/ann/api", false, std::string("t"), true, PermissionMode::ask);
        (void)session.begin("Run the tests", {}, Date(1767607000), {}, {});
        ChatView view(model);
        model.update(&session);
        model.setHasChat(true);
        save(view, "chat-look-running.png");
        EXPECT_FALSE(view.stopButton()->isHidden());
        EXPECT_FALSE(view.workingLine()->isHidden());
        EXPECT_TRUE(view.historyList()->isHidden());
    }
    {
        ChatModel model;
        model.setClaudeMissing(true);
        ChatView view(model);
        save(view, "chat-look-missing.png");
        EXPECT_TRUE(view.showsMissing());
        EXPECT_TRUE(view.footer()->isHidden());
    }
    {
        ChatModel model;
        model.setHasChat(true);
        model.setFolder(std::string("/home/ann/a-project-folder-with-a-rather-long-name"), false);
        model.setMode(PermissionMode::acceptEdits);
        ChatView view(model);
        save(view, "chat-look-footer.png");
        EXPECT_TRUE(view.footerOnTwoLines()) << "the corner takes a line of its own";
        EXPECT_EQ(view.footerLead()->geometry().top(), 0);
    }
}

}  // namespace

namespace {

// ---- the chat the panel holds: seen marks, removal, asking again ----

// Sends the panel's first message (unless it was sent) and lets the fake's first "wait" turn
// end; the chat's id.
std::string finishedTurn(Chat& c, bool send = true) {
    if (send) {
        EXPECT_TRUE(c.model().submit("hi"));
    }
    const std::string chat = c.controller->currentChat().value_or("");
    std::ofstream((c.dir / "go-1").string()) << "\n";
    EXPECT_TRUE(pirok::testing::runUntil([&] {
        c.runScheduled();
        const ChatSession* session = c.controller->chats()->provider().find(chat);
        return session && session->isFinished();
    }));
    c.runScheduled();  // the refresh after the turn's end
    return chat;
}

TEST(ChatPanelCurrentChat, AFinishedChatIsMarkedSeenOnlyWhileThePanelIsOpen) {
    const struct {
        const char* name;
        bool openAtTheEnd;
    } cases[] = {{"open", true}, {"closed", false}};
    for (const auto& k : cases) {
        Chat c;
        c.controller->openChat(std::nullopt, false);
        ASSERT_TRUE(c.model().submit("hi")) << k.name;
        const std::string chat = *c.controller->currentChat();
        if (!k.openAtTheEnd) c.controller->hideChat();
        finishedTurn(c, false);
        const ChatSession* session = c.controller->chats()->provider().find(chat);
        ASSERT_TRUE(session) << k.name;
        EXPECT_EQ(session->seen(), k.openAtTheEnd) << k.name;
        if (k.openAtTheEnd) continue;
        // Still on the bar, so the next opening shows it, and then it is seen.
        c.controller->openChat(std::nullopt, false);
        EXPECT_EQ(c.controller->currentChat(), chat) << k.name;
        EXPECT_TRUE(c.controller->chats()->provider().find(chat)->seen()) << k.name;
    }
}

TEST(ChatPanelCurrentChat, ARemovedCurrentChatIsForgottenAndTheNextOpeningShowsANewChat) {
    const struct {
        const char* name;
        std::function<void(ChatModel&, const std::string&)> remove;
    } cases[] = {
        {"removed", [](ChatModel& m, const std::string& chat) { m.onRemove(chat); }},
        {"history cleared", [](ChatModel& m, const std::string&) { m.onClearHistory(); }},
    };
    for (const auto& k : cases) {
        Chat c("wait wait");
        c.controller->openChat(std::nullopt, false);
        const std::string chat = finishedTurn(c);
        ASSERT_FALSE(chat.empty()) << k.name;
        ASSERT_TRUE(c.model().hasChat()) << k.name;
        k.remove(c.model(), chat);
        ASSERT_FALSE(c.controller->chats()->provider().find(chat)) << k.name << ": the store let it go";
        EXPECT_EQ(c.controller->currentChat(), std::nullopt) << k.name;
        EXPECT_FALSE(c.model().hasChat()) << k.name << ": the panel shows a new chat";
        EXPECT_TRUE(c.model().messages().empty()) << k.name;
        EXPECT_FALSE(c.model().folderLocked()) << k.name;

        c.controller->hideChat();
        c.controller->openChat(std::nullopt, false);
        EXPECT_EQ(c.controller->currentChat(), std::nullopt) << k.name << ": the next opening does not open it";
        ASSERT_TRUE(c.model().submit("again")) << k.name;
        ASSERT_TRUE(c.controller->currentChat()) << k.name;
        EXPECT_NE(*c.controller->currentChat(), chat) << k.name << ": the message starts a chat of its own";
    }
}

TEST(ChatPanelCurrentChat, AskingAgainSwitchesToAskAndNamesTheSubjectElseTheTool) {
    const struct {
        const char* name;
        std::optional<std::string> subject;
        const char* prompt;
    } cases[] = {
        {"subject", "rm -rf build", "Please try again: rm -rf build. I will answer the permission request."},
        {"no subject", std::nullopt, "Please try again: Bash. I will answer the permission request."},
    };
    for (const auto& k : cases) {
        Chat c("wait wait");
        c.controller->openChat(std::nullopt, false);
        const std::string chat = finishedTurn(c);
        ASSERT_EQ(c.controller->chats()->provider().find(chat)->mode, PermissionMode::auto_) << k.name;
        c.model().add({ChatFolder::Item((c.dir / "project").string(), true)});

        c.model().onRetry(ChatSession::NotDone{"t1", "Bash", k.subject, PermissionMode::auto_, "classifier"});
        EXPECT_EQ(c.controller->chats()->provider().find(chat)->mode, PermissionMode::ask) << k.name;
        EXPECT_EQ(c.model().mode(), PermissionMode::ask) << k.name;
        ASSERT_TRUE(pirok::testing::runUntil([&] { return fs::exists(c.dir / "input-2"); })) << k.name;
        std::string line;
        ASSERT_TRUE(pirok::testing::runUntil([&] {
            line = pirok::testing::readFile(c.dir / "input-2");
            return !line.empty() && line.back() == '\n';
        }));
        EXPECT_NE(line.find(k.prompt), std::string::npos) << k.name << ": " << line;
        EXPECT_EQ(line.find("project"), std::string::npos) << k.name << ": nothing attached";
        EXPECT_EQ(c.model().attachments().size(), 1u) << k.name << ": the waiting attachment stays";
        EXPECT_EQ(c.controller->currentChat(), chat) << k.name;
        std::ofstream((c.dir / "go-2").string()) << "\n";
    }
}

}  // namespace

// ---- planted-fault checks: the panel's close requests and drags, the controller's steps ----

namespace pirok::testing {

// Takes the links that QDesktopServices would hand to the desktop.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace pirok::testing

namespace {

// The open panel of a started controller, its close requests counted instead of carried out.
struct OpenPanel : Chat {
    ChatPanel* panel = nullptr;
    int closes = 0;
    OpenPanel() {
        controller->openChat(std::nullopt, false);
        panel = controller->chatPanel();
        panel->onClose = [this] { ++closes; };
    }
};

TEST(ChatPanelRequests, EscapeWithAnyModifiersClosesUnlessTheFieldComposes) {
    OpenPanel c;
    ChatPanel* panel = c.panel;
    int& closes = c.closes;
    const auto escape = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Escape, modifiers);
        shortcut.ignore();
        QApplication::sendEvent(panel, &shortcut);
        return shortcut.isAccepted();
    };
    EXPECT_TRUE(escape(Qt::NoModifier));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(escape(Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_EQ(closes, 2);
    QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
    other.ignore();
    QApplication::sendEvent(panel, &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_EQ(closes, 2) << "only Escape closes";

    // An input method composes in the field: Escape is the input method's, to cancel with.
    QLineEdit* field = panel->content()->field();
    QInputMethodEvent preedit(QStringLiteral("ka"), {});
    QApplication::sendEvent(field, &preedit);
    ASSERT_TRUE(panel->content()->composing());
    EXPECT_FALSE(escape(Qt::NoModifier));
    EXPECT_EQ(closes, 2);
    QKeyEvent passedOn(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(field, &passedOn);  // an input method that hands the key on
    EXPECT_EQ(closes, 2) << "a key press that reaches the panel while composing does not close it either";
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u304B"));
    QApplication::sendEvent(field, &commit);
    EXPECT_FALSE(panel->content()->composing());
    escape(Qt::NoModifier);
    EXPECT_EQ(closes, 3);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    EXPECT_GT(closes, 3) << "the key itself closes";
}

TEST(ChatPanelRequests, LosingTheActivationClosesUnlessAPopupOfItsOwnIsUpOrThePanelIsHidden) {
    OpenPanel c;
    ChatPanel* panel = c.panel;
    int& closes = c.closes;
    const auto deactivate = [&] {
        QEvent event(QEvent::WindowDeactivate);
        QApplication::sendEvent(panel, &event);
    };
    ASSERT_TRUE(panel->isVisible());
    deactivate();
    EXPECT_EQ(closes, 1);

    QMenu menu;
    menu.addAction(QStringLiteral("one"));
    menu.popup(panel->geometry().center());
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    deactivate();
    EXPECT_EQ(closes, 1) << "the panel's own menu does not count as leaving it";
    menu.close();
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);

    panel->hide();  // ordered out for a dialog
    deactivate();
    EXPECT_EQ(closes, 1) << "a hidden panel does not ask";
}

TEST(ChatPanelRequests, MovingLeavingAndADropWithoutFilesReportOnlyTheEndOfTheDrag) {
    OpenPanel c;
    ChatPanel* panel = c.panel;
    std::vector<bool> targets;
    int drops = 0;
    panel->onTarget = [&](bool on) { targets.push_back(on); };
    panel->onFiles = [&](const std::vector<ChatFolder::Item>&) { ++drops; };
    std::ofstream((c.dir / "project" / "a.txt").string()) << "a";
    std::unique_ptr<QMimeData> file(files({QString::fromStdString((c.dir / "project" / "a.txt").string())}));
    std::unique_ptr<QMimeData> link(new QMimeData);
    link->setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
    const auto enter = [&] {
        QDragEnterEvent event(QPoint(100, 100), Qt::CopyAction, file.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &event);
        return event.isAccepted();
    };
    const auto move = [&](QMimeData* data) {
        QDragMoveEvent event(QPoint(120, 120), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &event);
        return event.isAccepted();
    };

    ASSERT_TRUE(enter());
    EXPECT_TRUE(move(file.get()));
    EXPECT_FALSE(move(link.get())) << "only files are taken";
    EXPECT_EQ(targets, std::vector<bool>{true}) << "moving reports nothing";
    QDragLeaveEvent leave;
    QApplication::sendEvent(panel, &leave);
    EXPECT_EQ(targets, (std::vector<bool>{true, false}));

    // A drop that brings no file fails, delivers nothing and reports only the end of the drag.
    ASSERT_TRUE(enter());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, link.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(targets, (std::vector<bool>{true, false, true, false}));
}

TEST(ChatControllerSteps, AFreshOpeningComposesANewChatWhileAnotherStillRunsOnTheBar) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    ASSERT_TRUE(c.model().submit("hi"));
    const auto running = c.controller->currentChat();
    ASSERT_TRUE(running);
    ASSERT_TRUE(c.controller->chats()->provider()[*running]->isRunning());
    c.controller->hideChat();

    c.controller->openChat(std::nullopt, true);
    EXPECT_EQ(c.controller->currentChat(), std::nullopt);
    EXPECT_FALSE(c.model().hasChat());
    c.controller->hideChat();
    c.controller->openChat(std::nullopt, false);
    EXPECT_EQ(c.controller->currentChat(), running) << "without fresh, the chat on the bar";
}

TEST(ChatControllerSteps, TheFolderDialogChoosesTheNewChatsFolderUntilItIsCreatedOrAnotherChatShows) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    const std::string project = (c.dir / "project").string();
    const std::string src = (c.dir / "project" / "src").string();
    const auto choose = [&](const std::string& folder, bool accept) {
        c.model().onFolder();
        auto* dialog = qobject_cast<QFileDialog*>(c.controller->chatDialog());
        if (!dialog) return static_cast<QFileDialog*>(nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(c.controller->choosingInPanel());
        EXPECT_FALSE(c.controller->chatPanel()->isVisible()) << "handed off";
        if (accept) {
            dialog->selectFile(QString::fromStdString(folder));
            Q_EMIT dialog->finished(QDialog::Accepted);
            dialog->hide();
        } else {
            dialog->reject();
        }
        return dialog;
    };
    ASSERT_TRUE(choose(project, true));
    EXPECT_EQ(c.controller->chosenFolder(), std::optional<std::string>(project));
    EXPECT_EQ(c.model().folder(), std::optional<std::string>(project));
    EXPECT_FALSE(c.model().folderLocked());
    EXPECT_FALSE(c.controller->choosingInPanel());
    ASSERT_TRUE(choose(src, false));
    EXPECT_EQ(c.controller->chosenFolder(), std::optional<std::string>(project)) << "cancelled: the choice stays";

    // A new chat, or another chat shown, forgets the choice.
    c.model().onNew();
    EXPECT_EQ(c.controller->chosenFolder(), std::nullopt);
    EXPECT_EQ(c.model().folder(), std::nullopt);
    ASSERT_TRUE(choose(project, true));
    const std::string other = c.controller->chats()->newChat(std::nullopt, std::nullopt);
    c.controller->openChat(other, false);
    EXPECT_EQ(c.controller->currentChat(), std::optional<std::string>(other));
    EXPECT_EQ(c.controller->chosenFolder(), std::nullopt);

    // The first message creates the chat in the chosen folder and clears the choice.
    c.model().onNew();
    ASSERT_TRUE(choose(src, true));
    ASSERT_TRUE(c.model().submit("hi"));
    ASSERT_TRUE(c.controller->currentChat());
    EXPECT_EQ(c.controller->chats()->provider()[*c.controller->currentChat()]->folder, src);
    EXPECT_EQ(c.controller->chosenFolder(), std::nullopt);
    EXPECT_TRUE(c.model().folderLocked());
}

TEST(ChatControllerSteps, TheModeMenuOffersTheThreeModesWithTheirDetailsAndTheShownOneChecked) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    c.controller->choose(PermissionMode::acceptEdits);
    c.model().onMode();
    auto* menu = qobject_cast<QMenu*>(c.controller->modeMenu());
    ASSERT_TRUE(menu);
    struct Row {
        const char* key;
        const char* raw;
        PermissionMode mode;
    };
    const Row rows[] = {{"chat.mode.ask", "default", PermissionMode::ask},
                        {"chat.mode.auto", "auto", PermissionMode::auto_},
                        {"chat.mode.acceptEdits", "acceptEdits", PermissionMode::acceptEdits}};
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->text(), L10n::text(rows[i].key)) << rows[i].key;
        EXPECT_EQ(actions[i]->toolTip(), L10n::text(std::string(rows[i].key) + ".detail")) << rows[i].key;
        EXPECT_EQ(actions[i]->data().toString(), QString::fromUtf8(rows[i].raw)) << rows[i].key;
        EXPECT_EQ(actions[i]->isChecked(), rows[i].mode == PermissionMode::acceptEdits) << rows[i].key;
    }
    actions[0]->trigger();
    EXPECT_EQ(c.model().mode(), PermissionMode::ask);
    EXPECT_EQ(c.controller->chosenMode(), PermissionMode::ask);
    menu->close();
}

TEST(ChatControllerSteps, TheDialogsHandBackOnceAndTheFallbackIsDueAfterOneSecond) {
    Chat c;
    c.controller->openChat(std::nullopt, false);
    int shown = 0;
    QObject::connect(c.controller.get(), &AppController::chatShownAgain, [&] { ++shown; });
    c.model().onFolder();  // the folder dialog; the save dialog hands off in the same way
    auto* dialog = qobject_cast<QFileDialog*>(c.controller->chatDialog());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pirok::testing::runUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }))
        << "the dialog makes the application active";
    c.scheduled.clear();
    dialog->reject();
    // Still active: the panel waits for the activation to go, or for the fallback.
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(std::count_if(c.scheduled.begin(), c.scheduled.end(), [](const auto& s) { return s.first == 1.0; }), 1);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(shown, 0) << "still active";
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(shown, 1);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    c.runScheduled();
    pirok::testing::drainEvents();
    EXPECT_EQ(shown, 1) << "the panel comes back once";
    EXPECT_TRUE(c.controller->chatPanel()->isVisible());
}

TEST(ChatControllerSteps, TheSaveDialogStartsInTheDownloadsFolderWithTheFilesName) {
    pirok::testing::TempDir home;
    fs::create_directories(home / "Downloads");
    pirok::testing::ScopedVariable user("HOME", home.path().string());
    pirok::testing::ScopedVariable config("XDG_CONFIG_HOME", (home / "config").string());
    Chat c;
    c.controller->openChat(std::nullopt, false);
    std::ofstream((c.dir / "report.md").string()) << "made";
    c.model().onSaveFile((c.dir / "report.md").string());
    auto* dialog = qobject_cast<QFileDialog*>(c.controller->chatDialog());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (home / "Downloads").string());
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(dialog->selectedFiles().front().toStdString(), (home / "Downloads" / "report.md").string());
    dialog->reject();
}

TEST(ChatControllerSteps, RevealingAFileOpensItsFolderNeverTheFileAndOnlyACheckedLinkOpens) {
    // No file manager answers on this bus: the folder is opened instead.
    pirok::testing::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pirok-test-bus");
    Chat c;
    c.controller->openChat(std::nullopt, false);
    pirok::testing::OpenedLinks opened;
    for (const char* scheme : {"file", "https", "ftp"}) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
    std::ofstream((c.dir / "project" / "run.sh").string()) << "#!/bin/sh\n";
    c.model().onRevealFile((c.dir / "project" / "run.sh").string());
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), (c.dir / "project").string());

    c.model().onOpenLink(QUrl(QStringLiteral("file:///etc/passwd")));
    c.model().onOpenLink(QUrl(QStringLiteral("ftp://example.com/x")));
    EXPECT_EQ(opened.urls.size(), 1u) << "only the link schemes that may open do";
    const QUrl link(QStringLiteral("https://example.com/a?b=1#c"));
    c.model().onOpenLink(link);
    ASSERT_EQ(opened.urls.size(), 2u);
    EXPECT_EQ(opened.urls[1], link);
    for (const char* scheme : {"file", "https", "ftp"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST(ChatControllerSteps, TheCopyForAReplacementLiesBesideTheReplacedFileAndAFailedRenameLeavesNone) {
    pirok::testing::TempDir dir;
    std::ofstream((dir / "made.txt").string()) << "new text";
    fs::create_directories(dir / "dest");
    std::ofstream((dir / "dest" / "old.txt").string()) << "old";
    ::chmod((dir / "dest" / "old.txt").c_str(), 0604);
    const auto copy = AppController::copyForReplace(dir / "made.txt", dir / "dest" / "old.txt");
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(copy->parent_path(), dir / "dest") << "renamed within one file system";
    EXPECT_EQ(copy->filename().string().front(), '.');
    EXPECT_EQ(pirok::testing::readFile(*copy), "new text");
    struct stat st {};
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    fs::remove(*copy);

    // A folder cannot be replaced by a file, not even by root: the reason, and no copy left.
    fs::create_directories(dir / "dest" / "folder" / "inner");
    EXPECT_TRUE(AppController::saveCopy(dir / "made.txt", dir / "dest" / "folder").has_value());
    EXPECT_EQ(pirok::testing::names(dir / "dest"), (std::set<std::string>{"folder", "old.txt"}));
    EXPECT_TRUE(fs::is_directory(dir / "dest" / "folder" / "inner"));
}

}  // namespace

#include "ChatPanelTest.moc"
