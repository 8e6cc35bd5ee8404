#pragma once
// What the detail card beside the open bar shows for the selected row: one SessionDetail, built
// from the row and its signal, with the application that hosts the session. Looking the host up
// walks the process tree, while the model is fed on every refresh; so the host is looked up once
// per (entity, process id) and kept until the selection goes away. The card's button looks it
// up afresh (go()).
//
// The look-up and the activation are stored functions, so that the model runs without a process
// table or a window server; the application sets them to the live ones. Every change of the
// published detail is announced through `onPublish`, once. Main thread only.
#include "core/bar/SessionRowsModel.h"
#include "core/detail/SessionHost.h"
#include "core/model/Signal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace pirok {

struct SessionDetail {
    std::string entity;
    std::string label;
    std::optional<AgentSource> source;
    Phase phase = Phase::idle;
    std::optional<Date> enteredAt;             // when the row entered its phase
    std::optional<Signal::Activity> activity;  // none without a signal or without activity
    std::optional<std::string> machine;        // the remote machine; none on this computer
    std::optional<Signal::Machine::Dim> dim;   // while that machine is dimmed
    Signal::Kind kind = Signal::Kind::session;
    std::optional<std::string> folder;  // a chat's working folder (kind job only)
    SessionHost host;                   // notFound until the model sets it

    bool operator==(const SessionDetail&) const = default;
};

// Which piece of the session's activity the card's body shows.
struct CardBody {
    struct Reply {
        std::string text;
        bool operator==(const Reply&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<Signal::Activity::Tool, Reply, None> value = None{};

    CardBody() = default;
    CardBody(Signal::Activity::Tool tool) : value(std::move(tool)) {}
    CardBody(Reply reply) : value(std::move(reply)) {}
    CardBody(None none) : value(none) {}
    bool operator==(const CardBody&) const = default;

    const Signal::Activity::Tool* tool() const { return std::get_if<Signal::Activity::Tool>(&value); }
    const Reply* reply() const { return std::get_if<Reply>(&value); }
    bool isNone() const { return std::holds_alternative<None>(value); }

    // First match: no activity gives none; the tool waiting for the user; a reply of at least
    // one character; the last tool; else none.
    static CardBody pick(const std::optional<Signal::Activity>& activity);
};

class DetailModel {
public:
    // Looks up the host of a process id. The default finds nothing.
    std::function<SessionHost(std::optional<std::int32_t> pid)> resolveHost;
    // Brings a host to the front; true when it was. The default activates nothing.
    std::function<bool(const SessionHost::App& app)> activate;
    // After every change of the published detail.
    std::function<void()> onPublish;

    DetailModel();
    DetailModel(const DetailModel&) = delete;
    DetailModel& operator=(const DetailModel&) = delete;

    const std::optional<SessionDetail>& detail() const { return detail_; }

    // The selected, visible row on every refresh and selection, with the signal of its entity
    // (none when the refresh holds none). True when a new detail was published.
    bool update(const SessionRow& row, const std::optional<Signal>& signal);
    // The card's button on a row that is not a chat: looks the host up again and activates it.
    // True when an application was activated.
    bool go();
    // Deselection: the next update looks the host up again. The detail stays as it is.
    void forgetHost() { hostKey_.reset(); }

    // The entity and process id of the last look-up, while it is kept.
    struct HostKey {
        std::string entity;
        std::optional<std::int32_t> pid;
        bool operator==(const HostKey&) const = default;
    };
    const std::optional<HostKey>& hostKey() const { return hostKey_; }

private:
    void publish(SessionDetail detail);

    std::optional<SessionDetail> detail_;
    std::optional<HostKey> hostKey_;
};

}  // namespace pirok
