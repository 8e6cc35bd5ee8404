#pragma once
// The user's defaults: a small typed store over QSettings (organisation and application
// "Pirok", so $XDG_CONFIG_HOME/Pirok/Pirok.conf). Each value keeps its JSON type across a
// save and a load: Booleans stay Booleans, texts texts, numbers numbers, lists and dictionaries
// what they were; data (bytes) is stored as data and is never mistaken for a text.
#include "core/bar/BarEdge.h"
#include "core/base/Environment.h"
#include "core/model/PermissionMode.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace pirok {

class Defaults {
public:
    // The user's own store. The file follows XDG_CONFIG_HOME as it is at the call.
    static std::unique_ptr<Defaults> standard();
    // A store in the given file.
    explicit Defaults(const QString& file);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    QString fileName() const;

    // The stored JSON value; none when nothing or data is stored under the key.
    std::optional<nlohmann::json> value(std::string_view key) const;
    // The stored bytes, only when they were stored as data.
    std::optional<std::string> data(std::string_view key) const;
    // The stored value when it is a text; when it is a Boolean.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;

    // Each write reaches the file before it returns.
    void set(std::string_view key, const nlohmann::json& value);
    void setData(std::string_view key, std::string_view bytes);
    void remove(std::string_view key);

private:
    std::unique_ptr<QSettings> settings_;
};

// The text stored under "bar.edge", read as an edge: exactly "left" or "right"; none without a store.
std::optional<BarEdge> storedEdge(const Defaults* defaults);
// The permission mode of a new chat (see LaunchSettings::defaultMode).
PermissionMode defaultMode(const Environment& environment, const Defaults* defaults, PermissionMode unstored);

}  // namespace pirok
