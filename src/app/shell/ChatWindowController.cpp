/*
 * Runs the chat window as a small state machine over two remembered choices: the id of the chat on
 * show, and the folder and mode picked for a chat not yet created. User actions arrive as
 * callbacks installed on the chat model and panel. They change the store or these choices, and the
 * store's state is then copied back into the model, so the view is fed from the model alone. The
 * store and the bar's panel are set after construction, so the methods here check for them before
 * use. File dialogs temporarily replace the panel without ending the open state, and saving a file
 * goes through a temporary copy when something has to be replaced.
 */
#include "app/shell/ChatWindowController.h"

#include "app/chat/ChatStore.h"
#include "app/base/L10n.h"
#include "app/platform/SystemLog.h"
#include "app/platform/Trash.h"
#include "app/widgets/Animator.h"
#include "app/bar/BarController.h"
#include "app/bar/BarPanel.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/widgets/QtText.h"
#include "app/widgets/QuitShortcut.h"
#include "core/chatwindow/ChatWiring.h"
#include "app/shell/Defaults.h"
#include "core/shell/LaunchSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPropertyAnimation>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pirok {

namespace {

// Shows a file in the desktop's file manager: selected in its folder when the file manager
// answers org.freedesktop.FileManager1, else the folder that holds it is opened (never the file
// itself, which would run or open it).
std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// Keeps `bar` and `scheduler` by reference and `defaults` as a plain pointer, so all three must
// outlive this object. The store and the bar's panel are still null at this point, and no chat
// panel is built until the first opening.
ChatWindowController::ChatWindowController(BarController& bar, Defaults* defaults,
                                           std::optional<std::filesystem::path> home, Environment environment,
                                           std::function<Date()> now, Scheduler& scheduler, std::function<void()> quit,
                                           QObject* parent)
    : QObject(parent),
      bar_(bar),
      defaults_(defaults),
      home_(std::move(home)),
      environment_(std::move(environment)),
      now_(std::move(now)),
      scheduler_(scheduler),
      quit_(std::move(quit)) {
    connect(&chatModel_, &ChatModel::attachmentsChanged, this, &ChatWindowController::attachmentsChanged);
}

// Defined here because the header only forward-declares ChatPanel, and the unique_ptr needs the
// complete type to delete it.
ChatWindowController::~ChatWindowController() = default;

// Writes the whole copy under a temporary name and leaves the rename to the caller, so the
// destination keeps its old content until the new bytes are complete. Each failure after the copy
// was created closes what is open and removes it before the error text is returned.
std::expected<std::filesystem::path, std::string> ChatWindowController::copyForReplace(
    const std::filesystem::path& source, const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    // The copy sits in the destination's own folder because rename() cannot cross file systems. A
    // bare name such as "notes.txt" has an empty parent path, so "." stands for the current
    // folder.
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    // For "report.pdf" this gives ".report.pdf.<uuid>.part": the leading dot hides it in listings,
    // and the random part keeps two saves to the same destination apart.
    const std::string hidden = "." + destination.filename().string() + "." +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".part";
    const fs::path copy = folder / hidden;
    // The copy takes the replaced file's mode; made exclusively, so nothing of another's is reused.
    struct stat old {};
    // The mask keeps the permission bits and drops the file type: a regular file's 0100755 becomes
    // 0755. If the destination cannot be examined, 0644 is used.
    const mode_t mode = ::stat(destination.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // Opened as 0600 so that other users cannot read a half-written copy. The final mode is set
    // only once all the bytes are in.
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return std::unexpected(errnoText(errno));
    // Takes the error number by value, because close() and remove() may overwrite errno before the
    // message is made. It closes `out` itself, so it must not be used once `out` has been closed.
    const auto fail = [&](int error) -> std::unexpected<std::string> {
        ::close(out);
        std::error_code ignored;
        fs::remove(copy, ignored);
        return std::unexpected(errnoText(error));
    };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno);
    char buffer[65536];
    // Copies up to 64 KiB a round until read() returns 0 at the end of the file. A call
    // interrupted by a signal (EINTR) is repeated and not taken as a failure.
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(in);
            return fail(error);
        }
        // write() may accept fewer bytes than asked. If 65536 were read and 40000 written, the
        // next round starts at offset 40000 with the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(in);
                return fail(error);
            }
            done += w;
        }
    }
    ::close(in);
    // fchmod sets the mode exactly, whereas a mode given to open() is cut by the umask. fsync
    // comes before the caller's rename, so the new name is not given to data that has yet to reach
    // the disk.
    if (::fchmod(out, mode) != 0 || ::fsync(out) != 0) return fail(errno);
    // close() can still report a delayed write error, so its result counts. The descriptor must
    // not be closed a second time, which is why this branch cleans up by itself and does not call
    // `fail`.
    if (::close(out) != 0) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(copy, ignored);
        return std::unexpected(errnoText(error));
    }
    return copy;
}

