#pragma once

#include "services/settings/preferences_store.h"

#include <QSettings>

namespace veltra {

// The user's native preferences (macOS user defaults through QSettings), which keep types.
class NativePreferencesStore : public PreferencesStore {
public:
    NativePreferencesStore();

    std::optional<PreferenceValue> read(const QString &key) override;
    void writeAll(const PreferenceValues &values) override;
    QString location() const override { return _settings.fileName(); }

private:
    QSettings _settings;
};

} // namespace veltra
