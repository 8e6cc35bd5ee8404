/*
 * Drives chats from a typed message to a finished claude process and keeps the index in step. A
 * send begins a turn in the session, records it, asks the locator for claude, and continues
 * through start and launch, where a token, a settings file and a process are made for it. Output
 * then feeds the chat's stream reader into the session, permission requests find their chat by
 * token, and the exit clears the turn's bookkeeping. Construction also takes in what earlier runs
 * left behind. Maps keyed by chat id, token or request id tie these steps together, and saves wait
 * until the index has been read.
 */
#include "app/chat/ChatStore.h"

#include "app/chat/ChatIndexFile.h"
#include "app/chat/LeftRuns.h"
#include "app/platform/FreshUUID.h"
#include "app/platform/LiveSessionHost.h"
#include "app/platform/PrivateFiles.h"
#include "app/platform/SystemLog.h"
#include "app/widgets/EventLoopScheduler.h"
#include "core/base/Files.h"
#include "core/base/UUID.h"
#include "core/text/Text.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

namespace pirok {

namespace {

namespace fs = std::filesystem;

// The XDG_RUNTIME_DIR of the environment when it names an absolute folder.
std::optional<fs::path> runtimeFolder(const Environment& environment) {
    // Unset, blank and relative values all count as no runtime folder, so callers take their
    // fallback. Surrounding whitespace is cut first: " /run/user/1000 " becomes "/run/user/1000".
    const auto value = variable(environment, "XDG_RUNTIME_DIR");
    if (!value) return std::nullopt;
    const auto folder = text::trimWhitespace(*value);
    if (!folder.starts_with('/')) return std::nullopt;
    return fs::path(folder);
}

// Maps only ASCII A to Z and leaves other bytes alone, so the result does not depend on the locale
// as tolower's would: 'C' is 67 - 65 + 97 = 99, which is 'c'.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Removes every entry whose value is `value`.
void dropValues(std::map<std::string, std::string>& table, const std::string& value) {
    // The tables are keyed by token or request id, so finding a chat's entries means looking at
    // every value. No match is fine.
    std::erase_if(table, [&](const auto& item) { return item.second == value; });
}

// The turn settings files that living processes were started with: every path after a
// "--settings" argument in the process table.
std::set<fs::path> settingsInUse() {
    std::set<fs::path> inUse;
    std::error_code error;
    // With the error code given, a /proc that cannot be opened yields an empty loop instead of an
    // exception.
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // Process folders have purely numeric names. The test also keeps std::stoi below from
        // throwing on names such as "self".
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // Set by the argument just seen and read by the one after it. For "claude --settings
        // /a/t.json" it turns true at "--settings", so "/a/t.json" is taken, then false again. The
        // joined form "--settings=/a/t.json" is cut after its 11 leading characters.
        bool next = false;
        for (const std::string& argument : processArguments(std::stoi(pid))) {
            if (next) inUse.insert(fs::path(argument));
            next = argument == "--settings";
            if (argument.starts_with("--settings=")) inUse.insert(fs::path(argument.substr(11)));
        }
    }
    return inUse;
}

}  // namespace

// The fallbacks and folders are settled in the body before load and removeLeftSettings run, since
// those two already use the signal sender, the scheduler and both paths.
ChatStore::ChatStore(Options options, QObject* parent)
    : QObject(parent),
      scheduler_(options.scheduler ? *options.scheduler : EventLoopScheduler::shared()),
      root_(std::move(options.root)),
      platform_(std::move(options.platform)),
      locator_(std::move(options.locator)),
      now_(options.now ? std::move(options.now) : std::function<Date()>(Platform::systemNow)),
      signal_(std::move(options.signal)),
      environment_(std::move(options.environment)),
      defaultMode_(std::move(options.defaultMode)),
      trash_(std::move(options.trash)),
      onChange_(std::move(options.onChange)) {
    // environment_ is declared after locator_ and so initialised later; a default locator built
    // from it has to wait for the body.
    if (!locator_) locator_ = std::make_unique<ClaudeLocator>(environment_);
    if (!signal_) signal_ = [](std::int32_t pid, int number) { ::kill(pid, number); };
    if (!defaultMode_) defaultMode_ = [] { return PermissionMode::auto_; };
    if (!trash_) trash_ = trash(environment_);
    provider_ = std::make_shared<ChatsProvider>(now_);
    workspaceBase_ = root_ ? *root_ : temporaryBase(environment_);
    const auto runtime = runtimeFolder(environment_);
    // With XDG_RUNTIME_DIR at /run/user/1000 this is /run/user/1000/pirok-turns, whatever the data
    // root is. The fallback needs workspaceBase_, which is therefore set above.
    settingsFolder_ = runtime ? *runtime / "pirok-turns" : workspaceBase_ / "turns";
    load();
    removeLeftSettings();
}