// Takes one of two routes: an existing destination is replaced through copyForReplace and a
// rename, a new one is written directly. An empty result means success.
std::optional<std::string> ChatWindowController::saveCopy(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(destination, error)) {
        const auto copy = copyForReplace(source, destination);
        if (!copy) return copy.error();
        // The rename swaps the name in one step, so a reader finds either the old file or the new
        // one. If it fails, the temporary copy is removed and the destination stays as it was;
        // errno is kept first because the removal may change it.
        if (::rename(copy->c_str(), destination.c_str()) != 0) {
            const int e = errno;
            fs::remove(*copy, error);
            return errnoText(e);
        }
        return std::nullopt;
    }
    // Without copy options this refuses to overwrite, so a file that appeared since the check
    // above is reported as an error and not replaced.
    fs::copy_file(source, destination, error);
    if (error) return error.message();
    return std::nullopt;
}

// The stored text goes in unparsed, or as none without defaults, together with this run's own
// choice. LaunchSettings decides between them, so the rule is not repeated here.
PermissionMode ChatWindowController::defaultMode() const {
    return LaunchSettings::defaultMode(environment_, defaults_ != nullptr,
                                       defaults_ ? defaults_->string(LaunchSettings::permissionModeKey) : std::nullopt,
                                       modeUnstored_);
}

void ChatWindowController::toggleChat() {
    if (isChatOpen_) {
        hideChat();
    } else {
        openChat(std::nullopt, false);
    }
}

// Only fills the model: a closed panel stays closed, and the items wait there for the next
// message.
void ChatWindowController::attach(const std::vector<ChatFolder::Item>& items) { chatModel_.add(items); }

// Does nothing when already closed, so chatToggled(false) is emitted once for each closing. The
// panel object, the current chat and the composed attachments are kept for the next opening.
void ChatWindowController::hideChat() {
    if (!isChatOpen_) return;
    isChatOpen_ = false;
    if (chatPanel_) chatPanel_->hide();
    Q_EMIT chatToggled(false);
}

