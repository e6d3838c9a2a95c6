#pragma once

// The oracle of the convergence test: which written versions of one key the sync rules let
// go. Nothing a user writes may be lost: at the end every version either is the content of
// its name on both sides, or survives somewhere as a conflict copy on both sides, or was
// superseded, which this oracle decides from the history of the key and the cycles.
//
// A version is superseded when its own side changed the name again (the user overwrote or
// deleted their own file), or when the other side changed the name after a cycle that surely
// synced the version: it began after the version was written and ended well. Cycles that
// failed, were killed or skipped something may or may not have synced it, so they count for
// nothing. A write whose request got no answer may never have happened: it is never required.
// A version is superseded, too, when the driver found it at the name on the other side just
// before that side changed the name: it had come across (a cycle that failed later may well
// have carried it), and the change there replaced it knowingly.

#include <QtGlobal>
#include <algorithm>
#include <limits>
#include <vector>

namespace convergence {

using Version = int;
constexpr Version absent = 0;

enum class OpKind { localWrite, localDelete, remoteWrite, remoteDelete };

struct Op {
    OpKind kind;
    Version version = absent; // the written version; absent for deletions
    qint64 t0 = 0;            // the operation took effect somewhere in [t0, t1] (ms since the epoch)
    qint64 t1 = 0;
    bool certain = true;      // false: it may or may not have taken effect (a request without an answer)
    Version replaced = absent; // the version the driver found at the name on its own side just before
};

struct Cycle {
    qint64 start = 0;
    qint64 end = 0;
    bool ok = false;          // ended in the idle state (a failed, killed or cut cycle is not ok)
};

inline bool isLocal(OpKind kind) { return kind == OpKind::localWrite || kind == OpKind::localDelete; }
inline bool isWrite(OpKind kind) { return kind == OpKind::localWrite || kind == OpKind::remoteWrite; }

// When the version written by `write` was surely on both sides: the end of the first cycle
// that began after it and ended well (`margin` covers the clocks' and the pipes' slack).
inline qint64 syncedBy(const Op &write, const std::vector<Cycle> &cycles, qint64 margin)
{
    qint64 at = std::numeric_limits<qint64>::max();
    for (const Cycle &c : cycles)
        if (c.ok && c.start > write.t1 + margin)
            at = std::min(at, c.end);
    return at;
}

// Whether the version written by ops[index] (ops of one key, sorted by t0) may be gone at the end.
inline bool mayBeLost(const std::vector<Op> &ops, size_t index, const std::vector<Cycle> &cycles, qint64 margin)
{
    const Op &write = ops[index];
    if (!write.certain)
        return true;
    const qint64 synced = syncedBy(write, cycles, margin);
    for (size_t j = index + 1; j < ops.size(); ++j) {
        const Op &later = ops[j];
        if (isLocal(later.kind) == isLocal(write.kind))
            return true; // its own side overwrote or deleted it
        if (later.replaced == write.version)
            return true; // it had reached the other side, which overwrote or deleted it there
        if (synced != std::numeric_limits<qint64>::max() && later.t0 > synced + margin)
            return true; // the other side changed it after it was synced
    }
    return false;
}

} // namespace convergence