void ChatStore::removeLeftSettings() {
    // The folder is looked into only when it is ours; nothing is made here.
    std::error_code error;
    // symlink_status does not follow links, so a link in the folder's place ends the sweep just as
    // a missing folder does.
    if (!fs::is_directory(fs::symlink_status(settingsFolder_, error))) return;
    // A returned value is a problem, not a success: the sweep stops and no file is touched.
    if (privateFiles::prepareFolder(settingsFolder_)) return;
    // Their tokens died with the run of the application that made them. A file of a process
    // that still runs (another instance, or this one) stays; so does a file of an older name
    // that a living claude was started with.
    std::vector<fs::path> unnamed, ownerGone;
    for (const auto& file : fs::directory_iterator(settingsFolder_, error)) {
        const std::string name = file.path().filename().string();
        if (!name.starts_with("turn-") || !name.ends_with(".json")) continue;
        // is_regular_file follows links, so a link to a regular file would pass without the second
        // test.
        if (!file.is_regular_file(error) || file.is_symlink(error)) continue;
        // A name that tells its owner is judged by whether that owner runs. When it does, the file
        // goes into neither list and stays.
        if (const auto owner = leftRuns::owner(name)) {
            if (!leftRuns::runs(*owner)) ownerGone.push_back(file.path());
        } else {
            unnamed.push_back(file.path());
        }
    }
    endLeftRuns(ownerGone);
    // The process table is read only when there is something to weigh against it.
    if (unnamed.empty()) return;
    const auto inUse = settingsInUse();
    for (const auto& path : unnamed) {
        if (!inUse.contains(path)) ::unlink(path.c_str());
    }
}

// The processes are looked up and signalled before the files are removed. The files go even when
// no process is found; only the delayed kill is skipped then.
void ChatStore::endLeftRuns(const std::vector<fs::path>& files) {
    if (files.empty()) return;
    // File names, not paths, are compared, because launch puts just the file name into claude's
    // environment.
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.filename().string());
    // Each claude whose owner was killed before it could end it: SIGTERM now, and its process
    // group SIGKILL a grace later while it is still the very process found.
    const auto left = leftRuns::startedWith(names);
    for (const auto& process : left) signal_(process.pid, SIGTERM);
    for (const auto& file : files) ::unlink(file.c_str());
    if (left.empty()) return;
    leftRunsKilled_ = scheduler_.after(ClaudeRunner::interruptGrace, [this, left] {
        for (const auto& process : left) {
            // kill(2) takes a negative pid as a process group, so 4211 is signalled as -4211 and
            // reaches its children too. Asking again whether the process runs guards against a pid
            // reused during the grace.
            if (leftRuns::runs(process)) signal_(-process.pid, SIGKILL);
        }
    });
}

ChatStore::~ChatStore() {
    // What this run changed reaches the disk, merged with the file when it was still being read.
    onChange_ = nullptr;
    // Must come before file_ is let go: taking in the index reads from file_ and may write a
    // deferred save through it.
    awaitIndex();
    // Released while the store is still whole, since the reading thread's callback posts to this
    // object.
    file_.reset();
    // The runners go with the store; nothing is signalled, but no token is left on the disk.
    for (const auto& [chat, path] : settingsFiles_) ::unlink(path.c_str());
}

