/*
 * Turns one parsed HTTP request into an answer for the caller and, on some routes, a delivery for
 * the application. handle() asks dispatch() for the route, which checks the Origin and Host
 * headers before it looks at the path, and passes the request on to hook(), usage() or
 * permission(). Those three read the body through jsonObject() and answer 400 when it gives none.
 * Around this path stand the helpers that choose the port, build the fixed answers, make request
 * ids and write the installed curl command.
 */
#include "core/endpoint/LocalAPI.h"

#include "core/base/JsonDepth.h"
#include "core/base/JsonRead.h"

#include <algorithm>
#include <array>
#include <random>

namespace pirok::LocalAPI {

namespace {

using nlohmann::json;

// Written out by hand because it is needed exactly when the JSON library has failed to encode an
// answer.
constexpr std::string_view fallbackError =
    R"({"error":{"code":"encodingFailed","message":"the answer could not be encoded"}})";
constexpr std::string_view objectExpected = "a JSON object is expected";

Response badRequest() { return {Status::badRequest, error("badRequest", objectExpected)}; }

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL reference may hold as they stand (RFC 3986: unreserved, reserved and "%").
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    constexpr std::string_view others = "-._~:/?#[]@!$&'()*+,;=%";
    return others.find(c) != std::string_view::npos;
}

Outcome hook(const HTTPRequest& request, Origin origin, AgentSource source) {
    auto object = jsonObject(request.body);
    if (!object) return {badRequest(), std::nullopt};
    const std::string taskKey(HookEvent::taskKey);
    const std::string pidKey(HookEvent::pidKey);
    // Only the headers of a local request may name the task and the process; never the payload.
    if (origin == Origin::local && request.taskID) {
        (*object)[taskKey] = *request.taskID;
    } else {
        // Erasing matters as much as setting: a body that brings its own task entry loses it when
        // the header is absent or the request is tunneled.
        object->erase(taskKey);
    }
    if (origin == Origin::local && request.pid) {
        (*object)[pidKey] = *request.pid;
    } else {
        object->erase(pidKey);
    }
    // Runs after the task and process entries are settled, so the adapter works on their final
    // values and HookEvent reads the adapted object.
    if (source == AgentSource::codex) *object = CodexHookAdapter::canonical(*object);
    return {Response{Status::ok, "{}"}, Delivery{Delivery::Hook{HookEvent(*object, source)}}};
}

Outcome usage(const HTTPRequest& request) {
    auto object = jsonObject(request.body);
    if (!object) return {badRequest(), std::nullopt};
    return {Response{Status::ok, "{}"}, Delivery{Delivery::Usage{UsageReport(*object)}}};
}

Outcome permission(const HTTPRequest& request, Origin origin, const std::function<std::string()>& makeID) {
    // Tunneled requests get the same 404 as an unknown path, before the body or the token is
    // looked at.
    if (origin == Origin::tunneled) return {noSuchEndpoint(), std::nullopt};
    auto object = jsonObject(request.body);
    if (!object) return {badRequest(), std::nullopt};
    // The body is judged before the token, so a request that lacks both a usable body and a token
    // is answered 400, not 403.
    if (!request.permissionToken) {
        return {Response{Status::forbidden, error("forbidden", "a permission token is expected")}, std::nullopt};
    }
    // makeID() runs before create() judges the object, so a request refused here has used up an id
    // as well.
    auto asked = PermissionHook::Request::create(*object, request.permissionToken, makeID());
    if (!asked) return {badRequest(), std::nullopt};
    return {std::nullopt, Delivery{Delivery::Permission{std::move(*asked)}}};
}

}  // namespace