// Picks the chat first, then closes the bar, fills the model and only then presents the panel, so
// that the first frame already shows the right chat. While a chat is open, a call without an id
// changes nothing, even with `fresh`.
void ChatWindowController::openChat(const std::optional<std::string>& chat, bool fresh) {
    if (!panel_) return;
    if (isChatOpen_) {
        if (chat) showChat(chat);
        return;
    }
    // Expired chats go before one is chosen, so that the choice below is made from what remains.
    if (chats_) chats_->discardExpired();
    // An id the store cannot open is treated as if none had been given: `fresh` then leads to a
    // new chat, otherwise openingChat() chooses.
    if (chat && chats_ && chats_->open(*chat)) {
        currentChat_ = chat;
    } else {
        currentChat_ = fresh ? std::nullopt : openingChat();
    }
    // The bar closes and stays closed on hover while the chat is open.
    bar_.hover().force(false);
    bar_.hover().want(false);
    if (bar_.state().isOpen()) bar_.closeBar();
    if (!chatPanel_) makeChatPanel();
    // Must be set before syncChat(), which passes it to the rule that marks the current chat as
    // seen.
    isChatOpen_ = true;
    chatModel_.setEdge(panel_->edge());
    syncChat();
    refreshFolder();
    if (chats_) {
        QPointer<ChatWindowController> self(this);
        // The answer may come after this controller is gone, hence the weak pointer. An override
        // that cannot be used is passed on only when nothing was found.
        chats_->locateClaude([self](bool found) {
            if (!self) return;
            self->chatModel_.setClaudeMissing(!found,
                                              found ? std::nullopt : self->chats_->locator().unusableOverride());
        });
    }
    chatModel_.raiseOpenings();
    const bool fade = chatPanel_->isTranslucent() && Animator::shared().isEnabled();
    // Opacity is set before the panel is presented, otherwise a fading panel would flash at full
    // strength first. Without a fade it is set back to 1.0, which also undoes a value left by an
    // earlier animation.
    chatPanel_->setWindowOpacity(fade ? 0.0 : 1.0);
    chatPanel_->present(panel_->frame(), panel_->edge());
    if (fade) {
        auto* animation = new QPropertyAnimation(chatPanel_.get(), "windowOpacity", chatPanel_.get());
        animation->setDuration(140);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    Q_EMIT chatToggled(true);
}

// Gathers the chats that have a signal at this moment, with their running state and start, and
// lets ChatWiring choose between them and the chat shown last. None means a new chat.
std::optional<std::string> ChatWindowController::openingChat() const {
    if (!chats_) return std::nullopt;
    const Date at = now_();
    std::vector<ChatWiring::Showing> showing;
    for (const auto& [id, session] : chats_->provider().chats()) {
        if (session.signal(at)) showing.push_back({id, session.isRunning(), session.since()});
    }
    return ChatWiring::openingChat(currentChat_, showing);
}

// Switches an open panel to another chat, or to a new one when given none. If the store cannot
// open the id, everything stays as it was, including a folder already chosen for a new chat.
void ChatWindowController::showChat(const std::optional<std::string>& chat) {
    if (chat && (!chats_ || !chats_->open(*chat))) return;
    currentChat_ = chat;
    chosenFolder_.reset();
    syncChat();
    refreshFolder();
    chatModel_.raiseOpenings();
}

// Builds the panel once, at the first opening, and connects its callbacks and the model's. Until
// then the model has no handlers from here, so attachments added earlier are picked up by the
// refreshFolder() that openChat runs.
ChatPanel* ChatWindowController::makeChatPanel() {
    auto* view = new ChatView(chatModel_);
    chatPanel_ = std::make_unique<ChatPanel>(view);
    addQuitShortcut(*chatPanel_, quit_);
    QPointer<ChatWindowController> self(this);
    // Hiding the panel for a file dialog can itself lead to a close request. Ignoring it while
    // `choosingInPanel_` is set keeps the chat open, so handBack() can show it again.
    chatPanel_->onClose = [self] {
        if (self && !self->choosingInPanel_) self->hideChat();
    };
    // Files are added before the chat opens, so a new chat's folder can already be derived from
    // them. On an open chat they simply join the message being composed.
    chatPanel_->onFiles = [self](const std::vector<ChatFolder::Item>& items) {
        if (!self || items.empty()) return;
        self->chatModel_.add(items);
        if (!self->isChatOpen_) self->openChat(std::nullopt, true);
    };
    chatPanel_->onTarget = [self](bool targeted) {
        if (self) self->chatModel_.setDropTargeted(targeted);
    };
    ChatModel& m = chatModel_;
    m.onAttachmentsChange = [self] {
        if (self) self->refreshFolder();
    };
    m.onFolder = [self] {
        if (self) self->folderTapped();
    };
    m.onSend = [self](const std::string& text) {
        if (self) self->send(text, true);
    };
    // The store is changed first and copied back at once, so the view does not go on showing the
    // answered request until some later refresh. Stopping and pinning follow the same pattern.
    m.onAnswer = [self](const std::string& request, Action::Decision decision) {
        if (!self || !self->chats_) return;
        self->chats_->perform(Action{Action::Answer{request, decision}});
        self->syncChat();
    };
    m.onStop = [self] {
        if (!self || !self->chats_ || !self->currentChat_) return;
        self->chats_->perform(Action{Action::Stop{*self->currentChat_}});
        self->syncChat();
    };
    m.onCopy = [](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qString(text));
    };
    m.onOpenLink = [](const QUrl& link) {
        // Only the very link that was checked opens.
        if (ChatModel::opensLink(link)) QDesktopServices::openUrl(link);
    };
    m.onMode = [self] {
        if (self) self->showModes();
    };
    m.onRetry = [self](const ChatSession::NotDone& refused) {
        if (self) self->retryAsking(refused);
    };
    // Forgets the chat and the chosen folder but not the chosen mode, which still applies to the
    // new chat. Nothing is created in the store until the first message is sent.
    m.onNew = [self] {
        if (!self) return;
        self->currentChat_.reset();
        self->chosenFolder_.reset();
        self->syncChat();
        self->refreshFolder();
        self->chatModel_.raiseOpenings();
    };
    m.onOpen = [self](const std::string& chat) {
        if (self) self->showChat(chat);
    };
    m.onPin = [self](const std::string& chat, bool pinned) {
        if (!self || !self->chats_) return;
        self->chats_->setPinned(chat, pinned);
        self->syncChat();
    };
    // The chat removed may or may not be the one on show, so the current id is checked against the
    // store afterwards. Clearing the history needs the same check.
    m.onRemove = [self](const std::string& chat) {
        if (!self || !self->chats_) return;
        self->chats_->remove(chat);
        self->forgetCurrentIfGone();
    };
    m.onClearHistory = [self] {
        if (!self || !self->chats_) return;
        self->chats_->clearHistory();
        self->forgetCurrentIfGone();
    };
    m.onSaveFile = [self](const std::string& path) {
        if (self) self->saveFile(path);
    };
    m.onRevealFile = [](const std::string& path) {
        desktop::revealInFileViewer(path, std::filesystem::path(path).parent_path());
    };
    return chatPanel_.get();
}

