#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace veltra {

// What the disk under the synced folder does with names. The engine asks at the start of
// every cycle, so a folder moved to another disk is judged by the new one.
class LocalVolume {
public:
    struct Traits {
        bool foldsCase = false; // "Notes.txt" and "notes.txt" are one file
        bool foldsNormalForms = false; // a name in composed and in decomposed form is one file
        bool operator==(const Traits &) const = default;
    };

    virtual ~LocalVolume() = default;

    // Finds out by trying, in `scratchDirectory` (a folder of the volume that is Veltra's own).
    virtual Traits probe(const QString &scratchDirectory) = 0;
    // Why the volume cannot hold a file named `name` (one piece of a path), if it cannot;
    // tried in `scratchDirectory`.
    virtual std::optional<QString> refusal(const QString &scratchDirectory, const QString &name) = 0;
    // Makes the content of files placed in `directory` (native paths) durable; a file moved
    // away or replaced since is passed by. Failures raise FileError. It may be called on a
    // worker thread, never twice at once.
    virtual void flush(const std::vector<QByteArray> &files, const QString &directory) = 0;
};

} // namespace veltra
