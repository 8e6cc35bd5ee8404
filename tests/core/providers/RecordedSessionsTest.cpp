// Recorded sessions of the real Claude Code replayed into the whole core: every hook post goes
// through the endpoint's parsing into the hooks provider, every change of the session file is
// written into a temporary home that the session-file provider reads, both are merged by the
// registry, and the bar's rows and the detail card say what the user sees after each step. The
// clock is the recording's own.
#include "core/bar/SessionRowsModel.h"
#include "core/detail/DetailCard.h"
#include "core/detail/DetailModel.h"
#include "core/endpoint/HTTPRequest.h"
#include "core/endpoint/LocalAPI.h"
#include "core/model/Registry.h"
#include "core/providers/HooksProvider.h"
#include "core/providers/SessionsProvider.h"
#include "support/EnglishCatalog.h"
#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

using namespace pirok;
using json = nlohmann::json;
using pirok::testing::FakePlatform;
using pirok::testing::ManualScheduler;
using pirok::testing::TempDir;

namespace {

const std::filesystem::path recordings = std::filesystem::path(PIROK_SOURCE_DIR) / "tests/fixtures/claude-code-2.1.351";

// One line of a recording: a hook post or a change of the session file, at its wall-clock time.
struct Step {
    double wall = 0;
    bool hook = false;
    json line;
};

std::vector<Step> lines(const std::filesystem::path& file, bool hook) {
    std::ifstream in(file);
    EXPECT_TRUE(in) << file << " is missing";
    std::vector<Step> out;
    for (std::string text; std::getline(in, text);) {
        if (text.empty()) continue;
        json line = json::parse(text);
        const double wall = line.at("wall").get<double>();
        out.push_back({wall, hook, std::move(line)});
    }
    return out;
}

// The hook posts and the file's changes of one scenario, interleaved by time.
std::vector<Step> recording(const std::string& scenario) {
    auto steps = lines(recordings / scenario / "hooks.jsonl", true);
    auto files = lines(recordings / scenario / "sessions.jsonl", false);
    steps.insert(steps.end(), files.begin(), files.end());
    std::ranges::stable_sort(steps, {}, &Step::wall);
    return steps;
}

// The core as the application wires it, fed one recorded step at a time.
class Replay {
public:
    explicit Replay(const std::vector<Step>& steps) {
        std::filesystem::create_directories(directory_);
        // The agent's process runs from its session file's start to the end of the recording.
        for (const Step& step : steps) {
            if (step.hook || !step.line.contains("json")) continue;
            const json& content = step.line.at("json");
            fake_.spawn(content.at("pid").get<std::int32_t>(), Date(content.at("startedAt").get<double>() / 1000));
            break;
        }
        registry_.registerProvider(sessions_);
        registry_.registerProvider(hooks_);
    }

    // What the bar shows of the session after the step: the card's title, the tool or the reply it
    // shows, and its tool count; "gone" without a row.
    std::string play(const Step& step) {
        fake_.setNow(Date(step.wall));
        if (step.hook) {
            post(step.line);
        } else {
            change(step.line);
        }
        const auto signals = registry_.signals();
        rows_.update(signals);
        if (rows_.rows().empty()) return "gone";
        const SessionRow& row = rows_.rows().front();
        std::optional<Signal> signal;
        for (const auto& s : signals) {
            if (s.entity == row.entity) signal = s;
        }
        card_.update(row, signal);
        return seen(*card_.detail());
    }

private:
    void post(const json& line) {
        const std::string body = line.at("body").dump();
        std::string bytes = "POST " + line.at("path").get<std::string>() +
                            " HTTP/1.1\r\nHost: 127.0.0.1:48151\r\nContent-Type: application/json\r\n";
        for (const auto& [name, value] : line.at("headers").items())
            bytes += name + ": " + value.get<std::string>() + "\r\n";
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto request = HTTPRequest::parse(bytes);
        ASSERT_TRUE(request);
        const auto outcome = LocalAPI::handle(*request, LocalAPI::Origin::local);
        ASSERT_TRUE(outcome.delivery);
        const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&outcome.delivery->value);
        ASSERT_NE(hook, nullptr);
        hooks_->handle(hook->event);
    }

    // The agent replaces its file; a new file each time, so its stamp always changes.
    void change(const json& line) {
        const auto file = directory_ / line.at("file").get<std::string>();
        if (line.at("event") == "removed") {
            std::filesystem::remove(file);
            return;
        }
        const auto part = directory_ / ".writing";
        std::ofstream(part, std::ios::binary | std::ios::trunc) << line.at("content").get<std::string>();
        std::filesystem::rename(part, file);
    }

    static std::string seen(const SessionDetail& detail) {
        const auto& catalog = pirok::testing::englishCatalog();
        const auto upper = [](std::string_view text, std::string_view) {
            std::string out(text);
            if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
            return out;
        };
        const auto waitKind = detail.activity ? detail.activity->waitKind : std::nullopt;
        std::string out = DetailCard::title(detail.phase, waitKind, catalog, "en", upper);
        const CardBody body = CardBody::pick(detail.activity);
        if (const auto* tool = body.tool()) out += " | " + tool->name;
        if (body.reply()) out += " | reply";
        // Only the count: neither the elapsed time nor a terminal is given.
        if (auto count = DetailCard::footer(std::nullopt, detail.activity, std::nullopt, std::nullopt, Date(0), catalog,
                                            "en")) {
            out += " | " + *count;
        }
        return out;
    }