fs::path ChatStore::temporaryBase(const Environment& environment) {
    if (const auto runtime = runtimeFolder(environment)) return *runtime / "pirok-chats";
    return fs::path("/tmp") / ("pirok-chats-" + std::to_string(::geteuid()));
}

// ---- the index ----

void ChatStore::load() {
    // file_ stays null without a data root; save and flush both allow for that.
    if (!root_) return;
    // Where there is no file there is nothing to wait for.
    std::error_code error;
    // Looks at the name itself, so a dangling link counts as present and goes through the read
    // path.
    if (fs::symlink_status(*root_ / indexName, error).type() == fs::file_type::not_found) {
        // No callback and no loading_ here: the first save of this run can be written at once.
        file_ = std::make_unique<ChatIndexFile>(*root_, indexName, nullptr);
        return;
    }
    // Set before the reader exists, so its callback cannot find the store in the not-loading
    // state.
    loading_ = true;
    // The thread ends before the store does; the index is taken in on the main thread.
    file_ = std::make_unique<ChatIndexFile>(
        *root_, indexName,
        [this] {
            // Queued, so adoptIndex runs from the store's own event loop and not on the reading
            // thread. If awaitIndex took the index in first, this later call finds loading_ false
            // and does nothing.
            QMetaObject::invokeMethod(
                this, [this] { adoptIndex(true); }, Qt::QueuedConnection);
        },
        now_());
}

void ChatStore::awaitIndex() { adoptIndex(false); }

void ChatStore::flush() {
    if (file_) file_->flush();
}

// Reached from the queued callback and from awaitIndex; loading_ lets only the first of them
// through. There are three outcomes: a damaged file moved aside goes on with an empty index, a
// file left in place blocks saving for this run, and a readable one is merged with the chats made
// meanwhile.
void ChatStore::adoptIndex(bool tell) {
    if (!loading_) return;
    auto read = file_->takeRead();
    loading_ = false;
    const auto file = *root_ / indexName;
    if (read.error && read.keptAs) {
        // Damaged, and moved aside whole: this run begins a new index in its place.
        damagedIndex_ = read.keptAs;
        systemLog("Pirok: " + file.string() + " not readable (" + read.reason + "), kept as " + read.keptAs->string() +
                  "; a new one is begun");
    } else if (read.error) {
        // There, but not to be read: kept as it is, never replaced by a save of this run.
        indexError_ = read.error;
        // Another version's file is not damage, so damagedIndex_ stays unset for it; indexError_
        // alone keeps it from being overwritten.
        if (read.error->isOtherVersion()) {
            systemLog("Pirok: " + file.string() + " left as it is, not readable (" + read.reason + ")");
        } else {
            damagedIndex_ = file;
            systemLog("Pirok: " + file.string() + " left as it is, not readable (" + read.reason +
                      "), not moved aside (" + read.notMoved + ")");
        }
        if (tell) changed();
        return;
    }
    // The chats made while the file was read come after those of the file; none of them is lost.
    auto made = std::exchange(entries_, {});
    // Stays empty when the damaged file was moved aside; the steps below then work on the new
    // chats alone.
    ChatIndexEntries loaded;
    if (read.index) loaded = std::move(*read.index);

    // The runs recorded: a few entries, whatever the index holds.
    ChatIndex recorded;
    // Copies, not shared entries: the delayed kill below has to weigh the runs as they were
    // recorded, after the live entries have lost theirs.
    for (const auto& e : loaded) {
        if (e->run) recorded.entries.push_back(*e);
    }
    const auto orphans = recorded.orphans(platform_, static_cast<std::int32_t>(::getpid()));
    // Two separate results are used: pids that still need ending, and chat ids whose turn has to
    // be shown as interrupted.
    for (const auto pid : orphans.terminate) signal_(pid, SIGTERM);
    if (!orphans.terminate.empty()) {
        // A left-over claude that ignores SIGTERM is killed with its process group a grace later,
        // while it is still the very process that was recorded.
        orphansKilled_ = scheduler_.after(ClaudeRunner::interruptGrace, [this, recorded] {
            // The same question is put again to the captured copy, so only what still counts as an
            // orphan after the grace is killed. The negative pid addresses the process group.
            const auto left = recorded.orphans(platform_, static_cast<std::int32_t>(::getpid()));
            for (const auto pid : left.terminate) signal_(-pid, SIGKILL);
        });
    }
    if (!orphans.interrupted.empty()) {
        const std::set<std::string> interrupted(orphans.interrupted.begin(), orphans.interrupted.end());
        // The list holds shared pointers, so an interrupted chat's entry is swapped for a changed
        // copy instead of being edited where others may hold it.
        auto list = loaded.shared();
        for (auto& e : list) {
            if (!interrupted.contains(e->id)) continue;
            auto session = ChatSession::restored(*e, defaultMode_());
            // Dated with the chat's last activity, not with now, so starting the application does
            // not make an old chat look recent.
            session.fail(ChatSession::Failure::interrupted(), e->lastActivity);
            provider_->set(e->id, std::move(session));
            auto changed = std::make_shared<ChatIndex::Entry>(*e);
            // Without a run the entry is no orphan candidate at the next start; the unseen mark
            // keeps the failure visible until then.
            changed->run.reset();
            changed->unseen = Phase::failed;
            e = std::move(changed);
        }
        loaded = ChatIndexEntries(std::move(list));
    }
    for (const auto& e : loaded) {
        // The find test protects the sessions just failed above: their entries are unseen too and
        // would otherwise be restored a second time over them.
        if (e->unseen && !provider_->find(e->id)) provider_->set(e->id, ChatSession::restored(*e, defaultMode_()));
    }
    entries_ = std::move(loaded);
    for (const auto& e : made) entries_.put(e);
    // Built from the merged list, so it must follow the puts; from here on it is updated entry by
    // entry.
    historyRows_.assign(entries_.shared());
    // One save serves both reasons, the cleared runs and a save put off during the read. loading_
    // is already false, so it is not deferred again.
    if (!orphans.interrupted.empty() || std::exchange(saveDeferred_, false)) save();
    discardExpired();
    if (tell) changed();
}

