#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace veltra {

// What the user chose for the remote deletions a cycle held back.
enum class DeletionChoice { undecided, deleteOnGrid, restoreHere };

// Deletions held back because a cycle would have deleted too many files at once (on either side),
// and the user's choice for them: the next cycle lets them go through or puts each file back on
// the side it left. Nothing held is deleted before the user has chosen.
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

} // namespace veltra

Q_DECLARE_METATYPE(veltra::HeldDeletions)
