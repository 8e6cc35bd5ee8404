#include "core/endpoint/HTTPRequest.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace pirok {

namespace {

constexpr std::string_view headEnd = "\r\n\r\n";
constexpr std::string_view lineEnd = "\r\n";

// Latin-1 bytes as UTF-8 text: every byte is the character with the same code.
std::string fromLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Space, tab and the no-break space (byte 0xA0 in Latin-1).
bool isHorizontalBlank(char c) { return c == ' ' || c == '\t' || static_cast<unsigned char>(c) == 0xA0; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isHorizontalBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isHorizontalBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Header names are compared with ASCII names only, and no Latin-1 letter lower-cases into
// ASCII, so folding ASCII letters is enough.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> nonEmpty(std::string_view value) {
    if (value.empty()) return std::nullopt;
    return fromLatin1(value);
}

struct Head {
    HTTPRequest request;  // everything but the body
    std::uint64_t contentLength = 0;
    std::size_t bodyStart = 0;
};

std::optional<Head> readHead(std::string_view bytes) {
    const auto end = bytes.find(headEnd);
    if (end == std::string_view::npos) return std::nullopt;
    Head head;
    head.bodyStart = end + headEnd.size();
    std::string_view rest = bytes.substr(0, end);

    // Lines end at CR LF only; a lone CR or LF stays part of its line.
    bool last = false;
    auto takeLine = [&rest, &last]() {
        const auto cut = rest.find(lineEnd);
        const std::string_view line = rest.substr(0, cut);
        last = cut == std::string_view::npos;
        rest = last ? std::string_view() : rest.substr(cut + lineEnd.size());
        return line;
    };

    // Request line: tokens between single spaces, empty ones dropped.
    const std::string_view requestLine = takeLine();
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < requestLine.size() && tokens.size() < 2;) {
        if (requestLine[i] == ' ') {
            ++i;
            continue;
        }
        const auto stop = std::min(requestLine.find(' ', i), requestLine.size());
        tokens.push_back(requestLine.substr(i, stop - i));
        i = stop;
    }
    if (tokens.size() < 2) return std::nullopt;
    head.request.method = fromLatin1(tokens[0]);
    head.request.target = fromLatin1(tokens[1]);

    while (!last) {
        const std::string_view line = takeLine();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lowered(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        HTTPRequest& r = head.request;
        if (name == "content-length") {
            head.contentLength = HTTPRequest::contentLength(value);
        } else if (name == "x-pirok-task") {
            r.taskID = nonEmpty(value);
        } else if (name == "x-pirok-pid") {
            r.pid = nonEmpty(value);
        } else if (name == "origin") {
            r.origin = fromLatin1(value);
        } else if (name == "host") {
            r.host = fromLatin1(value);
        } else if (name == "x-pirok-permission") {
            r.permissionToken = nonEmpty(value);
        }
    }
    return head;
}

}  // namespace

std::uint64_t HTTPRequest::contentLength(std::string_view value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    if (i == value.size()) return 0;
    // Magnitudes up to 2^63 are representable (the most negative value); beyond is unreadable.
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t magnitude = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) return 0;
    if (magnitude == limit) return 0;  // 2^63 is outside the range of a signed 64-bit value
    return magnitude;
}

std::optional<std::size_t> HTTPRequest::expectedLength(std::string_view bytes) {
    const auto head = readHead(bytes);
    if (!head) return std::nullopt;
    // The content length is at most 2^63 - 1 and the head is in memory, so this cannot wrap.
    return head->bodyStart + head->contentLength;
}

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view bytes) {
    auto head = readHead(bytes);
    if (!head) return std::nullopt;
    const std::size_t available = bytes.size() - head->bodyStart;
    if (available < head->contentLength) return std::nullopt;
    HTTPRequest request = std::move(head->request);
    request.body = std::string(bytes.substr(head->bodyStart, static_cast<std::size_t>(head->contentLength)));
    return request;
}

}  // namespace pirok
