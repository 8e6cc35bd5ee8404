/*
 * Keeps typed settings in an INI file by writing each JSON value as its dumped text and bytes as a
 * QByteArray. The stored variant's type is what separates the two: value() and data() each refuse
 * what the other one reads. string() and boolean() narrow value() further, and the two free
 * functions at the end feed stored texts to LaunchSettings.
 */
#include "app/shell/Defaults.h"

#include "app/widgets/QtText.h"
#include "core/base/JsonRead.h"
#include "core/shell/LaunchSettings.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace pirok {

namespace {}  // namespace

std::unique_ptr<Defaults> Defaults::standard() {
    // The file QSettings("Pirok", "Pirok") uses on Linux; named here so that a change of
    // XDG_CONFIG_HOME after the first use still takes effect.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty()) return nullptr;
    return std::make_unique<Defaults>(folder + QStringLiteral("/Pirok/Pirok.conf"));
}

Defaults::Defaults(const QString& file) : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

Defaults::~Defaults() = default;

QString Defaults::fileName() const { return settings_->fileName(); }

// set(key, "left") stores the text with its JSON quotes and set(key, true) stores a bare true, so
// parsing restores the type. A bare left in the file is no JSON and comes back as a text, while a
// bare 12 comes back as a number, for which string() gives none.
std::optional<nlohmann::json> Defaults::value(std::string_view key) const {
    const QVariant stored = settings_->value(qString(key));
    if (!stored.isValid() || stored.typeId() == QMetaType::QByteArray) return std::nullopt;
    const std::string text = stored.toString().toStdString();
    auto parsed = jsontext::parseJson(text);
    if (!parsed) return nlohmann::json(text);  // written by hand: a plain text
    return parsed;
}

std::optional<std::string> Defaults::data(std::string_view key) const {
    const QVariant stored = settings_->value(qString(key));
    // A missing key yields an invalid variant, whose type is not QByteArray either, so this one
    // test covers both cases.
    if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
    return stored.toByteArray().toStdString();
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    const auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
    const auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

void Defaults::set(std::string_view key, const nlohmann::json& value) {
    // dump() throws on a text that is not valid UTF-8, before the stored value is touched.
    settings_->setValue(qString(key), QString::fromStdString(value.dump()));
    settings_->sync();
}

void Defaults::setData(std::string_view key, std::string_view bytes) {
    // The explicit length keeps zero bytes inside the data.
    settings_->setValue(qString(key), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    settings_->sync();
}

void Defaults::remove(std::string_view key) {
    // QSettings also removes the keys below this one, so removing "a" takes "a/b" with it.
    settings_->remove(qString(key));
    settings_->sync();
}

std::optional<BarEdge> storedEdge(const Defaults* defaults) {
    if (!defaults) return std::nullopt;
    return LaunchSettings::storedEdge(defaults->string(LaunchSettings::barEdgeKey));
}

PermissionMode defaultMode(const Environment& environment, const Defaults* defaults, PermissionMode unstored) {
    // Whether a store exists is passed separately, since the text is none both without a store and
    // with nothing stored.
    return LaunchSettings::defaultMode(environment, defaults != nullptr,
                                       defaults ? defaults->string(LaunchSettings::permissionModeKey) : std::nullopt,
                                       unstored);
}

}  // namespace pirok
