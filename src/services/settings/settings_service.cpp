#include "services/settings/settings_service.h"

#include "services/settings/settings_error.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

namespace veltra {

namespace {

QString typeName(const PreferenceValue &v)
{
    if (std::holds_alternative<QString>(v))
        return QStringLiteral("text");
    if (std::holds_alternative<bool>(v))
        return QStringLiteral("a bool");
    if (std::holds_alternative<qint64>(v))
        return QStringLiteral("an integer");
    return std::get<ForeignPreference>(v).typeName;
}

[[noreturn]] void wrongType(const PreferencesStore &store, const QString &key, const QString &expected,
                            const PreferenceValue &found)
{
    throw SettingsError(QStringLiteral("The setting \"%1\" in %2 has the wrong type: expected %3, found %4.")
                            .arg(key, QDir::toNativeSeparators(store.location()), expected, typeName(found)));
}

// One key of one type; absent stays absent.
template <typename T> std::optional<T> readTyped(PreferencesStore &store, const QString &key, const QString &expected)
{
    const std::optional<PreferenceValue> v = store.read(key);
    if (!v)
        return std::nullopt;
    if (const T *typed = std::get_if<T>(&*v))
        return *typed;
    wrongType(store, key, expected, *v);
}

std::optional<QString> readText(PreferencesStore &store, const QString &key)
{
    return readTyped<QString>(store, key, QStringLiteral("text"));
}

std::optional<bool> readBool(PreferencesStore &store, const QString &key)
{
    return readTyped<bool>(store, key, QStringLiteral("a bool"));
}

std::optional<qint64> readInteger(PreferencesStore &store, const QString &key)
{
    return readTyped<qint64>(store, key, QStringLiteral("an integer"));
}

} // namespace

SettingsService::HomeRule SettingsService::platformHomeRule()
{
#ifdef Q_OS_MACOS
    return HomeRule::macOS;
#else
    return HomeRule::desktop;
#endif
}

SettingsService::SettingsService() : SettingsService(PreferencesStore::openDefault()) {}

SettingsService::SettingsService(std::unique_ptr<PreferencesStore> store, HomeRule rule)
    : _store(std::move(store)), _rule(rule)
{
}

QString SettingsService::homeDirFor(HomeRule rule)
{
    if (rule == HomeRule::desktop)
        return QDir::homePath();
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("/tmp") : QStringLiteral("/Users/") + user;
}

QString SettingsService::defaultNodeDirFor(HomeRule rule)
{
    if (rule == HomeRule::desktop)
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Veltra/node");
    return homeDirFor(rule) + QStringLiteral("/Library/Application Support/Veltra/node");
}

QString SettingsService::homeDir() const { return homeDirFor(_rule); }
QString SettingsService::defaultNodeDir() const { return defaultNodeDirFor(_rule); }

AppSettings SettingsService::load()
{
    PreferencesStore &store = *_store;
    const QString home = homeDirFor(_rule);

    // One read after another, in this order; the first failure ends the load.
    const auto localDirectory = readText(store, QStringLiteral("local_directory"));
    const auto gatewayUrl = readText(store, QStringLiteral("gateway_url"));
    const auto tahoeFolder = readText(store, QStringLiteral("tahoe_folder"));
    const auto gatewayDataDir = readText(store, QStringLiteral("gateway_data_dir"));
    const auto autoStartGateway = readBool(store, QStringLiteral("auto_start_gateway"));
    const auto syncIntervalSeconds = readInteger(store, QStringLiteral("sync_interval_seconds"));
    const auto introducerFurl = readText(store, QStringLiteral("introducer_furl"));
    const auto sharesNeeded = readInteger(store, QStringLiteral("shares_needed"));
    const auto sharesHappy = readInteger(store, QStringLiteral("shares_happy"));
    const auto sharesTotal = readInteger(store, QStringLiteral("shares_total"));
    const auto folderShared = readBool(store, QStringLiteral("folder_shared"));
    const auto syncPaused = readBool(store, QStringLiteral("sync_paused"));

    return AppSettings(localDirectory.value_or(home + QStringLiteral("/Veltra")),
                       gatewayUrl.value_or(AppSettings::defaultGatewayUrl()),
                       tahoeFolder.value_or(QStringLiteral("Veltra")),
                       gatewayDataDir ? *gatewayDataDir : defaultNodeDirFor(_rule),
                       autoStartGateway.value_or(false), syncIntervalSeconds.value_or(30),
                       introducerFurl.value_or(QString()), sharesNeeded.value_or(AppSettings::defaultSharesNeeded),
                       sharesHappy.value_or(AppSettings::defaultSharesHappy),
                       sharesTotal.value_or(AppSettings::defaultSharesTotal), folderShared.value_or(false),
                       syncPaused.value_or(false));
}

void SettingsService::save(const AppSettings &s)
{
    // Every key, in field order, in one write: a store kept in a file is rewritten once.
    _store->writeAll({
        {QStringLiteral("local_directory"), s.localDirectory()},
        {QStringLiteral("gateway_url"), s.gatewayUrl()},
        {QStringLiteral("tahoe_folder"), s.tahoeFolder()},
        {QStringLiteral("gateway_data_dir"), s.gatewayDataDir()},
        {QStringLiteral("auto_start_gateway"), s.autoStartGateway()},
        {QStringLiteral("sync_interval_seconds"), s.syncIntervalSeconds()},
        {QStringLiteral("introducer_furl"), s.introducerFurl()},
        {QStringLiteral("shares_needed"), s.sharesNeeded()},
        {QStringLiteral("shares_happy"), s.sharesHappy()},
        {QStringLiteral("shares_total"), s.sharesTotal()},
        {QStringLiteral("folder_shared"), s.folderShared()},
        {QStringLiteral("sync_paused"), s.syncPaused()},
    });
}

} // namespace veltra
