#include "services/settings/json_preferences_store.h"
#include "services/settings/settings_error.h"
#include "services/settings/settings_service.h"

#include "env_guard.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

using namespace veltra;

using namespace std::chrono_literals;

namespace {

const QStringList allKeys{"local_directory", "gateway_url", "tahoe_folder", "gateway_data_dir",
                          "auto_start_gateway", "sync_interval_seconds", "introducer_furl",
                          "shares_needed", "shares_happy", "shares_total", "folder_shared", "sync_paused"};

// A store that records what is asked of it: "read <key>", "write <key>,<key>,…".
class RecordingStore : public PreferencesStore {
public:
    std::map<QString, PreferenceValue> values;
    std::optional<QString> failWrites; // the message a write fails with
    QStringList journal;

    std::optional<PreferenceValue> read(const QString &key) override
    {
        journal << QStringLiteral("read ") + key;
        const auto found = values.find(key);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    }

    void writeAll(const PreferenceValues &written) override
    {
        QStringList keys;
        for (const auto &entry : written)
            keys << entry.first;
        journal << QStringLiteral("write ") + keys.join(u',');
        if (failWrites)
            throw SettingsError(*failWrites);
        for (const auto &[key, value] : written)
            values[key] = value;
    }

    QString location() const override { return QStringLiteral("the test store"); }
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The file's permission bits as the system holds them.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

AppSettings unusualSettings()
{
    return AppSettings(QStringLiteral("/home/zoë/My \"Sync\" #1"), QStringLiteral("http://127.0.0.1:9999"),
                       QStringLiteral("Fotos/2024 ☀"), QStringLiteral("C:\\node\\dir"), true,
                       std::numeric_limits<qint64>::max(), QStringLiteral("pb://abc@tcp:h:1/intro\n"), -1, 0,
                       std::numeric_limits<qint64>::min(), true, true);
}

} // namespace

class TestSettingsService : public QObject {
    Q_OBJECT
private slots:
    void defaultsOfAnEmptyStore_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QByteArray>("user"); // "-" leaves USER unset
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("nodeDir");
        const auto mac = int(SettingsService::HomeRule::macOS);
        QTest::newRow("macOS, USER set") << mac << QByteArray("alice") << QStringLiteral("/Users/alice")
                                         << QStringLiteral("/Users/alice/Library/Application Support/Veltra/node");
        QTest::newRow("macOS, USER unset") << mac << QByteArray("-") << QStringLiteral("/tmp")
                                           << QStringLiteral("/tmp/Library/Application Support/Veltra/node");
        QTest::newRow("macOS, USER empty") << mac << QByteArray("") << QStringLiteral("/tmp")
                                           << QStringLiteral("/tmp/Library/Application Support/Veltra/node");
        // Elsewhere the platform's own folders count (HOME, the data folder) and USER is not consulted.
        QTest::newRow("desktop") << int(SettingsService::HomeRule::desktop) << QByteArray("alice")
                                 << QStringLiteral("<tmp>/home of alice") << QStringLiteral("<data>/Veltra/node");
    }
    void defaultsOfAnEmptyStore()
    {
        QFETCH(int, rule);
        QFETCH(QByteArray, user);
        QFETCH(QString, home);
        QFETCH(QString, nodeDir);
        EnvGuard userGuard("USER");
        EnvGuard dataGuard("XDG_DATA_HOME");
        EnvGuard homeGuard("HOME");
        QTemporaryDir tmp;
        qputenv("XDG_DATA_HOME", (tmp.path() + "/data").toUtf8());
        nodeDir.replace(QStringLiteral("<data>"), tmp.path() + "/data");
        home.replace(QStringLiteral("<tmp>"), tmp.path());
        QDir().mkpath(tmp.path() + "/home of alice");
        qputenv("HOME", QFile::encodeName(tmp.path() + "/home of alice"));
        if (user == "-")
            qunsetenv("USER");
        else
            qputenv("USER", user);

        SettingsService service(std::make_unique<JsonPreferencesStore>(tmp.path() + "/Veltra/settings.json"),
                                SettingsService::HomeRule(rule));
        QCOMPARE(service.homeDir(), home);
        QCOMPARE(service.defaultNodeDir(), nodeDir);

        auto loaded = callCaught([&] { return service.load(); });
        QVERIFY2(loaded.finished && !loaded.error, qPrintable(loaded.errorText()));
        const AppSettings s = *loaded.value;
        QCOMPARE(s.localDirectory(), home + "/Veltra");
        QCOMPARE(s.gatewayUrl(), QStringLiteral("http://127.0.0.1:3456"));
        QCOMPARE(s.tahoeFolder(), QStringLiteral("Veltra"));
        QCOMPARE(s.gatewayDataDir(), nodeDir);
        QCOMPARE(s.autoStartGateway(), false);
        QCOMPARE(s.syncIntervalSeconds(), 30);
        QCOMPARE(s.introducerFurl(), QString());
        QCOMPARE(s.sharesNeeded(), 2);
        QCOMPARE(s.sharesHappy(), 2);
        QCOMPARE(s.sharesTotal(), 3);
        QCOMPARE(s.folderShared(), false);
        QCOMPARE(s.syncPaused(), false);
        QVERIFY(!s.isConfigured());
        // Loading creates nothing.
        QVERIFY(!QFile::exists(tmp.path() + "/Veltra"));
    }

