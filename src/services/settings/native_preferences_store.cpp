#include <QtGlobal>

// Only macOS keeps its preferences natively; elsewhere the JSON file store is used.
#ifdef Q_OS_MACOS

#include "services/settings/native_preferences_store.h"

#include "services/settings/settings_error.h"

#include <QMetaType>
#include <QVariant>

#include <limits>

namespace veltra {

NativePreferencesStore::NativePreferencesStore()
    : _settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltra"), QStringLiteral("Veltra"))
{
}

std::optional<PreferenceValue> NativePreferencesStore::read(const QString &key)
{
    if (_settings.status() == QSettings::AccessError)
        throw SettingsError(QStringLiteral("The preferences %1 cannot be read.").arg(location()));
    if (!_settings.contains(key))
        return std::nullopt;
    const QVariant v = _settings.value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return PreferenceValue(v.toString());
    case QMetaType::Bool:
        return PreferenceValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return PreferenceValue(qint64(v.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        if (v.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            return PreferenceValue(qint64(v.toULongLong()));
        return PreferenceValue(ForeignPreference{QStringLiteral("an integer beyond 64 bits")});
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return PreferenceValue(ForeignPreference{QStringLiteral("a number with a fraction")});
    default:
        return PreferenceValue(ForeignPreference{QString::fromLatin1(v.typeName())});
    }
}

void NativePreferencesStore::writeAll(const PreferenceValues &values)
{
    // Every value is checked before the first is set, so a bad one leaves the store as it was.
    for (const auto &entry : values)
        if (std::holds_alternative<ForeignPreference>(entry.second))
            throw SettingsError(QStringLiteral("Only text, bool and integer settings can be stored."));
    for (const auto &[key, value] : values) {
        if (const auto *s = std::get_if<QString>(&value))
            _settings.setValue(key, *s);
        else if (const auto *b = std::get_if<bool>(&value))
            _settings.setValue(key, *b);
        else if (const auto *i = std::get_if<qint64>(&value))
            _settings.setValue(key, qlonglong(*i));
    }
    // One flush to the system's store for the whole record.
    _settings.sync();
    if (_settings.status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("The preferences %1 cannot be written.").arg(location()));
}

} // namespace veltra

#endif