// An empty result means there is no problem, which includes having no data root at all.
std::optional<std::string> ChatStore::makeRoot() {
    if (!root_) return std::nullopt;
    return ChatIndexFile::makeRoot(*root_);
}

void ChatStore::save() {
    // indexError_ holds for the whole run: chats go on in memory while the file on the disk keeps
    // its content.
    if (!root_ || indexError_) return;
    // While the file is read nothing is written over it: the save waits for the read.
    if (loading_) {
        saveDeferred_ = true;
        return;
    }
    // Entries handed over here are not edited later, because changeEntry replaces an entry by a
    // copy; the writing thread can read them without a lock.
    file_->write(entries_.list());
}

// Null for a chat that was never sent to. Look the entry up again after changeEntry, which puts
// another object in its place.
const ChatIndex::Entry* ChatStore::entry(const std::string& chatID) const { return entries_.find(chatID); }

ChatIndex ChatStore::index() const {
    ChatIndex index;
    index.entries.reserve(entries_.size());
    for (const auto& e : entries_) index.entries.push_back(*e);
    return index;
}

// Silent when no callback was given, and during destruction, which clears onChange_ first.
void ChatStore::changed() {
    if (onChange_) onChange_();
}

// ---- chats and turns ----

void ChatStore::perform(const Action& action) {
    // decay_t strips the const reference from `a`; without it no is_same test would match. The
    // last branch takes whatever is neither Send nor Answer, so a further alternative with a
    // `chat` member would compile and stop that chat.
    std::visit(
        [this](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Action::Send>) send(a.chat, a.text, a.attachments);
            else if constexpr (std::is_same_v<T, Action::Answer>) answer(a.request, a.decision);
            else stop(a.chat);
        },
        action.value);
}

