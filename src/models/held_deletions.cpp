#include "models/held_deletions.h"

namespace veltra {

QString HeldDeletions::holdingText() const
{
    if (count() == 1)
        return QStringLiteral("Holding 1 deletion — open Settings to confirm");
    return QStringLiteral("Holding %1 deletions — open Settings to confirm").arg(count());
}

} // namespace veltra
