/*
 * Drives a ChatModel directly, without a view, and checks both what it stores and what it
 * announces. State goes in through the setters and through update() with a chat session, and comes
 * out as signals, which Signals tallies, or as calls to the on... closures, which the tests fill
 * with recorders. A tally is taken after a group of steps and starts again from nothing, so the
 * order of steps and takes decides what each expectation covers.
 */
#include "app/chatwindow/ChatModel.h"

#include "core/chat/ChatTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>
#include <vector>

namespace pirok {
namespace {

// Counts every change signal of a model by name.
struct Signals {
    // The connected lambdas hold this object's address and are never disconnected, so it must stay
    // in place while the model can still signal. Declare it after the model and do not copy it.
    explicit Signals(ChatModel& model) {
        // Makes one slot for each signal: count("edge") gives a closure that raises
        // counts["edge"], starting from zero. A signal that never came has no entry at all, so
        // comparing with an empty map proves silence.
        auto count = [this](const char* name) { return [this, name] { ++counts[name]; }; };
        QObject::connect(&model, &ChatModel::edgeChanged, count("edge"));
        QObject::connect(&model, &ChatModel::messagesChanged, count("messages"));
        QObject::connect(&model, &ChatModel::isRunningChanged, count("isRunning"));
        QObject::connect(&model, &ChatModel::failureChanged, count("failure"));
        QObject::connect(&model, &ChatModel::claudeMissingChanged, count("claudeMissing"));
        QObject::connect(&model, &ChatModel::draftChanged, count("draft"));
        QObject::connect(&model, &ChatModel::openingsChanged, count("openings"));
        QObject::connect(&model, &ChatModel::attachmentsChanged, count("attachments"));
        QObject::connect(&model, &ChatModel::folderChanged, count("folder"));
        QObject::connect(&model, &ChatModel::folderLockedChanged, count("folderLocked"));
        QObject::connect(&model, &ChatModel::modeChanged, count("mode"));
        QObject::connect(&model, &ChatModel::dropTargetedChanged, count("dropTargeted"));
        QObject::connect(&model, &ChatModel::hasChatChanged, count("hasChat"));
        QObject::connect(&model, &ChatModel::historyChanged, count("history"));
        QObject::connect(&model, &ChatModel::filesChanged, count("files"));
        QObject::connect(&model, &ChatModel::stoppingChanged, count("stopping"));
        QObject::connect(&model, &ChatModel::historyNoteChanged, count("historyNote"));
        // The general signal comes once for each call that changed something, not once for each
        // field, which is why "any" can be lower than the sum of the others.
        QObject::connect(&model, &ChatModel::changed, count("any"));
    }
    // Returns the tally and leaves an empty one, so the next check sees just what happened since.
    std::map<std::string, int> take() { return std::exchange(counts, {}); }
    std::map<std::string, int> counts;
};

using Counts = std::map<std::string, int>;

TEST(ChatModelTest, StartsEmptyWithNothingSet) {
    ChatModel model;
    EXPECT_EQ(model.edge(), BarEdge::right);
    EXPECT_TRUE(model.messages().empty());
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.failure());
    EXPECT_EQ(model.draft(), "");
    EXPECT_EQ(model.openings(), 0);
    EXPECT_EQ(model.mode(), PermissionMode::auto_);
    EXPECT_FALSE(model.folder());
    EXPECT_FALSE(model.hasChat());
    // The closures are tested for being set, not called. One that had a default would make the
    // whole expression true.
    EXPECT_FALSE(model.onSend || model.onAnswer || model.onStop || model.onAttachmentsChange || model.onFolder ||
                 model.onMode || model.onRetry || model.onNew || model.onOpen || model.onPin || model.onRemove ||
                 model.onClearHistory || model.onSaveFile || model.onRevealFile || model.onCopy || model.onOpenLink);
    // Before the closures are set: nothing is sent, a retry is not offered, attachments still change.
    EXPECT_FALSE(model.submit("hello"));
    EXPECT_FALSE(model.canRetry());
    model.add({ChatFolder::Item("/a.pdf", false)});
    EXPECT_EQ(model.attachments().size(), 1u);
}

TEST(ChatModelTest, SignalsOnlyRealChangesAndOpeningsAlways) {
    ChatModel model;
    Signals signals(model);
    // From here to the first take, the calls set what the model already has or change nothing,
    // such as adding an empty list or removing an item it does not hold.
    model.setEdge(BarEdge::right);
    model.setMode(PermissionMode::auto_);
    model.setFolder(std::nullopt, false);
    model.setHistory({});
    model.setFiles({});
    model.setHasChat(false);
    model.setDropTargeted(false);
    model.setClaudeMissing(false);
    model.update(nullptr);
    model.add({});
    model.remove(ChatFolder::Item("/x", false));
    EXPECT_TRUE(model.takeAttachments().empty());
    EXPECT_EQ(signals.take(), Counts{});

    model.setEdge(BarEdge::left);
    // Changes two fields in one call: folder and folderLocked signal once each, but together they
    // add one to "any". With the edge before it that makes 2.
    model.setFolder("/p", true);
    EXPECT_EQ(signals.take(), (Counts{{"edge", 1}, {"folder", 1}, {"folderLocked", 1}, {"any", 2}}));
    // Openings count events rather than hold a state, so two raises in a row give two signals and
    // no repeat is swallowed.
    model.raiseOpenings();
    model.raiseOpenings();
    EXPECT_EQ(signals.take(), (Counts{{"openings", 2}, {"any", 2}}));
    EXPECT_EQ(model.openings(), 2);

    ChatSession session = chattest::running(10);
    // One update brings in messages and the running state under a single general signal. The same
    // session given again is compared and stays silent.
    model.update(&session);
    EXPECT_EQ(signals.take(), (Counts{{"messages", 1}, {"isRunning", 1}, {"any", 1}}));
    model.update(&session);
    EXPECT_EQ(signals.take(), Counts{});
    // Asked to stop, the turn is stopping until its process has ended.
    ASSERT_TRUE(session.requestStop(Date(11)));
    // Only "stopping" changes at this point. A missing "isRunning" count shows that the turn still
    // counts as running until it has ended.
    model.update(&session);
    EXPECT_TRUE(model.stopping());
    EXPECT_EQ(signals.take(), (Counts{{"stopping", 1}, {"any", 1}}));
    session.ended(130, "", Date(12));
    model.update(&session);
    EXPECT_FALSE(model.stopping());
    // Looks at one entry; whatever else the end of the turn signalled is dropped with the taken
    // tally.
    EXPECT_EQ(signals.take()["stopping"], 1);
    model.update(nullptr);
    EXPECT_FALSE(model.stopping());

    model.setHistoryNote("Reading");
    model.setHistoryNote("Reading");
    EXPECT_EQ(model.historyNote(), "Reading");
    EXPECT_EQ(signals.take()["historyNote"], 1);
}

TEST(ChatModelTest, AddAndRemoveTellTheControllerOnceAboutRealChanges) {
    ChatModel model;
    int told = 0;
    model.onAttachmentsChange = [&] { ++told; };
    const ChatFolder::Item pdf("/a.pdf", false), dir("/a", true);
    // The same file twice in one call is kept once, and the closure runs once for the call rather
    // than once for each item: three items in, two kept, told 1.
    model.add({pdf, pdf, dir});
    EXPECT_EQ(told, 1);
    EXPECT_EQ(model.attachments(), (std::vector<ChatFolder::Item>{pdf, dir}));
    // A file already attached, an empty list and the removal of an unknown item change nothing, so
    // the count stays at 1.
    model.add({pdf});
    model.add({});
    model.remove(ChatFolder::Item("/b", false));
    EXPECT_EQ(told, 1);
    model.remove(pdf);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(model.takeAttachments(), (std::vector<ChatFolder::Item>{dir}));
    EXPECT_EQ(told, 2);  // taking is the controller's own doing
}

TEST(ChatModelTest, SubmitEmptiesTheDraftBeforeSending) {
    ChatModel model;
    std::vector<std::string> sent;
    // A value the draft never has, so a closure that did not run cannot be mistaken for an emptied
    // draft.
    std::string draftWhenSent = "unset";
    // Reads the draft from inside the call, the one moment that shows whether it was emptied
    // before sending or after.
    model.onSend = [&](const std::string& text) {
        sent.push_back(text);
        draftWhenSent = model.draft();
    };
    Signals signals(model);
    model.setDraft("  look at this \n");
    // Throws away the signal of setting the draft, so the tally below holds just the one from
    // emptying it.
    signals.take();
    EXPECT_TRUE(model.submit(model.draft()));
    EXPECT_EQ(sent, std::vector<std::string>{"look at this"});
    EXPECT_EQ(draftWhenSent, "");
    EXPECT_EQ(signals.take(), (Counts{{"draft", 1}, {"any", 1}}));

    // Nothing is left after trimming, so it is refused, and a refused draft stays as typed, spaces
    // included.
    model.setDraft(" \n ");
    EXPECT_FALSE(model.submit(model.draft()));
    EXPECT_EQ(model.draft(), " \n ");
    model.setClaudeMissing(true);
    EXPECT_FALSE(model.submit("hi"));
    model.setClaudeMissing(false);
    // A running turn refuses a new message, as a missing claude does above. The single entry in
    // sent confirms that none of the refused texts got through.
    ChatSession session = chattest::running(10);
    model.update(&session);
    EXPECT_FALSE(model.submit("hi"));
    EXPECT_EQ(sent.size(), 1u);
}

TEST(ChatModelTest, OpensLinksOfTheAllowedSchemesThroughTheOpener) {
    ChatModel model;
    std::vector<std::string> opened;
    model.onOpenLink = [&](const QUrl& link) { opened.push_back(link.toString().toStdString()); };
    EXPECT_TRUE(model.openLink(QUrl("HTTP://example.com/a")));
    EXPECT_TRUE(model.openLink(QUrl("mailto:me@example.com")));
    EXPECT_FALSE(model.openLink(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(model.openLink(QUrl("ftp://example.com")));
    EXPECT_FALSE(model.openLink(QUrl("javascript:alert(1)")));
    // Has no scheme, so it is refused like the empty link after it; no web scheme is assumed.
    EXPECT_FALSE(model.openLink(QUrl("example.com/page")));
    EXPECT_FALSE(model.openLink(QUrl()));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.com/a", "mailto:me@example.com"}));
    model.onRetry = [](const ChatSession::NotDone&) {};
    EXPECT_TRUE(model.canRetry());
    // A retry needs both the closure and a fitting mode: it is offered in the starting mode auto_
    // and withdrawn in ask, though the closure is still set.
    model.setMode(PermissionMode::ask);
    EXPECT_FALSE(model.canRetry());
}

}  // namespace
}  // namespace pirok