// Only names the workspace, as <base>/chats/<id> in the fallback; launch makes the folder. The
// chat id keeps the case it was made in, while the session id is a second UUID in lower case. A
// chat counts as a workspace chat exactly when no folder was given.
std::string ChatStore::newChat(const std::optional<std::string>& folder, std::optional<PermissionMode> mode) {
    const std::string id = freshUUID();
    const auto workspace = ChatIndex::workspace(id, workspaceBase_).value_or(workspaceBase_ / "chats" / id);
    const std::string sessionID = lowercased(freshUUID());
    provider_->set(id, ChatSession(id, sessionID, folder ? *folder : workspace.string(), !folder, std::nullopt, false,
                                   mode ? *mode : defaultMode_()));
    return id;
}

void ChatStore::send(const std::string& chatID, const std::string& text, const std::vector<std::string>& attachments) {
    auto* session = provider_->find(chatID);
    // One turn per chat: a message to an unknown chat or to one with a running turn is dropped
    // without a notice.
    if (!session || session->isRunning()) return;
    const auto* e = entry(chatID);
    const std::vector<std::string> none;
    // Directories and rules granted in earlier turns come from the index entry and are handed to
    // the new turn. A first send has no entry yet and passes empty lists.
    auto invocation = session->begin(text, attachments, now_(), e ? e->addedDirectories : none,
                                     e ? e->allowedRules : none);
    // Only `failed` has changed the session and needs recording; another refusal leaves the index
    // and the display as they are.
    if (!invocation) {
        // A session id that cannot go to claude fails the turn at once.
        if (invocation.error() == ChatSession::NotBegun::failed) {
            record(*session, std::nullopt);
            changed();
        }
        return;
    }
    // Recorded before claude is located, so the chat is in the index even if the launch never
    // comes. There is no pid yet, hence no run.
    record(*session, std::nullopt);
    changed();
    // The locator may answer after the store is gone. The lambda also carries the chat id and not
    // the session pointer, so start looks the session up afresh.
    QPointer<ChatStore> self(this);
    locator_->locate([self, chatID, invocation = std::move(*invocation)](const ClaudeLocator::Location& location) {
        if (self) self->start(chatID, invocation, location);
    });
}

void ChatStore::start(const std::string& chatID, const ClaudeInvocation& invocation,
                      const ClaudeLocator::Location& location) {
    auto* session = provider_->find(chatID);
    // Time may have passed since send: the chat may be gone, its turn over, or a runner already in
    // place.
    if (!session || !session->isRunning() || runners_.contains(chatID)) return;
    // A stop asked for while claude was being located found no runner to interrupt, so the turn
    // ends here without a process.
    if (session->stopRequested()) {
        session->ended(0, "", now_());
    } else if (!location.executable) {
        session->fail(ChatSession::Failure::noBinary(), now_());
    } else {
        // A turn is launched only while the permission listener is up, because the settings need
        // its port; otherwise the turn fails with the listener's status as the reason.
        const auto status = permissions_ ? permissions_->status() : PermissionDesk::Status::stopped();
        if (const auto* listening = std::get_if<PermissionDesk::Status::Listening>(&status.value)) {
            launch(chatID, *session, invocation, location, listening->port);
            return;
        }
        session->fail(ChatSession::Failure::noListener(status.text()), now_());
    }
    // Shared by the three endings above. launch does its own recording, which is why that path
    // returns early.
    record(*session, std::nullopt);
    changed();
}

