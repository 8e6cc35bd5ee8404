#pragma once
// The chat controller of the application: the live state of every chat open in this run (kept
// in its ChatsProvider, which also makes active chats rows of the bar), the chat index
// "chats.json" under the data root, the running `claude` process of every turn with its
// stream reader, the permission tokens of running turns and the permission requests held for
// them, and the workspaces under the workspace base.
//
// Everything runs on the main thread but the reading and writing of the index's file (on a thread
// of the file's own, see ChatIndexFile); the locator's answers, the runners' output and exits,
// the listener's deliveries and abandonments and the index once read arrive there. The store holds no lock: it reads
// the listener's status under the listener's own lock and answers held requests through it.
//
// A turn's permission settings carry its token, so they never reach a command line or a log:
// they are written to a file only this user can read, in a folder only this user can enter,
// named to `claude` by its path and removed when the turn ends.
#include "app/chat/ClaudeLocator.h"
#include "app/chat/ClaudeRunner.h"
#include "app/endpoint/PermissionDesk.h"
#include "core/base/Date.h"
#include "core/base/Environment.h"
#include "core/base/Scheduler.h"
#include "core/chat/ChatHistory.h"
#include "core/chat/ChatIndex.h"
#include "core/chat/ChatIndexEntries.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatStream.h"
#include "core/chat/ChatsProvider.h"
#include "core/chat/ClaudeInvocation.h"
#include "core/endpoint/PermissionHook.h"
#include "core/model/Action.h"
#include "core/model/Platform.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class ChatIndexFile;

class ChatStore : public QObject {
public:
    // Sends a signal to a process; by default the system's kill.
    using SendSignal = std::function<void(std::int32_t pid, int signal)>;
    // Disposes of the folder of a removed workspace chat; the reason when it could not.
    using Trash = std::function<std::expected<void, std::string>(const std::filesystem::path& folder)>;

    struct Options {
        std::optional<std::filesystem::path> root;    // the data root; none: nothing is read or written
        Platform platform;                            // orphan detection and the start time of a run
        std::unique_ptr<ClaudeLocator> locator;       // finds claude and the login shell's PATH
        std::function<Date()> now;                    // every time stamp the store makes
        SendSignal signal;                            // none: kill(2)
        Environment environment;                      // the application's, the base of every run's
        std::function<PermissionMode()> defaultMode;  // the mode of a chat that has none of its own
        Trash trash;                                  // none: trash(environment)
        std::function<void()> onChange;               // after changes the bar or the chat must show
        Scheduler* scheduler = nullptr;               // delayed work; none: the event loop's
    };

    static constexpr std::string_view indexName = "chats.json";

    // Creates the store and starts reading its index.
    explicit ChatStore(Options options, QObject* parent = nullptr);
    ~ChatStore() override;

    // Where the workspaces live: the data root; without one, "pirok-chats" in XDG_RUNTIME_DIR,
    // else "/tmp/pirok-chats-<uid>", a folder used only once it is known to be ours.
    const std::filesystem::path& workspaceBase() const { return workspaceBase_; }
    // Where the turns' settings files are made: "pirok-turns" in XDG_RUNTIME_DIR, else "turns"
    // under the workspace base.
    const std::filesystem::path& settingsFolder() const { return settingsFolder_; }
    // The workspace base without a data root, for an environment.
    static std::filesystem::path temporaryBase(const Environment& environment);

    ChatsProvider& provider() { return *provider_; }
    const std::shared_ptr<ChatsProvider>& sharedProvider() const { return provider_; }
    ClaudeLocator& locator() { return *locator_; }
    const std::optional<std::filesystem::path>& root() const { return root_; }
    // The index as it is now (a copy of every entry: for tests and reports).
    ChatIndex index() const;
    // The entries, shared, in the file's order (a copy of their list costs a pointer per chunk).
    const ChatIndexEntries& entries() const { return entries_; }
    // Set when chats.json could not be read or decoded at load and stays where it was: the file
    // is then never written. A damaged file moved aside sets none (see damagedIndex).
    const std::optional<ChatIndex::DecodeError>& indexError() const { return indexError_; }
    // Where the bytes of a damaged chats.json found at this start are: moved aside (a new index
    // is then saved in its place), or left in place when they could not be moved (nothing is then
    // written). None when the index was read, or was absent, or is another version's.
    const std::optional<std::filesystem::path>& damagedIndex() const { return damagedIndex_; }
    // The index is read on a thread of its own; until it is here the store holds only the chats
    // made since the start, and writes nothing. When it arrives by itself, a change is told.
    bool indexLoaded() const { return !loading_; }
    // Waits for the index to be read and takes it in (told to nobody).
    void awaitIndex();
    // Waits until every save asked for so far is on the disk. Saves are written in order on
    // the index's thread, the newest pending one in place of older ones.
    void flush();