// Looks the session up by id at each call, so a chat that has left the store gives null and not a
// stale pointer. A non-null result also proves that `chats_` and `currentChat_` are set, which
// callers rely on when they use both unchecked.
const ChatSession* ChatWindowController::currentSession() const {
    if (!chats_ || !currentChat_) return nullptr;
    return const_cast<ChatStore&>(*chats_).provider().find(*currentChat_);
}

// Safe to call at any time, also with no store or no chat: the model then gets an empty session,
// history and file list. Callers run it after each change to the store, so it has to stay cheap
// when little has changed.
void ChatWindowController::syncChat() {
    const ChatSession* session = currentSession();
    chatModel_.update(session);
    chatModel_.setHasChat(session != nullptr);
    if (ChatWiring::marksSeen(isChatOpen_, session)) chats_->markSeen(*currentChat_);
    if (chats_) {
        // The rows are the store's, kept in order as chats change: an unchanged history is not
        // looked at, a changed one is shared with the model, not copied.
        HandedHistory handed{chats_->historyRows().generation(), chats_->historyLeftOut(currentChat_)};
        // `handedHistory_` starts empty, so the first pass always hands the rows over. Later the
        // rows are rebuilt only if the generation moved or the rows left out differ, as when
        // another chat becomes current.
        if (handed != handedHistory_) {
            chatModel_.setHistory(ChatWiring::historyItems(chats_->historyRows(), handed.leftOut,
                                                           L10n::text("chat.folder.workspace").toStdString()));
            handedHistory_ = std::move(handed);
        }
    } else {
        chatModel_.setHistory({});
    }
    // One note at most is shown, in this order: index still loading, index of another version,
    // damaged index. An empty text clears a note from an earlier pass.
    std::string note;
    if (chats_ && !chats_->indexLoaded()) {
        note = L10n::text("chat.history.reading").toStdString();
    } else if (chats_ && chats_->indexError() && chats_->indexError()->isOtherVersion() && chats_->root()) {
        // Nothing of this run is written over another version's index: the history says so.
        note = L10n::text("chat.history.otherVersion", {{"file", (*chats_->root() / ChatStore::indexName).string()}})
                   .toStdString();
    } else if (chats_ && chats_->damagedIndex()) {
        note = L10n::text("chat.history.damaged", {{"file", chats_->damagedIndex()->string()}}).toStdString();
    }
    chatModel_.setHistoryNote(std::move(note));
    std::vector<std::string> files;
    if (session) {
        // Asks for at most 8 files of the current chat; without a session the list is emptied.
        for (const auto& path : chats_->workspaceFiles(*currentChat_, 8)) files.push_back(path.string());
    }
    chatModel_.setFiles(std::move(files));
    refreshMode();
}

std::string ChatWindowController::homeText() const { return home_ ? home_->string() : std::string(); }

// An existing chat shows its own folder, or none for a workspace chat. For a new chat the folder
// is worked out again from the explicit choice, the attachments and the home folder, so this must
// run whenever one of them changes.
void ChatWindowController::refreshFolder() {
    if (const ChatSession* session = currentSession()) {
        chatModel_.setFolder(session->isWorkspace ? std::nullopt : std::optional<std::string>(session->folder), true);
        return;
    }
    chatModel_.setFolder(ChatWiring::newChatFolder(chosenFolder_, chatModel_.attachments(), homeText()), false);
}

// For a new chat, a mode picked for it comes before the default. With acceptEdits picked and ask
// as the default, acceptEdits is shown.
void ChatWindowController::refreshMode() {
    if (const ChatSession* session = currentSession()) {
        chatModel_.setMode(session->mode);
    } else {
        chatModel_.setMode(chosenMode_.value_or(defaultMode()));
    }
}

