#pragma once
// The loopback endpoint's protocol: who may call, which route a request takes, what it is
// answered and what it hands to the application; and the fixed values the rest of the system
// shares about the endpoint (its port, the canned refusals, the installed hook command).
#include "core/base/Environment.h"
#include "core/model/AgentSource.h"
#include "core/endpoint/HTTPRequest.h"
#include "core/model/HookEvent.h"
#include "core/endpoint/PermissionHook.h"
#include "core/model/UsageReport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pirok {

namespace LocalAPI {

// The port every installed command names, whatever port a running instance listens on.
inline constexpr std::uint16_t defaultPort = 48151;

// The local endpoint's port from the environment (PIROK_PORT), and the PIROK_PORT text when it
// was set but not usable.
struct PortChoice {
    std::uint16_t port = defaultPort;
    std::optional<std::string> rejectedOverride;
    bool operator==(const PortChoice&) const = default;
};
PortChoice resolvePort(const Environment& environment);

// HTTP status codes the endpoint answers with.
enum class Status : int { ok = 200, badRequest = 400, forbidden = 403, notFound = 404 };
// The status with that code; none for any other code.
std::optional<Status> status(int code);
constexpr int code(Status s) { return static_cast<int>(s); }
std::string_view reasonPhrase(Status s);

struct Response {
    Status status = Status::ok;
    std::string body;  // always a JSON document

    // The whole HTTP/1.1 answer: status line, Content-Type, Content-Length (UTF-8 bytes of the
    // body), Connection: close, a blank line and the body.
    std::string httpText() const;
    bool operator==(const Response&) const = default;
};

// 403 "no turn holds this permission token" and 404 "no such endpoint"; built once.
const Response& unknownToken();
const Response& noSuchEndpoint();

// Which listener a request came through: this machine's own, or one that serves a remote
// machine through its reverse tunnel.
enum class Origin { local, tunneled };

// The route of a request.
struct Dispatch {
    struct Hook {
        AgentSource source = AgentSource::claude;
        bool operator==(const Hook&) const = default;
    };
    struct Usage {
        AgentSource source = AgentSource::claude;
        bool operator==(const Usage&) const = default;
    };
    struct Forbidden {
        bool operator==(const Forbidden&) const = default;
    };
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    struct Permission {
        bool operator==(const Permission&) const = default;
    };
    struct Health {
        bool operator==(const Health&) const = default;
    };

    std::variant<Hook, Usage, Forbidden, NotFound, Permission, Health> value;
    bool operator==(const Dispatch&) const = default;
};

// What a request hands to the application.
struct Delivery {
    struct Hook {
        HookEvent event;
        bool operator==(const Hook&) const = default;
    };
    struct Usage {
        UsageReport report;
        bool operator==(const Usage&) const = default;
    };
    // A chat turn's permission request; its connection stays open until it is answered.
    struct Permission {
        PermissionHook::Request request;
        bool operator==(const Permission&) const = default;
    };

    std::variant<Hook, Usage, Permission> value;
    bool operator==(const Delivery&) const = default;
};

struct Outcome {
    std::optional<Response> response;  // none: hold the connection for a later answer
    std::optional<Delivery> delivery;
    bool operator==(const Outcome&) const = default;
};

// The access check and the route.
Dispatch dispatch(std::string_view method, std::string_view target, const std::optional<std::string>& origin,
                  const std::optional<std::string>& host);
// Whether a Host header value names this machine's loopback interface.
bool isLoopback(std::string_view host);
// The path of a request target read as a URL reference (query and fragment dropped, nothing
// decoded), or the whole target when it is not one.
std::string path(std::string_view target);

// A new random request id: a version 4 UUID, upper-case hexadecimal with hyphens.
std::string randomRequestID();

// The whole handling of one request. `makeID` gives the id of a permission request.
Outcome handle(const HTTPRequest& request, Origin origin, const std::function<std::string()>& makeID = randomRequestID);

// The JSON error body {"error":{"code":…,"message":…}}.
std::string error(std::string_view code, std::string_view message);

// The deepest nesting of arrays and objects a body may have to count as a JSON object.
inline constexpr int maximumDepth = 512;
// The body as a JSON object, or none (empty, invalid, not an object, or nested too deeply).
std::optional<nlohmann::json> jsonObject(std::string_view body);

// The shell command the hook settings install for an agent: posts the hook's JSON from standard
// input to the endpoint and never fails the agent's hook.
std::string installedHookCommand(AgentSource source);

}  // namespace LocalAPI

}  // namespace pirok
