#pragma once

#include <QString>
#include <optional>

namespace veltra {

// The settings in force: immutable, changed only by copying.
class AppSettings {
public:
    // The web port of a node Veltra creates, where it looks for a gateway unless told otherwise.
    static constexpr quint16 defaultGatewayPort = 3456;
    static QString defaultGatewayUrl() { return QStringLiteral("http://127.0.0.1:%1").arg(defaultGatewayPort); }
    // A new node's erasure coding until the user chooses: any 2 of 3 shares rebuild a file, and
    // an upload counts as done once shares sit on 2 servers.
    static constexpr qint64 defaultSharesNeeded = 2;
    static constexpr qint64 defaultSharesHappy = 2;
    static constexpr qint64 defaultSharesTotal = 3;

    AppSettings(QString localDirectory, QString gatewayUrl, QString tahoeFolder, QString gatewayDataDir,
                bool autoStartGateway, qint64 syncIntervalSeconds, QString introducerFurl,
                qint64 sharesNeeded, qint64 sharesHappy, qint64 sharesTotal, bool folderShared = false,
                bool syncPaused = false);

    struct Changes {
        std::optional<QString> localDirectory;
        std::optional<QString> gatewayUrl;
        std::optional<QString> tahoeFolder;
        std::optional<QString> gatewayDataDir;
        std::optional<bool> autoStartGateway;
        std::optional<qint64> syncIntervalSeconds;
        std::optional<QString> introducerFurl;
        std::optional<qint64> sharesNeeded;
        std::optional<qint64> sharesHappy;
        std::optional<qint64> sharesTotal;
        std::optional<bool> folderShared;
        std::optional<bool> syncPaused;
    };
    // Usage: s.copyWith({.tahoeFolder = "Photos", .autoStartGateway = true})
    AppSettings copyWith(const Changes &changes) const;

    bool isConfigured() const { return !_introducerFurl.isEmpty(); }

    bool operator==(const AppSettings &) const = default;

    const QString &localDirectory() const { return _localDirectory; }
    const QString &gatewayUrl() const { return _gatewayUrl; }
    const QString &tahoeFolder() const { return _tahoeFolder; }
    const QString &gatewayDataDir() const { return _gatewayDataDir; }
    bool autoStartGateway() const { return _autoStartGateway; }
    qint64 syncIntervalSeconds() const { return _syncIntervalSeconds; }
    const QString &introducerFurl() const { return _introducerFurl; }
    qint64 sharesNeeded() const { return _sharesNeeded; }
    qint64 sharesHappy() const { return _sharesHappy; }
    qint64 sharesTotal() const { return _sharesTotal; }
    // The folder's code has been shown or copied here, or this computer joined with one:
    // another computer may change the remote folder too.
    bool folderShared() const { return _folderShared; }
    // The user paused syncing; it stays paused across restarts until resumed.
    bool syncPaused() const { return _syncPaused; }

private:
    // Held privately so a record can be replaced as a whole but never edited in place.
    QString _localDirectory;
    QString _gatewayUrl;
    QString _tahoeFolder;
    QString _gatewayDataDir;
    bool _autoStartGateway;
    qint64 _syncIntervalSeconds;
    QString _introducerFurl;
    qint64 _sharesNeeded;
    qint64 _sharesHappy;
    qint64 _sharesTotal;
    bool _folderShared;
    bool _syncPaused;
};

} // namespace veltra