    // The local hook listener, once it has started; held weakly.
    void setPermissions(PermissionDesk* desk) { permissions_ = desk; }
    PermissionDesk* permissions() const { return permissions_.data(); }

    // The chat window's requests: send a message, answer a permission card, stop a turn.
    void perform(const Action& action);
    // A new chat in the provider only (no entry until its first send): in `folder`, or in a
    // workspace of its own when none is given; in `mode`, else the default mode. Its id.
    std::string newChat(const std::optional<std::string>& folder, std::optional<PermissionMode> mode);
    // Answers whether a claude executable can be found.
    void locateClaude(std::function<void(bool)> completion);

    // ---- history, workspaces and memory ----

    // Brings a chat of the history back into the provider (as a restored session); true when the
    // chat is there now. No save, no change notification.
    bool open(const std::string& chatID);
    // The user has seen the chat's outcome: it leaves the bar, and its entry is no longer unseen.
    void markSeen(const std::string& chatID);
    // The chat's permission mode from its next turn on.
    void setMode(const std::string& chatID, PermissionMode mode);
    void setPinned(const std::string& chatID, bool pinned);
    // The chats of the index that are neither running nor on the bar: pinned first, then the
    // latest activity first, then by id.
    std::vector<ChatIndex::Entry> history() const;
    // The index's entries without a run in the history's order, kept as they change (a copy
    // shares its rows); its generation counts the changes.
    const ChatHistory& historyRows() const { return historyRows_; }
    // The rows of historyRows that the history leaves out: the chat `current` and the chats
    // running or on the bar, as they stand in it.
    std::vector<ChatHistory::Row> historyLeftOut(const std::optional<std::string>& current) const;
    // Removes a chat that is not running: its entry, its session, and its workspace (see trash).
    void remove(const std::string& chatID);
    // Removes every unpinned chat of the history.
    void clearHistory();
    // Removes the unpinned chats without a run whose last activity lies a week back or more.
    void discardExpired();

    // The workspace folder of the chat when it may be disposed of: a real folder (not a link)
    // directly in the base's "chats" folder, also once links are resolved, named by the chat id.
    std::optional<std::filesystem::path> removableWorkspace(const std::string& chatID) const;
    // How removed workspaces go: set aside under the base for an isolated instance (PIROK_CHATS
    // or PIROK_PORT), else to the desktop's Trash.
    static Trash trash(const Environment& environment);
    // Moves a workspace folder into "trash" beside its "chats" folder, under its own name, or
    // that name followed by "-1", "-2" … when taken. The new place, or the reason it failed.
    static std::expected<std::filesystem::path, std::string> setAside(const std::filesystem::path& folder);

    // The newest regular files of a workspace chat that is not running, newest first (at most
    // `limit`, from the first 200 found; dot-files and links are passed over). Cached until the
    // chat's state changes or another limit is asked for.
    std::vector<std::filesystem::path> workspaceFiles(const std::string& chatID, int limit);
    static constexpr std::size_t walkCap = 200;
    // The newest `limit` regular files under a folder, as workspaceFiles finds them.
    static std::vector<std::filesystem::path> walk(const std::filesystem::path& folder, int limit);

    // The memory folder that claude keeps for workspace chats, when it is safe to clear: a real
    // folder of this user (not a link) directly in the workspace base, also once links are
    // resolved.
    std::optional<std::filesystem::path> clearableMemory() const;
    // Removes everything in the memory folder (links as links), keeping the folder; true when
    // every item went (or there was none), false when any stayed or the folder is not clearable.
    bool clearMemory();

