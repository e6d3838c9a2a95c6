#pragma once

#include "services/settings/preferences_store.h"

// Preferences kept as one JSON object in a file (Linux and other non-macOS systems).
// Every write rewrites the file atomically with owner-only rights; a file that does not
// parse is never overwritten, so a damaged file can still be repaired by hand.
class JsonPreferencesStore : public PreferencesStore {
public:
    explicit JsonPreferencesStore(QString filePath);

    QCoro::Task<std::optional<PreferenceValue>> read(QString key) override;
    QCoro::Task<> write(QString key, PreferenceValue value) override;
    QString location() const override { return _filePath; }

private:
    std::optional<PreferenceValue> _readNow(const QString &key) const;
    void _writeNow(const QString &key, const PreferenceValue &value) const;

    QString _filePath;
};