    void storedEmptyTextIsKept()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/settings.json";
        writeFile(path, "{\"local_directory\": \"\", \"introducer_furl\": \" \", \"gateway_data_dir\": \"\"}");
        SettingsService service(std::make_unique<JsonPreferencesStore>(path));
        auto loaded = callCaught([&] { return service.load(); });
        QVERIFY2(loaded.finished && !loaded.error, qPrintable(loaded.errorText()));
        QCOMPARE(loaded.value->localDirectory(), QString());
        QCOMPARE(loaded.value->gatewayDataDir(), QString());
        QCOMPARE(loaded.value->introducerFurl(), QStringLiteral(" "));
        QVERIFY(loaded.value->isConfigured());
    }

    void roundTripKeepsAllTenValuesTypedAndOwnerOnly()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/config/Veltra/settings.json";
        const AppSettings original = unusualSettings();
        {
            SettingsService service(std::make_unique<JsonPreferencesStore>(path));
            auto saved = callCaught([&] { service.save(original); });
            QVERIFY2(saved.finished && !saved.error, qPrintable(saved.errorText()));
        }
        SettingsService again(std::make_unique<JsonPreferencesStore>(path));
        auto loaded = callCaught([&] { return again.load(); });
        QVERIFY2(loaded.finished && !loaded.error, qPrintable(loaded.errorText()));
        QCOMPARE(*loaded.value, original);

        // Typed JSON values under the plain keys, in field order.
        const QByteArray bytes = readFile(path);
        const QJsonObject obj = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(obj.keys().size(), allKeys.size());
        QVERIFY(obj.value("auto_start_gateway").isBool());
        QVERIFY(obj.value("shares_needed").isDouble());
        QVERIFY(obj.value("tahoe_folder").isString());
        qsizetype last = -1;
        for (const QString &key : allKeys) {
            const qsizetype at = bytes.indexOf('"' + key.toUtf8() + "\":");
            QVERIFY2(at > last, qPrintable(key));
            last = at;
        }
        // The file holds the FURL: owner-only, in an owner-only folder.
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(tmp.path() + "/config/Veltra"), 0700);
    }

    void saveTightensWiderRightsAndKeepsUnknownKeys()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/settings.json";
        writeFile(path, "{\"window\": {\"x\": 5, \"y\": [1, 2.5]}, \"tahoe_folder\": \"Old\"}");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
        SettingsService service(std::make_unique<JsonPreferencesStore>(path));
        auto saved = callCaught([&] { service.save(unusualSettings()); });
        QVERIFY2(saved.finished && !saved.error, qPrintable(saved.errorText()));
        QCOMPARE(modeOf(path), 0600);
        const QByteArray bytes = readFile(path);
        QVERIFY2(bytes.startsWith("{\n  \"window\": {\"x\":5,\"y\":[1,2.5]},\n  \"tahoe_folder\": \"Fotos/2024 ☀\""),
                 bytes.constData());
    }

    void wrongTypeFailsNamingKeyAndTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text for an integer")
            << QByteArray("{\"sync_interval_seconds\": \"30\"}")
            << QStringLiteral("\"sync_interval_seconds\" in <path> has the wrong type: expected an integer, found text.");
        QTest::newRow("integer for a bool") << QByteArray("{\"auto_start_gateway\": 1}")
                                            << QStringLiteral("expected a bool, found an integer");
        QTest::newRow("bool for text") << QByteArray("{\"local_directory\": true}")
                                       << QStringLiteral("\"local_directory\"");
        QTest::newRow("fraction for an integer") << QByteArray("{\"shares_total\": 3.0}")
                                                 << QStringLiteral("found a number with a fraction");
        QTest::newRow("null") << QByteArray("{\"introducer_furl\": null}") << QStringLiteral("found null");
        QTest::newRow("beyond 64 bits") << QByteArray("{\"shares_needed\": 9223372036854775808}")
                                        << QStringLiteral("found an integer beyond 64 bits");
        QTest::newRow("list") << QByteArray("{\"gateway_url\": [\"x\"]}") << QStringLiteral("found a list");
    }
    void wrongTypeFailsNamingKeyAndTypes()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/settings.json";
        writeFile(path, json);
        expected.replace(QStringLiteral("<path>"), path);
        SettingsService service(std::make_unique<JsonPreferencesStore>(path));
        auto loaded = callCaught([&] { return service.load(); });
        QVERIFY(loaded.finished);
        QVERIFY(!loaded.value);
        QVERIFY2(loaded.errorText().contains(expected), qPrintable(loaded.errorText()));
    }

    void loadReadsInOrderAndStopsAtTheFirstWrongType()
    {
        auto store = std::make_unique<RecordingStore>();
        RecordingStore *seen = store.get();
        SettingsService service(std::move(store));
        auto all = callCaught([&] { return service.load(); });
        QVERIFY(all.value);
        QStringList reads;
        for (const QString &k : allKeys)
            reads << "read " + k;
        QCOMPARE(seen->journal, reads);

        seen->journal.clear();
        seen->values["sync_interval_seconds"] = QStringLiteral("thirty");
        seen->values["shares_total"] = QStringLiteral("also wrong, never read");
        auto failed = callCaught([&] { return service.load(); });
        QVERIFY(failed.error);
        QCOMPARE(seen->journal, reads.mid(0, 6));
        QVERIFY(failed.errorText().startsWith("The setting \"sync_interval_seconds\" in the test store"));
    }

    void saveWritesTheWholeRecordOnce()
    {
        auto store = std::make_unique<RecordingStore>();
        RecordingStore *seen = store.get();
        SettingsService service(std::move(store));
        const auto saved = callCaught([&] { service.save(unusualSettings()); });
        QVERIFY2(!saved.error, qPrintable(saved.errorText()));
        // Every key, in field order, in one write.
        QCOMPARE(seen->journal, QStringList{QStringLiteral("write ") + allKeys.join(u',')});
        QCOMPARE(std::get<qint64>(seen->values.at("shares_total")), std::numeric_limits<qint64>::min());

        seen->journal.clear();
        seen->failWrites = QStringLiteral("the store refused");
        const auto failed = callCaught([&] { service.save(unusualSettings()); });
        QCOMPARE(failed.errorText(), QStringLiteral("the store refused"));
        QCOMPARE(seen->journal.size(), 1);
    }