    // A permission delivery of the local endpoint.
    void permissionAsked(const PermissionHook::Request& request);
    // The caller of a held permission request went away.
    void permissionAbandoned(const std::string& requestID);

    // At quit: closes the input of every running claude and terminates it. The runs stay
    // recorded, so the next launch finds those chats interrupted; no exit is handled after this.
    // The saves asked for so far are on the disk when it returns.
    void stopAll();

private:
    void load();
    void adoptIndex(bool tell);
    void save();
    const ChatIndex::Entry* entry(const std::string& chatID) const;
    // Replaces the chat's entry by a copy changed through `change` (the entry a save's snapshot
    // holds stays as it was), keeping the history's order. False when the chat has no entry.
    template <class Change>
    bool changeEntry(const std::string& chatID, Change change) {
        const auto* was = entries_.find(chatID);
        if (!was) return false;
        auto changed = std::make_shared<ChatIndex::Entry>(*was);
        change(*changed);
        historyRows_.update(ChatHistory::rowOf(*was), changed);
        entries_.put(std::move(changed));
        return true;
    }

    void send(const std::string& chatID, const std::string& text, const std::vector<std::string>& attachments);
    void start(const std::string& chatID, const ClaudeInvocation& invocation, const ClaudeLocator::Location& location);
    void launch(const std::string& chatID, ChatSession& session, const ClaudeInvocation& invocation,
                const ClaudeLocator::Location& location, std::uint16_t port);
    void failLaunch(ChatSession& session, const std::string& text);
    void output(const std::string& chatID, std::string_view chunk);
    void exited(const std::string& chatID, int status, const std::string& errors);
    void apply(const std::vector<ChatStream::Event>& events, ChatSession& session, const std::string& chatID);
    void record(const ChatSession& session, const std::optional<ChatIndex::Run>& run);
    void stop(const std::string& chatID);
    void answer(const std::string& requestID, Action::Decision decision);
    void reply(const std::string& requestID, const PermissionHook::Decision& decision);
    // The data root, made (0700) when missing; the reason when it cannot be.
    std::optional<std::string> makeRoot();
    // Removes the settings file of a chat's turn.
    void removeSettings(const std::string& chatID);
    // At start: removes the turn settings files that no living run was started with.
    void removeLeftSettings();
    // Ends the claudes of the turns of these settings files, whose owner no longer runs, and
    // removes the files.
    void endLeftRuns(const std::vector<std::filesystem::path>& files);
    void changed();
    void discard(const std::vector<ChatIndex::Entry>& entries);

    QPointer<PermissionDesk> permissions_;
    Scheduler& scheduler_;
    Scheduled orphansKilled_;   // the left-over runs' SIGKILL, a grace after their SIGTERM
    Scheduled leftRunsKilled_;  // the same for the claudes of turns whose owner was killed
    std::optional<std::filesystem::path> root_;
    Platform platform_;
    std::unique_ptr<ClaudeLocator> locator_;
    std::function<Date()> now_;
    SendSignal signal_;
    Environment environment_;
    std::function<PermissionMode()> defaultMode_;
    Trash trash_;
    std::function<void()> onChange_;
    std::shared_ptr<ChatsProvider> provider_;
    std::map<std::string, std::unique_ptr<ClaudeRunner>> runners_;
    std::map<std::string, ChatStream> streams_;
    std::map<std::string, std::string> tokens_;  // permission token -> chat id
    ChatIndexEntries entries_;                   // the index's entries, in the file's order
    ChatHistory historyRows_;
    std::optional<ChatIndex::DecodeError> indexError_;
    std::optional<std::filesystem::path> damagedIndex_;
    std::unique_ptr<ChatIndexFile> file_;
    bool loading_ = false;
    bool saveDeferred_ = false;                                   // a save was asked for while the index was read
    std::map<std::string, std::string> requests_;                 // held request id -> chat id
    std::map<std::string, std::filesystem::path> settingsFiles_;  // chat id -> its turn's settings
    struct Walked {
        std::optional<Date> since;
        int limit = 0;
        std::vector<std::filesystem::path> files;
    };
    std::map<std::string, Walked> walked_;  // chat id -> its last walk
    std::filesystem::path workspaceBase_;
    std::filesystem::path settingsFolder_;
    bool stoppedAll_ = false;
};

}  // namespace pirok
