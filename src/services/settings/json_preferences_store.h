#pragma once

#include "services/settings/preferences_store.h"

namespace veltra {

// Preferences kept as one JSON object in a file (Linux and other non-macOS systems).
// Every write rewrites the file atomically with owner-only rights; a file that does not
// parse is never overwritten, so a damaged file can still be repaired by hand.
class JsonPreferencesStore : public PreferencesStore {
public:
    explicit JsonPreferencesStore(QString filePath);

    std::optional<PreferenceValue> read(const QString &key) override;
    void writeAll(const PreferenceValues &values) override;
    QString location() const override { return _filePath; }

private:
    QString _filePath;
};

} // namespace veltra