// Goes from what can fail cheaply to the process itself: token, folders, settings file, runner.
// The maps for tokens, runners and settings are filled only once the process runs, so a failure
// before that leaves nothing in them to undo.
void ChatStore::launch(const std::string& chatID, ChatSession& session, const ClaudeInvocation& invocation,
                       const ClaudeLocator::Location& location, std::uint16_t port) {
    const auto token = uuid::random();
    if (!token) return failLaunch(session, "no permission token: the system's random source failed");
    // The base is the data root, or a folder of ours outside it that nobody else may reach.
    const auto prepareBase = [this] { return root_ ? makeRoot() : privateFiles::prepareFolder(workspaceBase_); };
    std::optional<std::string> memory;
    // Only workspace chats get the shared memory folder and have their own folder made here; a
    // chat in a given folder leaves that folder to the user.
    if (session.isWorkspace) {
        if (const auto problem = prepareBase()) return failLaunch(session, *problem);
        memory = (workspaceBase_ / "memory").string();
        std::error_code ignored;
        fs::create_directories(session.folder, ignored);
    }
    // True when no runtime folder is set and the files go to "turns" under the base, whose parent
    // must then exist first. With pirok-turns in the runtime folder the base is not needed for
    // this step.
    if (settingsFolder_.parent_path() == workspaceBase_) {
        if (const auto problem = prepareBase()) return failLaunch(session, *problem);
    }
    if (const auto problem = privateFiles::prepareFolder(settingsFolder_)) return failLaunch(session, *problem);
    // Filled inside the callback below, because the arguments must name a file whose path is known
    // only once createFile has chosen it, and the file's text comes from the same call.
    ClaudeInvocation asked;
    // Named after this process, and named to claude in its environment: should this process be
    // killed before the run is recorded, the next start still finds and ends that claude.
    const auto settings = privateFiles::createFile(
        settingsFolder_, leftRuns::filePrefix(), ".json", [&](const fs::path& path) {
            asked = invocation.asking(PermissionHook::Endpoint{port, *token}, memory, path.string());
            return asked.settings ? asked.settings->text : std::string();
        });
    if (!settings) return failLaunch(session, settings.error());
    asked.environment.insert_or_assign(std::string(leftRuns::variable), settings->filename().string());

    // In place before the process runs, since output drops chunks for a chat without a stream.
    // Assigning also replaces a reader kept from an earlier turn.
    streams_.insert_or_assign(chatID, ChatStream());
    QPointer<ChatStore> self(this);
    auto runner = std::make_unique<ClaudeRunner>(
        *location.executable, asked.arguments, asked.input, asked.environment, asked.directory, location.path,
        environment_,
        [self, chatID](std::string_view chunk) {
            if (self) self->output(chatID, chunk);
        },
        [self, chatID](int status, const std::string& errors) {
            if (self) self->exited(chatID, status, errors);
        });
    // The file is not in settingsFiles_ yet, so removeSettings could not find it; it is unlinked
    // directly.
    if (const auto failure = runner->run()) {
        ::unlink(settings->c_str());
        return failLaunch(session, *failure);
    }
    const auto pid = static_cast<std::int32_t>(runner->pid());
    runners_.insert_or_assign(chatID, std::move(runner));
    tokens_.insert_or_assign(*token, chatID);
    settingsFiles_.insert_or_assign(chatID, *settings);
    // The start time goes with the pid so that a later start can tell this process from another
    // one that was given the same number.
    record(session, ChatIndex::Run{pid, platform_.processStartedAt(pid)});
}

// Every early return of launch passes through here, so a failed launch is stored with its reason
// and shown like any other failed turn.
void ChatStore::failLaunch(ChatSession& session, const std::string& text) {
    session.fail(ChatSession::Failure::launch(text), now_());
    record(session, std::nullopt);
    changed();
}

// The reader lives as long as the turn, so a chunk need not end where an event ends; exited
// collects the remainder with finish. Output for a chat whose stream is gone is ignored.
void ChatStore::output(const std::string& chatID, std::string_view chunk) {
    const auto stream = streams_.find(chatID);
    if (stream == streams_.end()) return;
    auto* session = provider_->find(chatID);
    if (!session) return;
    apply(stream->second.feed(chunk), *session, chatID);
}

void ChatStore::apply(const std::vector<ChatStream::Event>& events, ChatSession& session, const std::string& chatID) {
    // A chunk that completes no event causes no notification; a batch of several causes one, after
    // the last.
    if (events.empty()) return;
    for (const auto& event : events) {
        session.apply(event, now_());
        if (std::holds_alternative<ChatStream::Result>(event.value)) {
            // claude ends by itself once its input is closed after the turn's result.
            if (const auto runner = runners_.find(chatID); runner != runners_.end()) runner->second->closeInput();
        }
    }
    changed();
}

