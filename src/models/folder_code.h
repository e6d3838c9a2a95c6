#pragma once

#include <QString>
#include <optional>

namespace veltra {

// The text a user carries to another computer to sync the same folder: a fixed prefix and
// the write capability of the root directory. Whoever holds it can read and change every
// synced file, so it is never logged or shown outside the Sharing panel.
namespace FolderCode {

inline QString prefix() { return QStringLiteral("veltra-folder:"); }

inline QString format(const QString &rootWriteCap) { return prefix() + rootWriteCap; }

struct Parsed {
    std::optional<QString> rootWriteCap; // set when the code is good
    QString problem;                     // else why it is refused, written for the user
};

// Blanks and line breaks anywhere are dropped (a code pasted from a mail may be wrapped).
// Only a writable directory capability is taken; the problem text never quotes the code.
Parsed parse(const QString &text);

} // namespace FolderCode

} // namespace veltra
