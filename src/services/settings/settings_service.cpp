#include "services/settings/settings_service.h"

#include "services/settings/settings_error.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

#include <exception>
#include <vector>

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
template <typename T>
QCoro::Task<std::optional<T>> readTyped(std::shared_ptr<PreferencesStore> store, QString key, QString expected)
{
    const std::optional<PreferenceValue> v = co_await store->read(key);
    if (!v)
        co_return std::nullopt;
    if (const T *typed = std::get_if<T>(&*v))
        co_return *typed;
    wrongType(*store, key, expected, *v);
}

QCoro::Task<std::optional<QString>> readText(std::shared_ptr<PreferencesStore> store, QString key)
{
    return readTyped<QString>(std::move(store), std::move(key), QStringLiteral("text"));
}

QCoro::Task<std::optional<bool>> readBool(std::shared_ptr<PreferencesStore> store, QString key)
{
    return readTyped<bool>(std::move(store), std::move(key), QStringLiteral("a bool"));
}

QCoro::Task<std::optional<qint64>> readInteger(std::shared_ptr<PreferencesStore> store, QString key)
{
    return readTyped<qint64>(std::move(store), std::move(key), QStringLiteral("an integer"));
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

QCoro::Task<AppSettings> SettingsService::load()
{
    // The store is held here too, so a service released mid-load leaves it valid.
    const std::shared_ptr<PreferencesStore> store = _store;
    const HomeRule rule = _rule;
    const QString home = homeDirFor(rule);

    // One read after another, in this order; the first failure ends the load.
    const auto localDirectory = co_await readText(store, QStringLiteral("local_directory"));
    const auto gatewayUrl = co_await readText(store, QStringLiteral("gateway_url"));
    const auto tahoeFolder = co_await readText(store, QStringLiteral("tahoe_folder"));
    const auto gatewayDataDir = co_await readText(store, QStringLiteral("gateway_data_dir"));
    const auto autoStartGateway = co_await readBool(store, QStringLiteral("auto_start_gateway"));
    const auto syncIntervalSeconds = co_await readInteger(store, QStringLiteral("sync_interval_seconds"));
    const auto introducerFurl = co_await readText(store, QStringLiteral("introducer_furl"));
    const auto sharesNeeded = co_await readInteger(store, QStringLiteral("shares_needed"));
    const auto sharesHappy = co_await readInteger(store, QStringLiteral("shares_happy"));
    const auto sharesTotal = co_await readInteger(store, QStringLiteral("shares_total"));
    const auto folderShared = co_await readBool(store, QStringLiteral("folder_shared"));
    const auto syncPaused = co_await readBool(store, QStringLiteral("sync_paused"));

    co_return AppSettings(localDirectory.value_or(home + QStringLiteral("/Veltra")),
                          gatewayUrl.value_or(AppSettings::defaultGatewayUrl()),
                          tahoeFolder.value_or(QStringLiteral("Veltra")),
                          gatewayDataDir ? *gatewayDataDir : defaultNodeDirFor(rule),
                          autoStartGateway.value_or(false), syncIntervalSeconds.value_or(30),
                          introducerFurl.value_or(QString()), sharesNeeded.value_or(AppSettings::defaultSharesNeeded),
                          sharesHappy.value_or(AppSettings::defaultSharesHappy), sharesTotal.value_or(AppSettings::defaultSharesTotal),
                          folderShared.value_or(false), syncPaused.value_or(false));
}

QCoro::Task<> SettingsService::save(AppSettings s)
{
    const std::shared_ptr<PreferencesStore> store = _store;

    // All writes are issued before any is waited for.
    std::vector<QCoro::Task<>> writes;
    writes.reserve(12);
    writes.push_back(store->write(QStringLiteral("local_directory"), s.localDirectory()));
    writes.push_back(store->write(QStringLiteral("gateway_url"), s.gatewayUrl()));
    writes.push_back(store->write(QStringLiteral("tahoe_folder"), s.tahoeFolder()));
    writes.push_back(store->write(QStringLiteral("gateway_data_dir"), s.gatewayDataDir()));
    writes.push_back(store->write(QStringLiteral("auto_start_gateway"), s.autoStartGateway()));
    writes.push_back(store->write(QStringLiteral("sync_interval_seconds"), s.syncIntervalSeconds()));
    writes.push_back(store->write(QStringLiteral("introducer_furl"), s.introducerFurl()));
    writes.push_back(store->write(QStringLiteral("shares_needed"), s.sharesNeeded()));
    writes.push_back(store->write(QStringLiteral("shares_happy"), s.sharesHappy()));
    writes.push_back(store->write(QStringLiteral("shares_total"), s.sharesTotal()));
    writes.push_back(store->write(QStringLiteral("folder_shared"), s.folderShared()));
    writes.push_back(store->write(QStringLiteral("sync_paused"), s.syncPaused()));

    std::exception_ptr first;
    for (auto &write : writes) {
        try {
            co_await std::move(write);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}