void ChatStore::exited(const std::string& chatID, int status, const std::string& errors) {
    // After stopAll the recorded runs must survive, and going on would clear them through record.
    if (stoppedAll_) return;
    removeSettings(chatID);
    auto* session = provider_->find(chatID);
    if (!session) return;
    if (const auto stream = streams_.find(chatID); stream != streams_.end()) {
        // What the reader still holds is applied before session->ended, so a last result counts
        // toward how the turn ends.
        apply(stream->second.finish(), *session, chatID);
        if (!stream->second.unrecognized().empty()) {
            systemLog("Pirok: chat stream words not recognised: " + stream->second.unrecognizedSummary());
        }
        streams_.erase(stream);
    }
    if (const auto runner = runners_.find(chatID); runner != runners_.end()) {
        // This runs inside the runner's own callback: it goes once the callback has returned.
        runner->second.release()->deleteLater();
        runners_.erase(runner);
    }
    // From here a request with the old token is answered as unknown, and answers to requests of
    // this turn find nothing.
    dropValues(tokens_, chatID);
    dropValues(requests_, chatID);
    session->ended(status, errors, now_());
    record(*session, std::nullopt);
    changed();
}

void ChatStore::removeSettings(const std::string& chatID) {
    const auto found = settingsFiles_.find(chatID);
    if (found == settingsFiles_.end()) return;
    ::unlink(found->second.c_str());
    settingsFiles_.erase(found);
}

// Writes the session's state into its entry, or adds one at the first send. A missing title or
// last reply keeps the stored one. The run has three cases: a session that is not running clears
// it, a running one with `run` sets it, and a running one without leaves it as it was.
void ChatStore::record(const ChatSession& session, const std::optional<ChatIndex::Run>& run) {
    const Date time = now_();
    const auto title = session.title ? session.title : session.promptLabel();
    const auto mode = std::string(rawValue(session.mode));
    if (!changeEntry(session.id(), [&](ChatIndex::Entry& e) {
            e.lastActivity = time;
            if (title) e.title = title;
            e.started = session.hasStarted();
            if (!session.isRunning()) e.run.reset();
            else if (run) e.run = run;
            e.unseen = session.unseenPhase();
            e.permissionMode = mode;
            if (session.lastReply()) e.lastReply = session.lastReply();
        })) {
        ChatIndex::Entry added;
        added.id = session.id();
        added.sessionID = session.sessionID();
        added.folder = session.folder;
        added.isWorkspace = session.isWorkspace;
        added.title = title;
        added.createdAt = time;
        added.lastActivity = time;
        added.lastReply = session.lastReply();
        if (session.isRunning()) added.run = run;
        added.started = session.hasStarted();
        added.unseen = session.unseenPhase();
        added.permissionMode = mode;
        auto shared = std::make_shared<const ChatIndex::Entry>(std::move(added));
        // An empty first argument stands for a chat that had no row before; changeEntry passes the
        // old row there instead.
        historyRows_.update(std::nullopt, shared);
        entries_.put(std::move(shared));
    }
    save();
}

void ChatStore::stop(const std::string& chatID) {
    auto* session = provider_->find(chatID);
    // A turn asked to stop once is on its way out (SIGINT, SIGTERM, SIGKILL): asking again
    // would start the signals over.
    if (!session || session->stopRequested()) return;
    // Gives the ids of the permission requests still open, or nothing when there is no turn to
    // stop.
    const auto open = session->requestStop(now_());
    if (!open) return;
    for (const auto& id : *open) {
        // Forgotten before it is denied, so a click on its card or an abandonment arriving later
        // finds no request.
        requests_.erase(id);
        reply(id, PermissionHook::Decision::deny(true));
    }
    // Without a runner the turn is still waiting for the locator; start sees the stop request and
    // ends it.
    if (const auto runner = runners_.find(chatID); runner != runners_.end()) runner->second->interrupt();
    changed();
}

