#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// What the user chose for the remote deletions a cycle held back.
enum class DeletionChoice { undecided, deleteOnGrid, restoreHere };

// Remote deletions held back because a cycle would have deleted too many files at once,
// and the user's choice for them: the next cycle deletes them on the grid or downloads them
// back. Nothing held is deleted before the user has chosen.
class HeldDeletions {
public:
    HeldDeletions() = default;
    HeldDeletions(QStringList keys, DeletionChoice choice = DeletionChoice::undecided)
        : keys(std::move(keys)), choice(choice) {}

    bool isEmpty() const { return keys.isEmpty(); }
    qsizetype count() const { return keys.size(); }
    // The tray's text while the user has not chosen.
    QString holdingText() const;

    bool operator==(const HeldDeletions &) const = default;

    QStringList keys; // in listing order
    DeletionChoice choice = DeletionChoice::undecided;
};

Q_DECLARE_METATYPE(HeldDeletions)
