#pragma once

// The oracle of the convergence test: for one file key, which end states the sync rules allow
// after a history of user operations on both sides and of sync cycles, some of which failed or
// ran while the user was changing the very same file.
//
// A state is a World: the version on the local side, the version on the remote side (0 when
// there is no file) and whether the manifest holds the key. Versions are numbered in the order
// the user wrote them, and the driver keeps the files' times in that order too, so a higher
// number is a later time: "the later write wins" is "the higher number wins".
//
// A cycle decides from a snapshot and acts later. Operations that fall inside a cycle's span
// are "racy": the cycle may have seen the file before or after each of them and may have acted
// before or after each of them. The model allows every such ordering, with two exceptions that
// it holds the engine to: a download never replaces a local file written after the cycle looked
// at it, and a cycle that ended well, with nothing racing it, did exactly what the rules say.
// Uploads and deletions on the grid carry no precondition (the web API has none), so a remote
// write racing a cycle may legitimately be overwritten or unlinked by it.

#include <QtGlobal>
#include <algorithm>
#include <set>
#include <tuple>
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
};

struct Cycle {
    qint64 start = 0;
    qint64 end = 0;
    bool ok = false;          // ended in the idle state (a failed, killed or cut cycle is not ok)
};

struct World {
    Version local = absent;
    Version remote = absent;
    bool manifest = false;
    auto operator<=>(const World &) const = default;
};

enum class Action { none, upload, download, deleteRemote };

// What one cycle does with a key, from what it saw.
inline Action decide(Version local, Version remote, bool manifest)
{
    if (local != absent && remote != absent) {
        if (local == remote)
            return Action::none;
        return local > remote ? Action::upload : Action::download;
    }
    if (local != absent)
        return Action::upload;
    if (remote != absent)
        return manifest ? Action::deleteRemote : Action::download;
    return Action::none;
}

// The manifest entry a finished cycle leaves, from what it saw and decided.
inline bool manifestAfter(Version seenLocal, Version seenRemote, Action action)
{
    if (action == Action::deleteRemote)
        return false;
    return seenLocal != absent || seenRemote != absent;
}

inline World applyOp(World w, const Op &op)
{
    switch (op.kind) {
    case OpKind::localWrite:
        w.local = op.version;
        break;
    case OpKind::localDelete:
        w.local = absent;
        break;
    case OpKind::remoteWrite:
        w.remote = op.version;
        break;
    case OpKind::remoteDelete:
        w.remote = absent;
        break;
    }
    return w;
}

// One cycle with nothing racing it.
inline World cleanCycle(World w)
{
    const Action a = decide(w.local, w.remote, w.manifest);
    const bool m = manifestAfter(w.local, w.remote, a);
    switch (a) {
    case Action::upload:
        w.remote = w.local;
        break;
    case Action::download:
        w.local = w.remote;
        break;
    case Action::deleteRemote:
        w.remote = absent;
        break;
    case Action::none:
        break;
    }
    w.manifest = m;
    return w;
}

inline World settle(World w)
{
    for (int i = 0; i < 4; ++i) {
        const World next = cleanCycle(w);
        if (next == w)
            break;
        w = next;
    }
    return w;
}

// Every sequence the racy operations may have formed: an uncertain one is there or not.
inline std::vector<std::vector<Op>> variants(const std::vector<Op> &ops)
{
    std::vector<std::vector<Op>> out{{}};
    for (const Op &op : ops) {
        const size_t n = out.size();
        for (size_t i = 0; i < n; ++i) {
            if (!op.certain)
                out.push_back(out[i]);
            out[i].push_back(op);
        }
    }
    return out;
}

// The worlds one cycle can leave, from world `w` and the operations racing it.
inline void cycleWorlds(const World &w, const std::vector<Op> &racy, bool ok, std::set<World> &out)
{
    const size_t n = racy.size();
    std::vector<World> states{w}; // states[i]: after the first i racy operations
    for (const Op &op : racy)
        states.push_back(applyOp(states.back(), op));

    if (n == 0 && ok) {
        out.insert(cleanCycle(w));
        return;
    }
    // The cycle left this key alone (it failed first, or skipped a file that changed under it).
    out.insert(states[n]);

    for (size_t seenRemote = 0; seenRemote <= n; ++seenRemote) {
        for (size_t seenLocal = 0; seenLocal <= n; ++seenLocal) {
            const Version l = states[seenLocal].local;
            const Version r = states[seenRemote].remote;
            const Action a = decide(l, r, w.manifest);
            if (a == Action::none) {
                World s = states[n];
                if (ok)
                    s.manifest = manifestAfter(l, r, a);
                out.insert(s);
                continue;
            }
            for (size_t at = std::max(seenLocal, seenRemote); at <= n; ++at) {
                World s = states[at];
                bool acted = true;
                switch (a) {
                case Action::upload:
                    acted = s.local != absent; // reads the file as it is then
                    if (acted)
                        s.remote = s.local;
                    break;
                case Action::download: {
                    bool writtenSince = false;
                    for (size_t i = seenLocal; i < at; ++i)
                        writtenSince = writtenSince || racy[i].kind == OpKind::localWrite;
                    acted = s.remote != absent && !writtenSince;
                    if (acted)
                        s.local = s.remote;
                    break;
                }
                case Action::deleteRemote:
                    s.remote = absent;
                    break;
                case Action::none:
                    break;
                }
                if (!acted)
                    continue;
                for (size_t i = at; i < n; ++i)
                    s = applyOp(s, racy[i]);
                if (ok) {
                    s.manifest = manifestAfter(l, r, a);
                    out.insert(s);
                } else {
                    // Not saved, or saved just before the process was killed.
                    s.manifest = w.manifest;
                    out.insert(s);
                    s.manifest = manifestAfter(l, r, a);
                    out.insert(s);
                }
            }
        }
    }
}

// The settled end states allowed for one key. `ops` and `cycles` are sorted by time;
// `margin` widens every cycle's span to cover the clocks' and the pipes' slack.
inline std::set<World> allowedEnds(const std::vector<Op> &ops, const std::vector<Cycle> &cycles, qint64 margin)
{
    std::set<World> worlds{World{}};
    size_t next = 0;
    auto applyPlain = [&worlds](const Op &op) {
        std::set<World> out;
        for (const World &w : worlds) {
            out.insert(applyOp(w, op));
            if (!op.certain)
                out.insert(w);
        }
        worlds.swap(out);
    };
    for (const Cycle &c : cycles) {
        while (next < ops.size() && ops[next].t1 < c.start - margin)
            applyPlain(ops[next++]);
        std::vector<Op> racy;
        while (next < ops.size() && ops[next].t0 <= c.end + margin)
            racy.push_back(ops[next++]);
        std::set<World> out;
        for (const World &w : worlds)
            for (const auto &seq : variants(racy))
                cycleWorlds(w, seq, c.ok, out);
        worlds.swap(out);
    }
    while (next < ops.size())
        applyPlain(ops[next++]);
    std::set<World> ends;
    for (const World &w : worlds)
        ends.insert(settle(w));
    return ends;
}

} // namespace convergence