void ChatStore::stopAll() {
    // Set before the first terminate, so that no exit caused by it can be handled as a normal end
    // of a turn.
    stoppedAll_ = true;
    for (const auto& [chat, runner] : runners_) {
        runner->closeInput();
        runner->terminate();
    }
    for (const auto& [chat, path] : settingsFiles_) ::unlink(path.c_str());
    settingsFiles_.clear();
    flush();
}

void ChatStore::locateClaude(std::function<void(bool)> completion) {
    // Captures nothing of the store, so the answer may arrive after the store is gone.
    locator_->locate([completion = std::move(completion)](const ClaudeLocator::Location& location) {
        if (completion) completion(location.executable.has_value());
    });
}

// ---- permission requests ----

void ChatStore::reply(const std::string& requestID, const PermissionHook::Decision& decision) {
    // A denial is sent with status ok as well; the decision itself is in the body. With the
    // listener gone the reply is dropped.
    if (permissions_) permissions_->answer(requestID, {LocalAPI::Status::ok, PermissionHook::body(decision)});
}

// The token alone says which chat a request belongs to. A missing token, an unknown one and one
// whose chat has no session get the same unknown-token answer.
void ChatStore::permissionAsked(const PermissionHook::Request& request) {
    const auto chat = request.token ? tokens_.find(*request.token) : tokens_.end();
    auto* session = chat != tokens_.end() ? provider_->find(chat->second) : nullptr;
    if (!session) {
        if (permissions_) permissions_->answer(request.id, LocalAPI::unknownToken());
        return;
    }
    // A request the session does not take is denied at once, so its caller is not left waiting;
    // the flag tells whether the turn is being stopped.
    if (!session->ask(request, now_())) {
        reply(request.id, PermissionHook::Decision::deny(session->stopRequested()));
        return;
    }
    // No answer is sent yet: the request is held until the user decides, the turn is stopped or
    // ends, or the caller goes away.
    requests_.insert_or_assign(request.id, chat->second);
    changed();
}

void ChatStore::answer(const std::string& requestID, Action::Decision decision) {
    const auto found = requests_.find(requestID);
    if (found == requests_.end()) return;
    const std::string chatID = found->second;
    auto* session = provider_->find(chatID);
    if (!session) return;
    const auto given = session->answer(requestID, decision, now_());
    // The id stays in requests_ after an answer, so it is the session that decides whether a
    // further answer to the same request still counts.
    if (!given) return;
    reply(requestID, *given);
    const auto* allow = std::get_if<PermissionHook::Decision::Allow>(&given->value);
    if (const auto* e = entry(chatID); allow && e) {
        const auto missing = [](const std::vector<std::string>& list, const std::string& item) {
            return std::find(list.begin(), list.end(), item) == list.end();
        };
        // Looked at first so that an answer granting nothing new costs neither a copied entry nor
        // a save.
        const bool adds = std::any_of(allow->rules.begin(), allow->rules.end(),
                                      [&](const auto& rule) { return missing(e->allowedRules, rule.text()); }) ||
                          std::any_of(allow->directories.begin(), allow->directories.end(),
                                      [&](const auto& directory) { return missing(e->addedDirectories, directory); });
        if (adds) {
            changeEntry(chatID, [&](ChatIndex::Entry& changed) {
                // Tests against the growing list, so repeats within one answer are stored once:
                // with A stored, granting A, B, B leaves A, B.
                const auto keep = [&](std::vector<std::string>& list, std::string item) {
                    if (missing(list, item)) list.push_back(std::move(item));
                };
                for (const auto& rule : allow->rules) keep(changed.allowedRules, rule.text());
                for (const auto& directory : allow->directories) keep(changed.addedDirectories, directory);
            });
            save();
        }
    }
    changed();
}

void ChatStore::permissionAbandoned(const std::string& requestID) {
    const auto found = requests_.find(requestID);
    if (found == requests_.end()) return;
    // Copied because the erase below destroys the string that `found` points to.
    const std::string chatID = found->second;
    requests_.erase(found);
    auto* session = provider_->find(chatID);
    if (!session) return;
    // No reply is sent, as nobody waits for one any more; the session only marks the request as
    // expired.
    session->expire(requestID, now_());
    changed();
}

}  // namespace pirok
