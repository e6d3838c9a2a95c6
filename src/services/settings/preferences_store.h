#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace veltra {

// A value the store holds under a key that is none of the three kinds Veltra writes
// (a fraction, null, a list, …); `typeName` describes it for the error message.
struct ForeignPreference {
    QString typeName;
    bool operator==(const ForeignPreference &) const = default;
};

// What one key holds: text, a bool, a 64-bit integer, or something else.
using PreferenceValue = std::variant<QString, bool, qint64, ForeignPreference>;

// Values under their keys, in the order they are to be stored.
using PreferenceValues = std::vector<std::pair<QString, PreferenceValue>>;

// The user's preferences store: typed values under plain keys.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // The value under `key`, or nothing when the key is absent. Throws SettingsError
    // when the store itself cannot be read.
    virtual std::optional<PreferenceValue> read(const QString &key) = 0;

    // Stores each value (never a ForeignPreference) under its key, all in one go: a store kept
    // in a file rewrites it once. Throws SettingsError on failure; a store that can hold
    // all or none then holds none.
    virtual void writeAll(const PreferenceValues &values) = 0;

    // Where the values live, for error messages (a file path, a domain name).
    virtual QString location() const = 0;

    // The platform's store: native preferences on macOS, else
    // <generic config folder>/Veltra/settings.json.
    static std::unique_ptr<PreferencesStore> openDefault();
};

} // namespace veltra
