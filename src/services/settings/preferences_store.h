#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

// A value the store holds under a key that is none of the three kinds Veltra writes
// (a fraction, null, a list, …); `typeName` describes it for the error message.
struct ForeignPreference {
    QString typeName;
    bool operator==(const ForeignPreference &) const = default;
};

// What one key holds: text, a bool, a 64-bit integer, or something else.
using PreferenceValue = std::variant<QString, bool, qint64, ForeignPreference>;

// The user's preferences store: typed values under plain keys.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // The value under `key`, or nothing when the key is absent. Throws SettingsError
    // when the store itself cannot be read.
    virtual QCoro::Task<std::optional<PreferenceValue>> read(QString key) = 0;

    // Stores `value` (never a ForeignPreference) under `key`. Throws SettingsError on failure.
    virtual QCoro::Task<> write(QString key, PreferenceValue value) = 0;

    // Where the values live, for error messages (a file path, a domain name).
    virtual QString location() const = 0;

    // The platform's store: native preferences on macOS, else
    // <generic config folder>/Veltra/settings.json.
    static std::unique_ptr<PreferencesStore> openDefault();
};