// Sends to the current chat, or first creates one from the folder and mode chosen so far. Those
// choices are cleared afterwards, so they do not carry over to the next new chat.
void ChatWindowController::send(const std::string& text, bool attaching) {
    if (!chats_) return;
    std::string chat;
    if (currentChat_) {
        chat = *currentChat_;
    } else {
        // The folder is derived from the attachments, so this has to come before takeAttachments()
        // below.
        chat = chats_->newChat(ChatWiring::newChatFolder(chosenFolder_, chatModel_.attachments(), homeText()),
                               chosenMode_);
    }
    currentChat_ = chat;
    chosenMode_.reset();
    const ChatSession* session = chats_->provider().find(chat);
    const std::optional<std::string> folder = session ? std::optional<std::string>(session->folder) : std::nullopt;
    std::vector<std::string> attachments;
    // Paths are built against the folder the chat really has, which is why the session is looked
    // up after creation. With `attaching` false the attachments stay with the message being
    // composed.
    if (attaching) attachments = ChatWiring::attachmentPaths(chatModel_.takeAttachments(), folder);
    chosenFolder_.reset();
    chats_->perform(Action{Action::Send{chat, text, attachments}});
    syncChat();
    refreshFolder();
}

// Repeats a refused command as a new message, with the chat switched to asking first so that the
// new turn runs under that mode. Nothing happens while a turn is running. keepDefaultMode is not
// called, so new chats keep their usual mode.
void ChatWindowController::retryAsking(const ChatSession::NotDone& refused) {
    const ChatSession* session = currentSession();
    if (!session || session->isRunning()) return;
    chats_->setMode(*currentChat_, PermissionMode::ask);
    refreshMode();
    send(L10n::text("chat.notDone.prompt", {{"command", ChatWiring::retryCommand(refused)}}).toStdString(), false);
}

// If the current chat has left the store, the panel falls back to a new chat. The sync runs in
// either case, because the history has changed even when the current chat survived.
void ChatWindowController::forgetCurrentIfGone() {
    if (currentChat_ && !currentSession()) {
        currentChat_.reset();
        refreshFolder();
    }
    syncChat();
}

// Notes the front window before hiding the panel, since hiding can move the focus. The panel is
// hidden directly and not through hideChat(), so `isChatOpen_` stays true and no chatToggled is
// emitted. Each call needs a matching handBack().
void ChatWindowController::handOff() {
    handOffFrom_ = FocusHandOff::frontmost();
    choosingInPanel_ = true;
    if (chatPanel_) chatPanel_->hide();
}

// Two events compete to bring the panel back: the application losing its active state, and a
// one-second timer. Both call the same `step`, and whichever is first wins.
void ChatWindowController::handBack() {
    choosingInPanel_ = false;
    const auto previous = handOffFrom_;
    handOffFrom_.reset();
    auto done = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<ChatWindowController> self(this);
    // The shared flag makes the second caller return at once, and the listener is disconnected on
    // the first. A chat closed while the dialog was up stays closed, because `isChatOpen_` is
    // checked again here.
    const auto step = [self, done, connection] {
        if (*done) return;
        *done = true;
        QObject::disconnect(*connection);
        if (!self || !self->isChatOpen_ || !self->panel_ || !self->chatPanel_) return;
        self->chatPanel_->present(self->panel_->frame(), self->panel_->edge());
        Q_EMIT self->chatShownAgain();
    };
    // If the application is already inactive, no state change may follow, so the panel returns at
    // once.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
        step();
        return;
    }
    *connection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [step](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) step();
    });
    // A window of this application is not activated: the focus would then stay here, and the timer
    // would have to bring the panel back.
    if (previous && !FocusHandOff::isOurs(*previous)) FocusHandOff::activate(previous->window);
    // The fallback holds the controller weakly and runs once at most: it is left to run.
    scheduler_.after(1.0, step).release();
}

