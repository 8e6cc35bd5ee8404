#include "core/base/JsonRead.h"

namespace pirok::jsontext {

std::expected<nlohmann::json, Fault> readJson(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected(Fault::nulByte);
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        // The reader counts the end of its input as one byte past the last.
        return std::unexpected(error.byte > text.size() ? Fault::cutShort : Fault::notJSON);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(Fault::notJSON);  // a number beyond the double range
    }
}

std::optional<nlohmann::json> parseJson(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace pirok::jsontext
