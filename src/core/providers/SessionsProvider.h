#pragma once
// Session signals from Claude Code's status files (~/.claude/sessions/<pid>.json): one signal
// per live session, its phase taken from the file's status word. The directory is listed again
// only when its own stamp changed or was too fresh to trust (an entry came, went or was
// replaced), and every file's stamp is taken on every call; a file is read and parsed again only
// when its stamp changed or was too fresh to trust (files::Stamp), else its last parse stands.
// Whether each session's process runs is asked on every call; when the names are as they were,
// no file was read, the same sessions run and the same ones are left out, the last call's
// signals stand.
#include "core/base/Files.h"
#include "core/model/Platform.h"
#include "core/model/Registry.h"
#include "core/model/Signal.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pirok {

class SessionsProvider : public Provider {
public:
    static constexpr std::string_view providerID = "claude-sessions";
    // A process whose start time lies this far or further from the session's is another process.
    static constexpr TimeInterval startTimeTolerance = 120;
    // A session file larger than this is not read: it counts as unparseable. The agent's own
    // files hold a few hundred bytes.
    static constexpr std::uint64_t fileLimit = 1 << 20;
    // A session id longer than this (in bytes) makes the file unparseable.
    static constexpr std::size_t idLimit = 1024;

    using Exclusion = std::function<std::set<std::string>()>;

    // Only the platform's process questions (runningProcess) and its clock are used. `excluding`
    // names the sessions to leave out (those of the system's own chat turns); it is called once
    // per call.
    SessionsProvider(std::filesystem::path directory, Platform platform, Exclusion excluding);

    // home/.claude/sessions
    static std::filesystem::path defaultDirectory(const std::filesystem::path& home);

    std::string id() const override { return std::string(providerID); }
    std::vector<Signal> currentSignals() override;

    // The diagnostics of the last call.
    const std::set<std::string>& unrecognizedStatuses() const { return unrecognizedStatuses_; }
    int recordsUnparseable() const { return recordsUnparseable_; }
    int recordsMissingUpdatedAt() const { return recordsMissingUpdatedAt_; }
    int recordsMissingStatusUpdatedAt() const { return recordsMissingStatusUpdatedAt_; }
    // Files the last call read (the others kept their last parse).
    int filesRead() const { return filesRead_; }
    // Whether the last call listed the directory (else its last listing stood), and whether it
    // made its signals afresh (else the call before's stood).
    bool listed() const { return listed_; }
    bool madeSignals() const { return madeSignals_; }

private:
    struct Record {
        std::int32_t pid = 0;
        std::string sessionId;
        std::optional<std::string> status;
        std::string cwd;
        std::optional<std::string> name;
        Date updatedAt;
        Date statusUpdatedAt;
        std::optional<Date> startedAt;
        bool updatedAtWasMissing = false;
        bool statusUpdatedAtWasMissing = false;

        // The parse of one session file's bytes; none when it lacks a usable pid or id.
        static std::optional<Record> parse(std::string_view bytes, std::string_view file);
    };

    // The last parse of a file, none when it was unparseable, and the stamp it was read under.
    struct Parsed {
        std::optional<files::Stamp> stamp;
        bool settled = false;
        std::optional<Record> record;
        bool shown = false;  // whether the last call kept the record: its process ran, it was not left out
    };
    // The directory's names, listed again when its stamp is not the settled one of the last listing.
    const std::vector<std::string>& names(Date now);

    Signal signal(const Record& record);

    std::filesystem::path directory_;
    Platform platform_;
    std::set<std::string> unrecognizedStatuses_;
    int recordsUnparseable_ = 0;
    int recordsMissingUpdatedAt_ = 0;
    int recordsMissingStatusUpdatedAt_ = 0;
    int filesRead_ = 0;
    bool listed_ = false;
    bool madeSignals_ = false;
    Exclusion excluding_;
    std::unordered_map<std::string, Parsed> parsed_;  // by file name, of the files last listed
    std::vector<std::string> names_;                  // the last listing
    std::optional<files::Stamp> folderStamp_;         // the directory's stamp at that listing
    bool folderSettled_ = false;
    bool namesChanged_ = true;          // whether the last call's listing differed
    std::set<std::string> excluded_;    // the last call's left-out sessions
    std::vector<const Record*> shown_;  // the last call's signals' records, in their order (in parsed_)
};

}  // namespace pirok
