#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>

namespace veltra {

// When a cycle asks the grid for a mutable file's size. Another client can write new content
// into a mutable file without changing its capability or its link time, and its listing
// entry carries no size, so only one request per file tells; that request is made at most
// once per `every` for each file. Kept by the engine across cycles (not across restarts: the
// first cycle after a start asks about every mutable file).
class MutableFileChecks {
public:
    static constexpr std::chrono::minutes defaultEvery{5};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit MutableFileChecks(std::chrono::milliseconds every = defaultEvery, Clock clock = {});

    bool isDue(const QString &key) const;
    void done(const QString &key);
    // Forgets the files that are no longer mutable files on the grid.
    void keepOnly(const std::function<bool(const QString &)> &stillMutable);
    void setEvery(std::chrono::milliseconds every) { _every = every; }

private:
    std::chrono::milliseconds _every;
    Clock _clock;
    QHash<QString, std::chrono::steady_clock::time_point> _askedAt;
};

} // namespace veltra