PortChoice resolvePort(const Environment& environment) {
    auto it = environment.find("PIROK_PORT");
    if (it == environment.end() || it->second.empty()) return {defaultPort, std::nullopt};
    const std::string& text = it->second;
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    bool readable = !digits.empty();
    for (const char c : digits) {
        // Testing value before it is multiplied keeps it at 655359 or less, far from overflow,
        // however many digits follow. "65536" passes the loop and fails the range test below;
        // "655360" stops at its sixth digit. Leading zeros are harmless: "0080" gives 80.
        if (c < '0' || c > '9' || value > 65535) {
            readable = false;
            break;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // The rejected text is returned as it was set, sign included, next to the default port, so the
    // caller can report it.
    if (!readable || value < 1 || value > 65535) return {defaultPort, text};
    return {static_cast<std::uint16_t>(value), std::nullopt};
}

std::optional<Status> status(int value) {
    // A new status has to join this list as well as the switch in reasonPhrase(), or its code
    // gives none here.
    for (Status s : {Status::ok, Status::badRequest, Status::forbidden, Status::notFound}) {
        if (code(s) == value) return s;
    }
    return std::nullopt;
}

std::string_view reasonPhrase(Status s) {
    switch (s) {
        case Status::ok: return "OK";
        case Status::badRequest: return "Bad Request";
        case Status::forbidden: return "Forbidden";
        case Status::notFound: return "Not Found";
    }
    return {};
}

std::string Response::httpText() const {
    std::string text = "HTTP/1.1 ";
    text += std::to_string(code(status));
    text += ' ';
    text += reasonPhrase(status);
    text += "\r\nContent-Type: application/json\r\nContent-Length: ";
    text += std::to_string(body.size());
    text += "\r\nConnection: close\r\n\r\n";
    text += body;
    return text;
}

const Response& unknownToken() {
    static const Response response{Status::forbidden, error("forbidden", "no turn holds this permission token")};
    return response;
}

const Response& noSuchEndpoint() {
    static const Response response{Status::notFound, error("notFound", "no such endpoint")};
    return response;
}

std::string error(std::string_view code, std::string_view message) {
    try {
        // dump() throws on text that is not valid UTF-8; the fallback keeps the body a JSON
        // document even then.
        return json{{"error", {{"code", code}, {"message", message}}}}.dump();
    } catch (const json::exception&) {
        return std::string(fallbackError);
    }
}

bool isLoopback(std::string_view value) {
    std::string host(value);
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Cuts off the port at the last colon without checking it: "localhost:80" becomes "localhost"
    // and "[::1]:80" becomes "[::1]". The bracket test keeps a plain "[::1]" from being cut inside
    // the address. A bare "::1" shrinks to ":" and does not count as loopback.
    if (host.find(':') != std::string::npos && !host.ends_with(']')) host.resize(host.rfind(':'));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string path(std::string_view target) {
    const std::string whole(target);
    if (target.empty()) return whole;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (!isURLCharacter(target[i])) return whole;
        // A percent sign needs two hexadecimal digits after it. "/hook%2" has only one, so it
        // comes back whole and matches no route.
        if (target[i] == '%' && (i + 2 >= target.size() || !isHex(target[i + 1]) || !isHex(target[i + 2]))) {
            return whole;
        }
    }
    std::string_view rest = target;
    // scheme ":"
    if (isAlpha(rest.front())) {
        const auto colon = rest.find(':');
        const auto stop = rest.find_first_of("/?#");
        // A colon counts as the end of a scheme only before the first "/", "?" or "#": "a/b:c" has
        // none. When no such character occurs, stop is npos and the comparison still holds.
        if (colon != std::string_view::npos && colon < stop) {
            const auto scheme = rest.substr(0, colon);
            const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
                return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
            });
            if (valid) rest.remove_prefix(colon + 1);
        }
    }
    // "//" authority: the one place where brackets belong (an IPv6 address)
    if (rest.starts_with("//")) {
        const auto stop = std::min(rest.find_first_of("/?#", 2), rest.size());
        rest.remove_prefix(stop);
    }
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos && rest.find('#', fragment + 1) != std::string_view::npos) return whole;
    const auto end = std::min(rest.find_first_of("?#"), rest.size());
    const std::string_view found = rest.substr(0, end);
    // This test has to follow the removal of the authority, or an address such as "[::1]" would
    // make a full URL count as unusable.
    if (rest.find_first_of("[]") != std::string_view::npos) return whole;
    return std::string(found);
}

Dispatch dispatch(std::string_view method, std::string_view target, const std::optional<std::string>& origin,
                  const std::optional<std::string>& host) {
    // The mere presence of the header refuses the request, even with an empty value, which
    // HTTPRequest keeps apart from an absent one. An absent Host, in contrast, is accepted.
    if (origin) return {Dispatch::Forbidden{}};
    if (host && !isLoopback(*host)) return {Dispatch::Forbidden{}};
    const std::string p = path(target);
    // Methods are compared exactly, case included. A known path with the wrong method, such as GET
    // on "/hook", ends as not found.
    if (method == "POST") {
        if (p == "/hook" || p == "/hook/claude") return {Dispatch::Hook{AgentSource::claude}};
        if (p == "/hook/codex") return {Dispatch::Hook{AgentSource::codex}};
        if (p == "/usage/claude") return {Dispatch::Usage{AgentSource::claude}};
        if (p == PermissionHook::path) return {Dispatch::Permission{}};
    } else if (method == "GET" && p == "/health") {
        return {Dispatch::Health{}};
    }
    return {Dispatch::NotFound{}};
}

std::optional<json> jsonObject(std::string_view body) {
    // Depth is measured on the text first, so a body nested too deeply is refused before the
    // parser builds anything from it.
    if (!jsontext::depthWithin(body, maximumDepth)) return std::nullopt;
    auto parsed = jsontext::parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string randomRequestID() {
    thread_local std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = device();
        // Each draw supplies four bytes, lowest first, so four draws fill all sixteen.
        for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
        // hyphens, the 36 reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 0x0F];
    }
    return id;
}

Outcome handle(const HTTPRequest& request, Origin origin, const std::function<std::string()>& makeID) {
    const Dispatch route = dispatch(request.method, request.target, request.origin, request.host);
    return std::visit(
        [&](const auto& r) -> Outcome {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Dispatch::Forbidden>) {
                return {Response{Status::forbidden, error("forbidden", "browser requests are not accepted")},
                        std::nullopt};
            } else if constexpr (std::is_same_v<R, Dispatch::NotFound>) {
                return {noSuchEndpoint(), std::nullopt};
            } else if constexpr (std::is_same_v<R, Dispatch::Health>) {
                return {Response{Status::ok, R"({"ok":true})"}, std::nullopt};
            } else if constexpr (std::is_same_v<R, Dispatch::Usage>) {
                return usage(request);
            } else if constexpr (std::is_same_v<R, Dispatch::Hook>) {
                return hook(request, origin, r.source);
            } else {
                // This branch takes whatever route is left, which is Dispatch::Permission; a new
                // route type needs its own branch ahead of it.
                return permission(request, origin, makeID);
            }
        },
        route.value);
}

std::string installedHookCommand(AgentSource source) {
    // The shell that runs the hook expands $PPID, so the header names that shell's parent process.
    // An unset PIROK_TASK sends no task. The time limit of two seconds and the final "|| true"
    // keep an absent or slow endpoint from failing the hook, and --data-binary passes standard
    // input on with its line breaks.
    return "curl -s -m 2 -X POST -H 'Content-Type: application/json' -H \"X-Pirok-Task: ${PIROK_TASK:-}\" "
           "-H \"X-Pirok-Pid: $PPID\" --data-binary @- http://127.0.0.1:" +
           std::to_string(defaultPort) + hookPath(source) + " >/dev/null 2>&1 || true";
}

}  // namespace pirok::LocalAPI