#ifdef Q_OS_LINUX
    // A save replaces the file once, not once per key: each replacement is a rename into place.
    // The kernel merges identical events in a row, so the creations of the temporary files,
    // which come between two renames, are watched too.
    void saveReplacesTheFileOnce()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/settings.json";
        writeFile(path, "{\"window\": 1}");
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(tmp.path()).constData(), IN_CREATE | IN_MOVED_TO) >= 0);

        SettingsService service(std::make_unique<JsonPreferencesStore>(path));
        const auto saved = callCaught([&] { service.save(unusualSettings()); });
        QVERIFY2(!saved.error, qPrintable(saved.errorText()));

        int renames = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && QByteArray(event->name) == "settings.json")
                    ++renames;
                at += sizeof(inotify_event) + event->len;
            }
        ::close(watch);
        QCOMPARE(renames, 1);
        // The same file as a save of each key would have left.
        const QByteArray bytes = readFile(path);
        QVERIFY2(bytes.startsWith("{\n  \"window\": 1,\n  \"local_directory\": "), bytes.constData());
        SettingsService again(std::make_unique<JsonPreferencesStore>(path));
        QCOMPARE(again.load(), unusualSettings());
    }
#endif

    // A damaged file fails the load with a clear error and is never written over.
    void corruptFileFailsAndIsNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("truncated") << QByteArray("{\"tahoe_folder\": \"Vel") << QStringLiteral("parse error");
        QTest::newRow("not JSON") << QByteArray("tahoe_folder=Veltra\n") << QStringLiteral("parse error");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("parse error");
        QTest::newRow("list at top") << QByteArray("[{\"tahoe_folder\": \"x\"}]")
                                     << QStringLiteral("does not hold a JSON object");
        QTest::newRow("text at top") << QByteArray("\"x\"") << QStringLiteral("does not hold a JSON object");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"tahoe_folder\": \"\xff\xfe\"}")
                                       << QStringLiteral("UTF-8");
        QTest::newRow("trailing garbage") << QByteArray("{\"tahoe_folder\": \"x\"} {}")
                                          << QStringLiteral("parse error");
    }
    void corruptFileFailsAndIsNotOverwritten()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/settings.json";
        writeFile(path, bytes);
        SettingsService service(std::make_unique<JsonPreferencesStore>(path));

        auto loaded = callCaught([&] { return service.load(); });
        QVERIFY(loaded.finished && loaded.error);
        QVERIFY2(loaded.errorText().startsWith("The settings file " + path + " cannot be used: "),
                 qPrintable(loaded.errorText()));
        QVERIFY2(loaded.errorText().contains(reason), qPrintable(loaded.errorText()));

        auto saved = callCaught([&] { service.save(unusualSettings()); });
        QVERIFY(saved.finished && saved.error);
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
    }

    void unreadableFileFailsTheLoad()
    {
        // A folder where the file should be cannot be read, by root either.
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/settings.json";
        QVERIFY(QDir().mkdir(path));
        SettingsService service(std::make_unique<JsonPreferencesStore>(path));
        auto loaded = callCaught([&] { return service.load(); });
        QVERIFY(loaded.finished && loaded.error);
        QVERIFY2(loaded.errorText().startsWith("The settings file " + path + " cannot be used: "),
                 qPrintable(loaded.errorText()));
    }
};

QTEST_GUILESS_MAIN(TestSettingsService)
#include "tst_settings_service.moc"