// For an existing chat the folder is fixed, so a tap only reveals it. For a new chat a directory
// dialog opens, starting at the earlier choice or at the folder derived from the attachments.
void ChatWindowController::folderTapped() {
    if (const ChatSession* session = currentSession()) {
        desktop::revealInFileViewer(session->folder);
        return;
    }
    const auto start = chosenFolder_ ? chosenFolder_ : ChatFolder::folder(chatModel_.attachments(), homeText());
    auto* dialog = new QFileDialog(nullptr, QString(), start ? qString(*start) : QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    handOff();
    QPointer<ChatWindowController> self(this);
    QPointer<QFileDialog> guard(dialog);
    // Runs for cancelling too: the earlier choice then stays, and handBack() must still be called
    // or the panel would remain hidden and go on ignoring close requests.
    connect(dialog, &QFileDialog::finished, this, [self, guard](int result) {
        if (!self) return;
        if (guard && result == QDialog::Accepted && !guard->selectedFiles().isEmpty()) {
            self->chosenFolder_ = guard->selectedFiles().front().toStdString();
        }
        self->refreshFolder();
        self->handBack();
    });
    dialog->open();
    lastDialog_ = dialog;
}

// Proposes the file's own name in the downloads folder. The source path is copied into the
// handler, since the dialog finishes long after this call has returned.
void ChatWindowController::saveFile(const std::string& path) {
    const std::filesystem::path source(path);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    auto* dialog = new QFileDialog(nullptr, QString(),
                                   downloads + QLatin1Char('/') + qString(source.filename().string()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(qString(source.filename().string()));
    handOff();
    QPointer<ChatWindowController> self(this);
    QPointer<QFileDialog> guard(dialog);
    connect(dialog, &QFileDialog::finished, this, [self, guard, source](int result) {
        if (!self) return;
        if (guard && result == QDialog::Accepted && !guard->selectedFiles().isEmpty()) {
            const std::filesystem::path destination(guard->selectedFiles().front().toStdString());
            // A failure is written to the log only, and the panel comes back just as after a
            // success.
            if (const auto problem = saveCopy(source, destination))
                systemLog("Pirok: file not saved (" + *problem + ")");
        }
        self->handBack();
    });
    dialog->open();
    lastDialog_ = dialog;
}

// Builds the menu afresh each time, so the check mark follows the mode the model holds now. Each
// entry carries its mode as raw text and is parsed back when triggered; text that gives no mode is
// ignored.
void ChatWindowController::showModes() {
    // A pop-up of the panel's, so that it takes the panel's palette.
    auto* menu = new QMenu(chatPanel_.get());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    QPointer<ChatWindowController> self(this);
    for (const PermissionMode mode : {PermissionMode::ask, PermissionMode::auto_, PermissionMode::acceptEdits}) {
        const std::string key = mode == PermissionMode::ask     ? "chat.mode.ask"
                                : mode == PermissionMode::auto_ ? "chat.mode.auto"
                                                                : "chat.mode.acceptEdits";
        QAction* action = menu->addAction(L10n::text(key));
        action->setToolTip(L10n::text(key + ".detail"));
        action->setCheckable(true);
        action->setChecked(mode == chatModel_.mode());
        action->setData(QString::fromUtf8(rawValue(mode).data()));
        connect(action, &QAction::triggered, this, [self, action] {
            if (!self) return;
            if (const auto chosen = fromRaw<PermissionMode>(action->data().toString().toStdString()))
                self->choose(*chosen);
        });
    }
    modeMenu_ = menu;
    menu->popup(QCursor::pos());
}

// With no chat yet, the mode waits in `chosenMode_` until send() creates one. It becomes the
// default in both cases, and the refresh comes last so that it reads the new values.
void ChatWindowController::choose(PermissionMode mode) {
    if (const ChatSession* session = currentSession(); session && chats_) {
        chats_->setMode(*currentChat_, mode);
    } else {
        chosenMode_ = mode;
    }
    keepDefaultMode(mode);
    refreshMode();
}

// Takes the chat by id, so it also works for one that is not on show; the model's mode is
// refreshed only when the ids match.
void ChatWindowController::choosePermissionMode(const std::string& chat, PermissionMode mode) {
    if (chats_) chats_->setMode(chat, mode);
    keepDefaultMode(mode);
    if (currentChat_ == chat) refreshMode();
}

// The stored branch uses `defaults_` unchecked, so storesMode must answer false when told there
// are none. In the other branch the choice lives in `modeUnstored_`, where defaultMode() picks it
// up, and ends with this object.
void ChatWindowController::keepDefaultMode(PermissionMode mode) {
    if (ChatWiring::storesMode(LaunchSettings::isolated(environment_), defaults_ != nullptr)) {
        defaults_->set(LaunchSettings::permissionModeKey, std::string(rawValue(mode)));
    } else {
        modeUnstored_ = mode;
    }
}

}  // namespace pirok
