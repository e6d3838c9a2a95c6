#include "models/settings.h"

namespace veltra {

AppSettings::AppSettings(QString localDirectory, QString gatewayUrl, QString tahoeFolder, QString gatewayDataDir,
                         bool autoStartGateway, qint64 syncIntervalSeconds, QString introducerFurl,
                         qint64 sharesNeeded, qint64 sharesHappy, qint64 sharesTotal, bool folderShared,
                         bool syncPaused)
    : _localDirectory(std::move(localDirectory)), _gatewayUrl(std::move(gatewayUrl)),
      _tahoeFolder(std::move(tahoeFolder)), _gatewayDataDir(std::move(gatewayDataDir)),
      _autoStartGateway(autoStartGateway), _syncIntervalSeconds(syncIntervalSeconds),
      _introducerFurl(std::move(introducerFurl)), _sharesNeeded(sharesNeeded), _sharesHappy(sharesHappy),
      _sharesTotal(sharesTotal), _folderShared(folderShared), _syncPaused(syncPaused)
{
}

AppSettings AppSettings::copyWith(const Changes &c) const
{
    return AppSettings(c.localDirectory.value_or(_localDirectory), c.gatewayUrl.value_or(_gatewayUrl),
                       c.tahoeFolder.value_or(_tahoeFolder), c.gatewayDataDir.value_or(_gatewayDataDir),
                       c.autoStartGateway.value_or(_autoStartGateway),
                       c.syncIntervalSeconds.value_or(_syncIntervalSeconds),
                       c.introducerFurl.value_or(_introducerFurl), c.sharesNeeded.value_or(_sharesNeeded),
                       c.sharesHappy.value_or(_sharesHappy), c.sharesTotal.value_or(_sharesTotal),
                       c.folderShared.value_or(_folderShared), c.syncPaused.value_or(_syncPaused));
}

} // namespace veltra
