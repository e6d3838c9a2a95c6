#include <QtGlobal>

// Only macOS keeps its preferences natively; elsewhere the JSON file store is used.
#ifdef Q_OS_MACOS

#include "services/settings/native_preferences_store.h"

#include "services/settings/settings_error.h"

#include <QMetaType>
#include <QVariant>

#include <limits>

NativePreferencesStore::NativePreferencesStore()
    : _settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltra"), QStringLiteral("Veltra"))
{
}

QCoro::Task<std::optional<PreferenceValue>> NativePreferencesStore::read(QString key)
{
    if (_settings.status() == QSettings::AccessError)
        throw SettingsError(QStringLiteral("The preferences %1 cannot be read.").arg(location()));
    if (!_settings.contains(key))
        co_return std::nullopt;
    const QVariant v = _settings.value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        co_return PreferenceValue(v.toString());
    case QMetaType::Bool:
        co_return PreferenceValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        co_return PreferenceValue(qint64(v.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        bool fits = v.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
        if (fits)
            co_return PreferenceValue(qint64(v.toULongLong()));
        co_return PreferenceValue(ForeignPreference{QStringLiteral("an integer beyond 64 bits")});
    }
    case QMetaType::Double:
    case QMetaType::Float:
        co_return PreferenceValue(ForeignPreference{QStringLiteral("a number with a fraction")});
    default:
        co_return PreferenceValue(ForeignPreference{QString::fromLatin1(v.typeName())});
    }
}

QCoro::Task<> NativePreferencesStore::write(QString key, PreferenceValue value)
{
    if (const auto *s = std::get_if<QString>(&value))
        _settings.setValue(key, *s);
    else if (const auto *b = std::get_if<bool>(&value))
        _settings.setValue(key, *b);
    else if (const auto *i = std::get_if<qint64>(&value))
        _settings.setValue(key, qlonglong(*i));
    else
        throw SettingsError(QStringLiteral("Only text, bool and integer settings can be stored."));
    _settings.sync();
    if (_settings.status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("The preferences %1 cannot be written.").arg(location()));
    co_return;
}

#endif
