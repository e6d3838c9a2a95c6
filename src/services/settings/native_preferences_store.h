#pragma once

#include "services/settings/preferences_store.h"

#include <QSettings>

// The user's native preferences (macOS user defaults through QSettings), which keep types.
class NativePreferencesStore : public PreferencesStore {
public:
    NativePreferencesStore();

    QCoro::Task<std::optional<PreferenceValue>> read(QString key) override;
    QCoro::Task<> write(QString key, PreferenceValue value) override;
    QString location() const override { return _settings.fileName(); }

private:
    QSettings _settings;
};
