#include "services/sync/mutable_file_checks.h"

namespace veltra {

MutableFileChecks::MutableFileChecks(std::chrono::milliseconds every, Clock clock)
    : _every(every), _clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

bool MutableFileChecks::isDue(const QString &key) const
{
    const auto it = _askedAt.constFind(key);
    return it == _askedAt.cend() || _clock() - *it >= _every;
}

void MutableFileChecks::done(const QString &key)
{
    _askedAt.insert(key, _clock());
}

void MutableFileChecks::keepOnly(const std::function<bool(const QString &)> &stillMutable)
{
    using Entries = decltype(_askedAt);
    _askedAt.removeIf([&stillMutable](Entries::iterator it) { return !stillMutable(it.key()); });
}

} // namespace veltra