    TempDir home_;
    FakePlatform fake_{Date(0)};
    std::filesystem::path directory_ = SessionsProvider::defaultDirectory(home_.path());
    std::shared_ptr<SessionsProvider> sessions_ = std::make_shared<SessionsProvider>(
        directory_, fake_.platform(), [] { return std::set<std::string>{}; });
    std::shared_ptr<HooksProvider> hooks_ = std::make_shared<HooksProvider>(fake_.platform());
    Registry registry_;
    ManualScheduler scheduler_;
    SessionRowsModel rows_{scheduler_, [this] { return fake_.now(); }};
    DetailModel card_;
};

// A step's name: the hook's event, or the file's status after the change.
std::string name(const Step& step) {
    if (step.hook) return step.line.at("body").value("hook_event_name", "?");
    if (step.line.at("event") == "removed") return "file removed";
    const json& content = step.line.at("json");
    return "file " +
           (content.contains("status") ? content.at("status").get<std::string>() : std::string("(no status)"));
}

// Every step of a scenario with what the bar shows after it, a line each.
std::string replay(const std::string& scenario) {
    const auto steps = recording(scenario);
    Replay core(steps);
    std::string out;
    for (const Step& step : steps) out += name(step) + ": " + core.play(step) + "\n";
    return out;
}

}  // namespace

// The background agent ends before the turn: its notification comes under the turn's own prompt
// id, before the only stop, and the turn keeps its count.
TEST(RecordedSessions, ABackgroundAgentThatEndsFirstStaysInItsTurn) {
    EXPECT_EQ(replay("background-agent-short"),
              "file (no status): Idle\n"
              "SessionStart: Idle | ~0 tools\n"
              "file idle: Idle | ~0 tools\n"
              "UserPromptSubmit: Idle | 0 tools\n"
              "file busy: Working | 0 tools\n"
              "PreToolUse: Working | Agent | 1 tool\n"
              "PostToolUse: Working | Agent | 1 tool\n"
              "UserPromptSubmit: Working | Agent | 1 tool\n"  // the task notification
              "Stop: Working | reply | 1 tool\n"
              "file idle: Review | reply | 1 tool\n"
              "file removed: Review | reply | 1 tool\n"
              "SessionEnd: gone\n");
}

// An approved command that runs for six seconds. No hook comes at the approval; the session file
// turns busy right after it, so the bar works from then until the command ends. Before that, the
// question: the hook that asks arrives while the file still says busy (as older releases' files
// said all along), and the question shows.
TEST(RecordedSessions, AnApprovedCommandWorksFromTheFilesChange) {
    const std::pair<const char*, const char*> cases[] = {
        {"approve-long-command",
         "SessionStart: Idle | ~0 tools\n"
         "file (no status): Idle | ~0 tools\n"
         "file idle: Idle | ~0 tools\n"
         "file busy: Working | ~0 tools\n"
         "UserPromptSubmit: Working | 0 tools\n"
         "PreToolUse: Working | Bash | 1 tool\n"
         "PermissionRequest: Needs approval | Bash | 1 tool\n"
         "file waiting: Needs approval | Bash | 1 tool\n"
         "file busy: Working | Bash | 1 tool\n"  // approved
         "PostToolUse: Working | Bash | 1 tool\n"
         "Stop: Working | reply | 1 tool\n"
         "file idle: Review | reply | 1 tool\n"
         "SessionEnd: Idle\n"
         "file removed: gone\n"},
        // Approved only after the agent's reminder that it asks, a newer hook than the question.
        {"approve-after-notification",
         "file (no status): Idle\n"
         "SessionStart: Idle | ~0 tools\n"
         "file idle: Idle | ~0 tools\n"
         "UserPromptSubmit: Idle | 0 tools\n"
         "file busy: Working | 0 tools\n"
         "PreToolUse: Working | Bash | 1 tool\n"
         "PermissionRequest: Needs approval | Bash | 1 tool\n"
         "file waiting: Needs approval | Bash | 1 tool\n"
         "Notification: Needs approval | Bash | 1 tool\n"
         "file busy: Working | Bash | 1 tool\n"  // approved
         "PostToolUse: Working | Bash | 1 tool\n"
         "Stop: Working | reply | 1 tool\n"
         "file idle: Review | reply | 1 tool\n"
         "SessionEnd: Idle\n"
         "file removed: gone\n"},
    };
    for (const auto& [scenario, expected] : cases) EXPECT_EQ(replay(scenario), expected) << scenario;
}

// A background agent outlives its turn: the stop lists it as running, and ten seconds later the
// finished task comes back as a prompt of its own with a new prompt id, then its own stop. The
// terminal shows one turn, and so does the card: the count and the reply stay.
TEST(RecordedSessions, ABackgroundAgentThatOutlivesItsTurnKeepsTheTurnsCount) {
    EXPECT_EQ(replay("background-agent-outlives-turn"),
              "SessionStart: Idle | ~0 tools\n"
              "file (no status): Idle | ~0 tools\n"
              "file idle: Idle | ~0 tools\n"
              "UserPromptSubmit: Idle | 0 tools\n"
              "file busy: Working | 0 tools\n"
              "PreToolUse: Working | Agent | 1 tool\n"
              "PostToolUse: Working | Agent | 1 tool\n"
              "Stop: Working | reply | 1 tool\n"              // the agent still runs; the file stays busy
              "UserPromptSubmit: Working | reply | 1 tool\n"  // the task notification
              "file busy: Working | reply | 1 tool\n"
              "Stop: Working | reply | 1 tool\n"
              "file idle: Review | reply | 1 tool\n"
              "SessionEnd: Idle\n"
              "file removed: gone\n");
}
