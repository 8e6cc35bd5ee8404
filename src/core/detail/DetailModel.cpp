/*
 * Builds the detail from a row and its signal, and publishes it only when it differs from the last
 * one. update() reuses the host of the published detail while hostKey_ matches, whereas go()
 * always resolves again. Both end in publish(), the one place that writes detail_.
 */
#include "core/detail/DetailModel.h"

namespace pirok {

namespace {

std::optional<std::int32_t> pidOf(const std::optional<Signal::Activity>& activity) {
    return activity ? activity->pid : std::nullopt;
}

// Remote sessions and the system's own chats have no host to look up.
bool hasNoHost(const std::optional<std::string>& machine, Signal::Kind kind) {
    return machine.has_value() || kind == Signal::Kind::job;
}

}  // namespace

CardBody CardBody::pick(const std::optional<Signal::Activity>& activity) {
    if (!activity) return None{};
    if (activity->blockingTool) return *activity->blockingTool;
    if (activity->lastReply && !activity->lastReply->empty()) return Reply{*activity->lastReply};
    if (activity->lastTool) return *activity->lastTool;
    return None{};
}

DetailModel::DetailModel()
    : resolveHost([](std::optional<std::int32_t>) { return SessionHost(SessionHost::NotFound{}); }),
      activate([](const SessionHost::App&) { return false; }) {}

bool DetailModel::update(const SessionRow& row, const std::optional<Signal>& signal) {
    const std::optional<Signal::Activity> activity = signal ? signal->activity : std::nullopt;
    const auto pid = pidOf(activity);

    SessionDetail next;
    next.entity = row.entity;
    next.label = row.label;
    next.source = row.source;
    next.phase = row.phase;
    next.enteredAt = row.enteredAt;
    next.activity = activity;
    next.machine = row.machine;
    next.dim = row.dim;
    next.kind = row.kind;
    if (row.kind == Signal::Kind::job && signal) next.folder = signal->detail;

    if (hasNoHost(row.machine, row.kind)) {
        hostKey_.reset();
    } else if (hostKey_ && hostKey_->entity == row.entity && hostKey_->pid == pid && detail_) {
        next.host = detail_->host;
    } else {
        next.host = resolveHost(pid);
        hostKey_ = HostKey{row.entity, pid};
    }

    if (detail_ == next) return false;
    publish(std::move(next));
    return true;
}

bool DetailModel::go() {
    if (!detail_) return false;
    if (hasNoHost(detail_->machine, detail_->kind)) return false;
    SessionHost host = resolveHost(pidOf(detail_->activity));
    // An unchanged host is activated without publishing, so onPublish runs only for a real change.
    if (host == detail_->host) {
        if (const auto* app = host.app()) return activate(*app);
        return false;
    }
    SessionDetail next = *detail_;
    // The host is copied, not moved, because it is still needed after publish(), whose callback
    // may replace detail_.
    next.host = host;
    publish(std::move(next));
    if (const auto* app = host.app()) return activate(*app);
    return false;
}

void DetailModel::publish(SessionDetail detail) {
    // The detail is stored first, so that the callback already reads the new one through detail().
    detail_ = std::move(detail);
    if (onPublish) onPublish();
}

}  // namespace pirok
