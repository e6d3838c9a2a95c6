#include "services/settings/preferences_store.h"

#include "services/settings/json_preferences_store.h"

#ifdef Q_OS_MACOS
#include "services/settings/native_preferences_store.h"
#endif

#include <QStandardPaths>

namespace veltra {

std::unique_ptr<PreferencesStore> PreferencesStore::openDefault()
{
#ifdef Q_OS_MACOS
    return std::make_unique<NativePreferencesStore>();
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::make_unique<JsonPreferencesStore>(base + QStringLiteral("/Veltra/settings.json"));
#endif
}

} // namespace veltra
