#pragma once

#include "models/settings.h"
#include "services/settings/preferences_store.h"

#include <QString>
#include <memory>

namespace veltra {

// Reads and writes the settings record in the user's preferences store.
class SettingsService {
public:
    // Where the defaults put the home, local and node folders: the macOS rules
    // ("/Users/" + USER, Library/Application Support) or the desktop rules of other systems.
    enum class HomeRule { macOS, desktop };
    static HomeRule platformHomeRule();

    SettingsService();
    explicit SettingsService(std::unique_ptr<PreferencesStore> store, HomeRule rule = platformHomeRule());

    // The record in the store, every absent key replaced by its default. Throws SettingsError
    // for a value of the wrong type (naming the key) or a store that cannot be read.
    AppSettings load();

    // Writes every key in one store write; throws SettingsError when it fails.
    void save(const AppSettings &settings);

    // The home folder and default node folder by this service's platform rule.
    QString homeDir() const;
    QString defaultNodeDir() const;

    static QString homeDirFor(HomeRule rule);
    static QString defaultNodeDirFor(HomeRule rule);

private:
    std::unique_ptr<PreferencesStore> _store;
    HomeRule _rule;
};

} // namespace veltra
