#pragma once
// Codex's rate-limit windows, read from the newest session log ("rollout") under
// ~/.codex/sessions/<year>/<month>/<day>/. The disk is read only on reload(); between reloads
// the last good reading is shown, so a failed read never clears the windows.
#include "core/base/Files.h"
#include "core/model/Registry.h"
#include "core/model/Signal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class CodexUsageProvider : public Provider, public Reloadable {
public:
    static constexpr std::string_view providerID = "codex-usage";
    static constexpr std::string_view groupName = "Codex";
    // How much of a rollout's end is read (one byte more, so that a line beginning exactly this
    // far from the end survives whole).
    static constexpr std::uint64_t tailBytes = 262144;

    // `readDays` lists the day folders of a walk (one work item per folder); by default in turn.
    explicit CodexUsageProvider(const std::filesystem::path& home, files::ForEachIndex readDays = files::inTurn);

    // home/.codex/sessions
    static std::filesystem::path sessionsDirectory(const std::filesystem::path& home);

    std::string id() const override { return std::string(providerID); }
    // The last good reading; never touches the disk.
    std::vector<Signal> currentSignals() override { return reading_; }
    // Finds the newest rollout and replaces the reading when one is found in its tail.
    void reload() override;

    // The last reload found a rollout but got no reading from it.
    bool lastReadFailed() const { return lastReadFailed_; }
    // How many reloads found a rollout.
    int reads() const { return reads_; }

    // The signals of the last usable rate-limit record in the bytes; none when there is none.
    static std::optional<std::vector<Signal>> lastReading(std::string_view bytes);
    // The rollout three folder levels below `directory` with the latest modification date; among
    // equal dates the first met (folders in the order they are listed). None when there is none.
    // The day folders are listed through `readDays`.
    static std::optional<std::filesystem::path> newestRollout(const std::filesystem::path& directory,
                                                              const files::ForEachIndex& readDays = files::inTurn);
    // The end of a file: the whole file up to tailBytes + 1 bytes, else its last tailBytes + 1
    // bytes without the first, partial line. None when it cannot be read or is empty.
    static std::optional<std::string> tail(const std::filesystem::path& file);

private:
    std::filesystem::path directory_;
    files::ForEachIndex readDays_;
    std::vector<Signal> reading_;
    bool lastReadFailed_ = false;
    int reads_ = 0;
};

}  // namespace pirok
