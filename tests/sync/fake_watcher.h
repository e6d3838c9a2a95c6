#pragma once

#include "services/sync/folder_watcher.h"

using namespace veltra;

// A watcher the test tells what changed.
class FakeWatcher : public FolderWatcher {
public:
    void watch(const QString &root) override
    {
        ++watchCalls;
        this->root = root;
        if (!refusal.isEmpty()) {
            emit unavailable(refusal);
            return;
        }
        _watching = true;
    }
    void stop() override { _watching = false; }
    bool isWatching() const override { return _watching; }

    void report(const QStringList &keys) { emit changed(keys); }
    void lose() { emit overflowed(); }

    QString root;
    QString refusal; // when set, watch() reports the folder unavailable with it
    int watchCalls = 0;

private:
    bool _watching = false;
};
