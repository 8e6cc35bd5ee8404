#pragma once
// The application's one string catalogue and its language, each made once, on first use, and
// kept for the life of the process. The tables are compiled into the binary as Qt resources:
// ":/<language>.lproj/Pirok.strings".
#include "core/shell/Catalog.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok::L10n {

// Makes the compiled-in resources readable; root() does it itself. Idempotent.
void registerResources();

// The folder the string tables lie in: the resource root ":/", none when it holds nothing.
std::optional<QString> root();

// The catalogue read from root(); lookups that find no text are logged.
const Catalog& catalog();
// catalog().resolve() of the user's preferred languages.
const std::string& language();

// The user's preferred languages as the platform lists them, most preferred first.
std::vector<std::string> preferredLanguages();

// Reads the string tables under a folder on disk or in the resources; never fails.
Catalog read(const std::optional<QString>& folder, Catalog::Log log);

// The text of a key in the application's language, filled with the values.
QString text(std::string_view key, const Catalog::Values& values = {});

}  // namespace pirok::L10n
