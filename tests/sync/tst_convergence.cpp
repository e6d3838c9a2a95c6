// Randomised convergence: the real engine and web API client (in the sync_runner process)
// against the stand-in node, while this driver changes files on both sides (as the user and as
// a second writer on the grid), at times while transfers crawl, and breaks things. Afterwards
// clean cycles run until nothing moves; then both sides must hold the same files, and every
// version ever written must be the content of its name, a conflict copy, or superseded
// (convergence_model.h).
//
//   VELTRA_CONVERGENCE_SEED   the seed (default: taken from the clock and printed)
//   VELTRA_CONVERGENCE_STEPS  the number of steps (default 300)
//   VELTRA_CONVERGENCE_KEEP=1 keep the work folder (it is always kept when the run fails)
#include "convergence_model.h"
#include "standin_node.h"
#include "test_http_client.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <utility>
#include <signal.h>

using namespace convergence;

namespace {

const QString remoteFolder = QStringLiteral("synced");
const QString anchorKey = QStringLiteral("anchor.txt");
const QString furl = QStringLiteral("pb://k7xq2vyl3tzqmm5ofl3ymbo4rqfkjwsb@tcp:127.0.0.1:1/introducer");
constexpr qint64 racyMarginMs = 40;
constexpr qint64 perKeyGapMs = 2300; // keeps the times of two writes of one key in different seconds

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Spins the event loop (the runner's output and the HTTP replies come in meanwhile).
void pause(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

QString encodeKey(const QString &key)
{
    QStringList pieces;
    for (const QString &piece : key.split(u'/'))
        pieces << QString::fromLatin1(QUrl::toPercentEncoding(piece, "!~*'()"));
    return pieces.join(u'/');
}

// One run of sync_runner, and what it reported.
struct RunnerLog {
    std::vector<Cycle> cycles;
    std::vector<qint64> transfers;
    bool inCycle = false;
    qint64 cycleStart = 0;
    qint64 lastEnd = 0;
    int unexpectedExits = 0;
    QStringList crashes;

    void line(const QByteArray &raw)
    {
        const QList<QByteArray> parts = raw.trimmed().split(' ');
        if (parts.size() < 2)
            return;
        bool ok = false;
        const qint64 at = parts[0].toLongLong(&ok);
        if (!ok)
            return;
        if (parts[1] == "transfer") {
            transfers.push_back(at);
        } else if (parts[1] == "state" && parts.size() >= 3) {
            if (parts[2] == "syncing") {
                // Each progress update says "syncing" again: the cycle began at the first one.
                if (!inCycle) {
                    inCycle = true;
                    cycleStart = at;
                }
            } else if (inCycle && (parts[2] == "idle" || parts[2] == "error")) {
                close(at, parts[2] == "idle");
            }
        }
    }

    void close(qint64 at, bool ok)
    {
        cycles.push_back(Cycle{cycleStart, at, ok});
        inCycle = false;
        lastEnd = at;
    }
};

class Runner {
public:
    RunnerLog log;
    QString program, gateway, nodeDir, localDir, logFile, errFile;

    bool start()
    {
        _proc = std::make_unique<QProcess>();
        _proc->setStandardErrorFile(errFile, QIODevice::Append);
        QObject::connect(_proc.get(), &QProcess::readyReadStandardOutput, [this] { _read(); });
        _proc->start(program, {QStringLiteral("--gateway"), gateway, QStringLiteral("--node-dir"), nodeDir,
                               QStringLiteral("--local"), localDir, QStringLiteral("--remote"), remoteFolder,
                               QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--retry-ms"),
                               QStringLiteral("700"), QStringLiteral("--log"), logFile});
        return _proc->waitForStarted(10000);
    }

    bool running() const { return _proc && _proc->state() != QProcess::NotRunning; }
    bool inCycle() const { return log.inCycle; }

    void kill()
    {
        if (!_proc)
            return;
        const qint64 at = nowMs();
        _proc->kill();
        _proc->waitForFinished(10000);
        _read();
        if (log.inCycle)
            log.close(at, false);
        _proc.reset();
    }

    // Asks the runner to leave between cycles; kills it when it does not.
    void quit()
    {
        if (!_proc)
            return;
        _proc->write("quit\n");
        _proc->closeWriteChannel();
        if (!_proc->waitForFinished(15000))
            _proc->kill();
        _proc->waitForFinished(5000);
        _read();
        if (log.inCycle)
            log.close(nowMs(), false);
        _proc.reset();
    }

    // Notes an exit that nobody asked for (a crash), and starts again.
    void watch()
    {
        if (!_proc || _proc->state() != QProcess::NotRunning)
            return;
        _read();
        ++log.unexpectedExits;
        log.crashes << QStringLiteral("exit status %1 (%2)")
                           .arg(_proc->exitCode())
                           .arg(_proc->exitStatus() == QProcess::CrashExit ? QStringLiteral("crash")
                                                                          : QStringLiteral("normal"));
        if (log.inCycle)
            log.close(nowMs(), false);
        start();
    }

private:
    void _read()
    {
        if (!_proc)
            return;
        _pending += _proc->readAllStandardOutput();
        qsizetype nl;
        while ((nl = _pending.indexOf('\n')) >= 0) {
            log.line(_pending.left(nl));
            _pending.remove(0, nl + 1);
        }
    }

    std::unique_ptr<QProcess> _proc;
    QByteArray _pending;
};

enum class Fault { http500, stall, nodeKill, runnerKill, cutBody, slowTransfers };
const char *faultName(Fault f)
{
    switch (f) {
    case Fault::http500:
        return "request answered 500";
    case Fault::stall:
        return "stalled answer";
    case Fault::nodeKill:
        return "stand-in killed and restarted";
    case Fault::runnerKill:
        return "runner killed (SIGKILL) mid-cycle";
    case Fault::cutBody:
        return "answer cut mid-body";
    case Fault::slowTransfers:
        return "slow transfers while files change";
    }
    return "?";
}

struct VersionInfo {
    QString key;
    QByteArray bytes;
    bool local = true;
    int step = 0;
};

struct FileState {
    QByteArray bytes;
    qint64 seconds = 0;
};

// The whole run: setup, steps, settling, checks.
class Driver {
public:
    quint64 seed = 0;
    int steps = 300;
    QStringList failures;
    QStringList notes;
    std::map<Fault, int> faultCounts;
    int opCounts[4] = {0, 0, 0, 0};
    int maybeOps = 0;

    bool run(const QString &root)
    {
        _root = root;
        _rng.seed(seed);
        _local = root + QStringLiteral("/local");
        _staging = root + QStringLiteral("/staging");
        QDir().mkpath(_local);
        QDir().mkpath(_staging);
        // A fresh connection per request: the node is killed and restarted under the driver's feet.
        _http.setFreshConnections(true);
        _http.setDefaultLimitMs(5000);
        _node = std::make_unique<StandinNode>(furl, root + QStringLiteral("/node"));
        if (!_node->created()) {
            failures << QStringLiteral("create-client failed: ") + _node->creation().out + _node->creation().err;
            return false;
        }
        _node->setOutputFiles(root + QStringLiteral("/standin.out"), root + QStringLiteral("/standin.err"));
        if (!_node->start()) {
            failures << QStringLiteral("the stand-in node did not answer");
            return false;
        }
        QString why;
        if (!_setupAlias(&why)) {
            failures << why;
            return false;
        }
        _keys = _chooseKeys();
        // The folder is never emptied by the driver: an emptied folder deletes nothing remotely,
        // a rule this test does not model.
        _writeLocal(anchorKey, 0);

#ifdef VELTRA_SYNC_RUNNER
        _runner.program = QStringLiteral(VELTRA_SYNC_RUNNER);
#endif
        _runner.gateway = _node->gatewayUrl();
        _runner.nodeDir = _node->nodeDir();
        _runner.localDir = _local;
        _runner.logFile = root + QStringLiteral("/runner.log");
        _runner.errFile = root + QStringLiteral("/runner.err");
        if (!_runner.start()) {
            failures << QStringLiteral("sync_runner did not start");
            return false;
        }

        const auto schedule = _faultSchedule();
        for (int step = 1; step <= steps; ++step) {
            _step = step;
            _runner.watch();
            _recoverIfDue();
            if (auto f = schedule.find(step); f != schedule.end())
                _fault(f->second);
            else if (_chance(0.02))
                _fault(Fault(_pick(6)));
            else
                _operation();
            pause(_between(10, 220));
        }
        _settle();
        _check();
        return failures.isEmpty();
    }

    QString summary() const
    {
        QStringList parts;
        parts << QStringLiteral("seed %1, %2 steps").arg(seed).arg(steps);
        parts << QStringLiteral("operations: %1 local writes, %2 local deletions, %3 remote writes, %4 remote "
                                "deletions (%5 without a certain outcome)")
                     .arg(opCounts[0])
                     .arg(opCounts[1])
                     .arg(opCounts[2])
                     .arg(opCounts[3])
                     .arg(maybeOps);
        QStringList f;
        for (const auto &[fault, n] : faultCounts)
            f << QStringLiteral("%1 × %2").arg(n).arg(QString::fromLatin1(faultName(fault)));
        parts << QStringLiteral("faults: ") + f.join(QStringLiteral(", "));
        int ok = 0;
        for (const Cycle &c : _runner.log.cycles)
            ok += c.ok ? 1 : 0;
        parts << QStringLiteral("cycles: %1 (%2 ended well)").arg(_runner.log.cycles.size()).arg(ok);
        return parts.join(QStringLiteral("; "));
    }

private:
    // ---- randomness ----
    bool _chance(double p) { return std::uniform_real_distribution<double>(0, 1)(_rng) < p; }
    int _pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(_rng)); }
    qint64 _between(qint64 lo, qint64 hi) { return std::uniform_int_distribution<qint64>(lo, hi)(_rng); }

    QStringList _chooseKeys()
    {
        const QStringList dirs{QString(), QStringLiteral("docs/"), QStringLiteral("docs/sub dir/"),
                               QStringLiteral("Ünïcödé/"), QStringLiteral("a#b/c%d/"),
                               QStringLiteral("deep/er/and/deeper/")};
        const QStringList names{QStringLiteral("notes.txt"),         QStringLiteral("with space.txt"),
                                QStringLiteral("hash#tag.md"),       QStringLiteral("100% sure.txt"),
                                QStringLiteral("pct%41.bin"),        QStringLiteral("café.txt"),
                                QStringLiteral("日本語.txt"),        QStringLiteral("Ωmega ß.dat"),
                                QStringLiteral("plus+sign.txt"),     QStringLiteral("quote's (1).txt")};
        QStringList all;
        for (const QString &d : dirs)
            for (const QString &n : names)
                all << d + n;
        std::shuffle(all.begin(), all.end(), _rng);
        all = all.mid(0, 36);
        for (QString &k : all)
            k = k.normalized(QString::NormalizationForm_C);
        all.prepend(anchorKey);
        return all;
    }

    // ---- set-up ----
    bool _setupAlias(QString *why)
    {
        const TahoeRun alias = _node->createAlias();
        if (alias.exitCode != 0) {
            *why = QStringLiteral("create-alias failed: ") + alias.out + alias.err;
            return false;
        }
        QFile aliases(_node->nodeDir() + QStringLiteral("/private/aliases"));
        if (!aliases.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("no aliases file");
            return false;
        }
        for (const QByteArray &line : aliases.readAll().split('\n'))
            if (line.startsWith("tahoe: "))
                _rootCap = QString::fromUtf8(line.mid(7)).trimmed();
        // The driver reaches the folder through its own cap, so that fault filters naming
        // "/synced" hit the runner's requests and never the driver's.
        const QString mkdir = _node->gatewayUrl() + QStringLiteral("/uri/") + _rootCap + u'/' + remoteFolder;
        const TestHttpClient::Reply a = _http.send("POST", mkdir + QStringLiteral("?t=mkdir&replace=true"));
        _folderCap = QString::fromUtf8(a.body).trimmed();
        if (a.status != 200 || !_folderCap.startsWith(QStringLiteral("URI:DIR2:"))) {
            *why = QStringLiteral("could not make the remote folder: %1 %2").arg(a.status).arg(a.errorText);
            return false;
        }
        return true;
    }

    std::map<int, Fault> _faultSchedule()
    {
        std::vector<Fault> kinds;
        const int rounds = std::max(1, steps / 150);
        for (int r = 0; r < rounds; ++r)
            for (Fault f : {Fault::http500, Fault::stall, Fault::nodeKill, Fault::runnerKill, Fault::cutBody,
                            Fault::slowTransfers, Fault::slowTransfers})
                kinds.push_back(f);
        std::shuffle(kinds.begin(), kinds.end(), _rng);
        std::map<int, Fault> at;
        const int span = std::max(1, (steps - 20) / int(kinds.size()));
        for (size_t i = 0; i < kinds.size(); ++i)
            at[10 + int(i) * span + _pick(std::max(1, span - 5))] = kinds[i];
        return at;
    }

    // ---- operations ----
    bool _eligible(const QString &key) const
    {
        const auto it = _lastOp.find(key);
        return it == _lastOp.end() || nowMs() - it->second >= perKeyGapMs;
    }

    QString _localPath(const QString &key) const { return _local + u'/' + key; }
    QString _remoteUrl(const QString &key) const
    {
        return _node->gatewayUrl() + QStringLiteral("/uri/") + _folderCap + u'/' + encodeKey(key);
    }

    Version _newVersion(const QString &key, bool local)
    {
        const Version v = Version(_versions.size()) + 1;
        static const int sizes[] = {0, 12, 200, 3000, 70000};
        // Its own generator, so the driver's choices do not depend on the sizes drawn.
        std::mt19937_64 payload(seed ^ (quint64(v) * 0x9E3779B97F4A7C15ull));
        const int extra = sizes[payload() % 5];
        QByteArray bytes = QStringLiteral("v%1 %2 seed %3 step %4\n").arg(v).arg(key).arg(seed).arg(_step).toUtf8();
        bytes.reserve(bytes.size() + extra);
        for (int i = 0; i < extra; ++i)
            bytes.append(char('a' + payload() % 26));
        _versions.push_back(VersionInfo{key, bytes, local, _step});
        _byBytes.insert(bytes, v);
        return v;
    }

    void _record(const QString &key, Op op)
    {
        _ops[key].push_back(op);
        _lastOp[key] = std::max(op.t1, nowMs());
        ++opCounts[int(op.kind)];
        if (!op.certain)
            ++maybeOps;
    }

    void _operation()
    {
        // Chosen by steps (the same for a seed whatever the timing), then held back by time.
        QStringList candidates;
        for (const QString &k : _keys)
            if (_lastStep.value(k, -100) < _step - 6)
                candidates << k;
        const bool rest = _chance(0.1);
        const QString key = candidates[_pick(int(candidates.size()))];
        const double r = std::uniform_real_distribution<double>(0, 1)(_rng);
        if (rest) {
            pause(_between(300, 1500)); // lets cycles run undisturbed
            return;
        }
        while (!_eligible(key))
            pause(50);
        _lastStep[key] = _step;
        const bool existsLocally = QFileInfo(_localPath(key)).isFile();
        if (r < 0.40)
            _writeLocal(key, _step);
        else if (r < 0.56 && existsLocally && key != anchorKey)
            _deleteLocal(key);
        else if (r < 0.86)
            _writeRemote(key);
        else
            _deleteRemote(key);
    }

    void _writeLocal(const QString &key, int step)
    {
        const Version v = _newVersion(key, true);
        const QByteArray &bytes = _versions[size_t(v - 1)].bytes;
        const QString staged = _staging + QStringLiteral("/v%1").arg(v);
        QFile f(staged);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            failures << QStringLiteral("driver: cannot stage %1").arg(staged);
            return;
        }
        // A new time: never the second the file already carries (the engine compares seconds only).
        qint64 seconds = nowMs() / 1000;
        const QFileInfo current(_localPath(key));
        if (current.isFile())
            seconds = std::max(seconds, current.lastModified().toSecsSinceEpoch() + 1);
        f.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
        f.close();
        QDir().mkpath(QFileInfo(_localPath(key)).path());
        const Version replaced = _localVersionOf(key);
        const qint64 t0 = nowMs();
        std::error_code ec;
        std::filesystem::rename(staged.toStdString(), _localPath(key).toStdString(), ec);
        const qint64 t1 = nowMs();
        if (ec) {
            failures << QStringLiteral("driver: cannot move %1 into place: %2")
                            .arg(key, QString::fromStdString(ec.message()));
            return;
        }
        Q_UNUSED(step);
        _record(key, Op{OpKind::localWrite, v, t0, t1, true, replaced});
    }

    void _deleteLocal(const QString &key)
    {
        const Version replaced = _localVersionOf(key);
        const qint64 t0 = nowMs();
        const bool removed = QFile::remove(_localPath(key));
        const qint64 t1 = nowMs();
        if (removed)
            _record(key, Op{OpKind::localDelete, absent, t0, t1, true, replaced});
    }

    // Which written version of the key a side holds now (absent for none, or for content of
    // no version of it, such as a conflict's). Read just before the driver changes the name:
    // a version found there had reached that side, whichever cycle carried it. Should a cycle
    // replace the file between the read and the change, what it brought is not credited.
    Version _versionOf(const QString &key, const QByteArray &bytes) const
    {
        const Version v = _byBytes.value(bytes, absent);
        return v != absent && _versions[size_t(v - 1)].key == key ? v : absent;
    }

    Version _localVersionOf(const QString &key) const
    {
        QFile f(_localPath(key));
        return f.open(QIODevice::ReadOnly) ? _versionOf(key, f.readAll()) : absent;
    }

    Version _remoteVersionOf(const QString &key)
    {
        const TestHttpClient::Reply a = _http.send("GET", _remoteUrl(key));
        return a.status == 200 ? _versionOf(key, a.body) : absent;
    }

    void _writeRemote(const QString &key)
    {
        const Version replaced = _remoteVersionOf(key);
        const Version v = _newVersion(key, false);
        const qint64 t0 = nowMs();
        const TestHttpClient::Reply a = _http.send("PUT", _remoteUrl(key), _versions[size_t(v - 1)].bytes);
        const qint64 t1 = nowMs();
        if (a.status == 200 || a.status == 201)
            _record(key, Op{OpKind::remoteWrite, v, t0, t1, true, replaced});
        else if (a.status == 0)
            _record(key, Op{OpKind::remoteWrite, v, t0, t1, false, replaced});
        else
            notes << QStringLiteral("step %1: remote PUT of %2 answered %3").arg(_step).arg(key).arg(a.status);
    }

    void _deleteRemote(const QString &key)
    {
        const Version replaced = _remoteVersionOf(key);
        const qint64 t0 = nowMs();
        const TestHttpClient::Reply a = _http.send("DELETE", _remoteUrl(key));
        const qint64 t1 = nowMs();
        if (a.status == 200)
            _record(key, Op{OpKind::remoteDelete, absent, t0, t1, true, replaced});
        else if (a.status == 0)
            _record(key, Op{OpKind::remoteDelete, absent, t0, t1, false, replaced});
        else if (a.status != 404)
            notes << QStringLiteral("step %1: remote DELETE of %2 answered %3").arg(_step).arg(key).arg(a.status);
        else
            _lastOp[key] = t1;
    }

    // ---- faults ----
    void _restartNode(const QStringList &faults, bool hard)
    {
        if (hard)
            _node->kill();
        else
            _node->stop();
        if (!_node->start(faults))
            failures << QStringLiteral("step %1: the stand-in node did not answer").arg(_step);
    }

    static QStringList runnerOnly(std::initializer_list<std::pair<const char *, QString>> more)
    {
        QStringList env{QStringLiteral("TAHOE_STANDIN_FAULT_MATCH=/") + remoteFolder};
        for (const auto &[k, v] : more)
            env << QString::fromLatin1(k) + u'=' + v;
        return env;
    }

    void _fault(Fault f)
    {
        ++faultCounts[f];
        switch (f) {
        case Fault::http500:
            _restartNode(runnerOnly({{"TAHOE_STANDIN_FAULT_NTH", QString::number(_between(1, 15))},
                                     {"TAHOE_STANDIN_FAULT_STATUS", QStringLiteral("500")},
                                     {"TAHOE_STANDIN_FAULT_BODY", QStringLiteral("Internal Server Error")}}),
                         false);
            break;
        case Fault::cutBody:
            _restartNode(runnerOnly({{"TAHOE_STANDIN_FAULT_NTH", QString::number(_between(1, 10))},
                                     {"TAHOE_STANDIN_FAULT_METHOD", QStringLiteral("GET")},
                                     {"TAHOE_STANDIN_FAULT_CUT_AFTER", QString::number(_between(0, 40))}}),
                         false);
            break;
        case Fault::stall:
            // Requests have no time limit: the cycle hangs until the node or the runner dies.
            _restartNode(runnerOnly({{"TAHOE_STANDIN_FAULT_NTH", QString::number(_between(1, 8))},
                                     {"TAHOE_STANDIN_FAULT_STALL", QStringLiteral("1")}}),
                         false);
            _recoverAt = nowMs() + _between(2500, 5000);
            _recoverByKill = _chance(0.5);
            break;
        case Fault::slowTransfers:
            // Every request of the engine crawls for a while: the driver's edits and the second
            // writer's land while uploads and downloads are under way.
            _restartNode(runnerOnly({{"TAHOE_STANDIN_FAULT_DELAY_MS", QString::number(_between(150, 400))}}), false);
            _recoverAt = nowMs() + _between(3000, 7000);
            _recoverByKill = false;
            break;
        case Fault::nodeKill:
            _node->kill();
            pause(_between(0, 1500));
            _restartNode({}, true);
            break;
        case Fault::runnerKill: {
            // Slow answers make the cycles long enough to be caught in the middle.
            _restartNode(runnerOnly({{"TAHOE_STANDIN_FAULT_DELAY_MS", QString::number(_between(20, 120))}}), false);
            waitUntil([this] { return _runner.inCycle(); }, std::chrono::seconds(10));
            pause(_between(0, 400));
            _runner.kill();
            pause(_between(0, 800));
            _runner.start();
            break;
        }
        }
    }

    void _recoverIfDue()
    {
        if (_recoverAt == 0 || nowMs() < _recoverAt)
            return;
        _recoverAt = 0;
        if (_recoverByKill) {
            _runner.kill();
            _runner.start();
        } else {
            _restartNode({}, true);
        }
    }

    // ---- settling ----
    void _settle()
    {
        if (_recoverAt) {
            _recoverAt = 0;
            _runner.kill();
            _runner.start();
        }
        _restartNode({}, false);
        _runner.watch();
        const qint64 from = nowMs();
        // Quiet: two cycles in a row ended well and moved nothing, all after the last change.
        QElapsedTimer clock;
        clock.start();
        bool quiet = false;
        while (clock.elapsed() < 180000) {
            pause(200);
            _runner.watch();
            const auto &cycles = _runner.log.cycles;
            int calm = 0;
            for (auto it = cycles.rbegin(); it != cycles.rend() && it->start > from; ++it) {
                if (!it->ok)
                    break;
                bool moved = false;
                for (qint64 t : _runner.log.transfers)
                    moved = moved || (t >= it->start && t <= it->end);
                if (moved)
                    break;
                if (++calm == 2)
                    break;
            }
            if (calm == 2) {
                quiet = true;
                break;
            }
        }
        if (!quiet)
            failures << QStringLiteral("the folders did not come to rest within three minutes of the last step");
        _runner.quit();
    }

    // ---- checks ----
    std::map<QString, FileState> _scanLocal()
    {
        std::map<QString, FileState> files;
        QDirIterator it(_local, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            FileState s;
            if (f.open(QIODevice::ReadOnly))
                s.bytes = f.readAll();
            s.seconds = it.fileInfo().lastModified().toSecsSinceEpoch();
            files[QDir(_local).relativeFilePath(path)] = s;
        }
        return files;
    }

    bool _scanRemote(const QString &dirKey, std::map<QString, FileState> &files, QSet<QString> &dirs)
    {
        QString url = _node->gatewayUrl() + QStringLiteral("/uri/") + _folderCap;
        if (!dirKey.isEmpty())
            url += u'/' + encodeKey(dirKey);
        const TestHttpClient::Reply a = _http.send("GET", url + QStringLiteral("?t=json"), {}, 20000);
        if (a.status != 200) {
            failures << QStringLiteral("cannot list the remote folder %1: %2 %3").arg(dirKey).arg(a.status).arg(a.errorText);
            return false;
        }
        const auto doc = nlohmann::json::parse(a.body.toStdString(), nullptr, false);
        if (!doc.is_array() || doc.size() < 2 || !doc[1].contains("children")) {
            failures << QStringLiteral("unexpected listing of %1").arg(dirKey);
            return false;
        }
        for (const auto &[name, child] : doc[1]["children"].items()) {
            const QString key = (dirKey.isEmpty() ? QString() : dirKey + u'/') + QString::fromStdString(name);
            if (child[0] == "dirnode") {
                dirs.insert(key);
                if (!_scanRemote(key, files, dirs))
                    return false;
                continue;
            }
            FileState s;
            const auto &meta = child[1].value("metadata", nlohmann::json::object());
            if (meta.contains("tahoe") && meta["tahoe"].contains("linkmotime"))
                s.seconds = qint64(meta["tahoe"]["linkmotime"].get<double>());
            const TestHttpClient::Reply body = _http.send("GET", _remoteUrl(key), {}, 20000);
            if (body.status != 200) {
                failures << QStringLiteral("cannot read the remote file %1: %2").arg(key).arg(body.status);
                continue;
            }
            s.bytes = body.body;
            files[key] = s;
        }
        return true;
    }

    QString _describe(Version v) const
    {
        const VersionInfo &i = _versions[size_t(v - 1)];
        return QStringLiteral("v%1 (%2 write at step %3)").arg(v).arg(i.local ? u"local" : u"remote").arg(i.step);
    }

    QString _history(const QString &key) const
    {
        QStringList lines;
        const auto it = _ops.find(key);
        if (it == _ops.end())
            return {};
        static const char *kinds[] = {"local write", "local delete", "remote write", "remote delete"};
        for (const Op &op : it->second)
            lines << QStringLiteral("    %1..%2 %3 %4%5")
                         .arg(op.t0)
                         .arg(op.t1)
                         .arg(QString::fromLatin1(kinds[int(op.kind)]))
                         .arg(op.version ? _describe(op.version) : QString())
                         .arg(op.certain ? QString() : QStringLiteral(" (uncertain)"));
        qint64 first = it->second.front().t0, last = 0;
        for (const Op &op : it->second) {
            first = std::min(first, op.t0);
            last = std::max(last, op.t1);
        }
        for (const Cycle &c : _runner.log.cycles)
            if (c.end >= first - 2000 && c.start <= last + 3000)
                lines << QStringLiteral("    cycle %1..%2 %3").arg(c.start).arg(c.end).arg(c.ok ? u"ok" : u"failed");
        return lines.join(u'\n');
    }

    // The name a conflict copy was made from, or nothing for any other name.
    static std::optional<QString> conflictOrigin(const QString &key)
    {
        static const QRegularExpression copy(
            QStringLiteral("^(.*) \\(conflict \\d{4}-\\d\\d-\\d\\d \\d{6}(?: \\d+)?\\)((?:\\.[^./]*)?)$"));
        const auto m = copy.match(key);
        if (!m.hasMatch())
            return std::nullopt;
        return m.captured(1) + m.captured(2);
    }

    void _check()
    {
        const auto local = _scanLocal();
        std::map<QString, FileState> remote;
        QSet<QString> remoteDirs;
        _scanRemote(QString(), remote, remoteDirs);

        // Both sides hold the same files.
        for (const auto &[key, s] : local) {
            const auto other = remote.find(key);
            if (other == remote.end())
                failures << QStringLiteral("%1 is only on the local side\n%2").arg(key, _history(key));
            else if (other->second.bytes != s.bytes)
                failures << QStringLiteral("%1 differs between the sides\n%2").arg(key, _history(key));
        }
        for (const auto &[key, s] : remote)
            if (!local.count(key))
                failures << QStringLiteral("%1 is only on the remote side\n%2").arg(key, _history(key));

        // No name but the driver's own and conflict copies of them.
        QSet<QString> known(_keys.begin(), _keys.end());
        int copies = 0;
        QSet<QByteArray> kept; // contents at rest on both sides
        for (const auto &[key, s] : local) {
            if (remote.count(key) && remote.at(key).bytes == s.bytes)
                kept.insert(s.bytes);
            if (known.contains(key))
                continue;
            const auto origin = conflictOrigin(key);
            if (origin && known.contains(*origin))
                ++copies;
            else
                failures << QStringLiteral("stray local file (a temporary file or a wrong name): %1").arg(key);
        }

        // Nothing written is lost.
        std::vector<Cycle> cycles = _runner.log.cycles;
        std::sort(cycles.begin(), cycles.end(), [](const Cycle &a, const Cycle &b) { return a.start < b.start; });
        int required = 0, supersededCount = 0;
        for (const QString &key : _keys) {
            std::vector<Op> ops = _ops.count(key) ? _ops.at(key) : std::vector<Op>{};
            std::sort(ops.begin(), ops.end(), [](const Op &a, const Op &b) { return a.t0 < b.t0; });
            for (size_t i = 0; i < ops.size(); ++i) {
                if (!isWrite(ops[i].kind))
                    continue;
                if (mayBeLost(ops, i, cycles, racyMarginMs)) {
                    ++supersededCount;
                    continue;
                }
                ++required;
                if (!kept.contains(_versions[size_t(ops[i].version - 1)].bytes))
                    failures << QStringLiteral("%1: %2 is lost: neither its name nor a conflict copy holds it on both sides\n%3")
                                    .arg(key, _describe(ops[i].version), _history(key));
            }
        }
        int resting = 0;
        for (const auto &[key, s] : local)
            resting += remote.count(key) ? 1 : 0;
        notes << QStringLiteral("%1 files at rest on both sides at the end (%2 conflict copies); %3 versions had to "
                                "survive, %4 were superseded")
                     .arg(resting)
                     .arg(copies)
                     .arg(required)
                     .arg(supersededCount);

        _checkManifest(local, remote, remoteDirs);
        _checkLogs();
        if (_runner.log.unexpectedExits)
            failures << QStringLiteral("the runner exited by itself: ") + _runner.log.crashes.join(QStringLiteral("; "));
    }

    void _checkManifest(const std::map<QString, FileState> &local, const std::map<QString, FileState> &remote,
                        const QSet<QString> &remoteDirs)
    {
        QFile f(_node->nodeDir() + QStringLiteral("/sync_manifest.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            failures << QStringLiteral("no manifest after the run");
            return;
        }
        const auto doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        if (!doc.is_object()) {
            failures << QStringLiteral("the manifest is not a JSON object");
            return;
        }
        QSet<QString> keys;
        for (const auto &[name, value] : doc.items()) {
            if (!value.is_number_integer() && !(value.is_array() && value.size() == 5))
                failures << QStringLiteral("manifest value of %1 is not a record").arg(QString::fromStdString(name));
            keys.insert(QString::fromStdString(name));
        }
        for (const auto &[key, s] : local)
            if (remote.count(key) && !keys.contains(key))
                failures << QStringLiteral("the manifest misses %1, which rests on both sides").arg(key);
        for (const QString &key : keys)
            if (!local.count(key) && !remote.count(key) && !remoteDirs.contains(key) &&
                !QFileInfo(_localPath(key)).isDir())
                failures << QStringLiteral("the manifest keeps %1, which exists on neither side").arg(key);
    }

    void _checkLogs()
    {
        static const QRegularExpression cap(QStringLiteral("URI(:|%3A)[A-Za-z0-9:%_-]{17,}"),
                                            QRegularExpression::CaseInsensitiveOption);
        for (const QString &name : {_runner.logFile, _runner.errFile}) {
            QFile f(name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            int lineNo = 0;
            for (const QByteArray &raw : f.readAll().split('\n')) {
                ++lineNo;
                const QString line = QString::fromUtf8(raw);
                if (const auto m = cap.match(line); m.hasMatch())
                    failures << QStringLiteral("%1:%2 holds a capability: %3…")
                                    .arg(QFileInfo(name).fileName())
                                    .arg(lineNo)
                                    .arg(m.captured(0).left(12));
                if (line.contains(furl))
                    failures << QStringLiteral("%1:%2 holds the introducer FURL").arg(QFileInfo(name).fileName()).arg(lineNo);
            }
        }
    }

    QString _root, _local, _staging, _rootCap, _folderCap;
    std::mt19937_64 _rng;
    std::unique_ptr<StandinNode> _node;
    Runner _runner;
    TestHttpClient _http;
    QStringList _keys;
    std::vector<VersionInfo> _versions;
    QHash<QByteArray, Version> _byBytes;
    std::map<QString, std::vector<Op>> _ops;
    std::map<QString, qint64> _lastOp;
    QHash<QString, int> _lastStep;
    int _step = 0;
    qint64 _recoverAt = 0;
    bool _recoverByKill = false;
};

} // namespace

class TestConvergence : public QObject {
    Q_OBJECT
private slots:
    void model_data();
    void model();
    void convergence();
};

// The oracle itself: a few histories whose losable versions are known by heart.
void TestConvergence::model_data()
{
    QTest::addColumn<QString>("history");
    QTest::addColumn<QList<int>>("losable");
    // Letters: l/r = local/remote write of the next version, L/R = local/remote delete,
    // C = a cycle that ended well, F = one that failed, "(...)" = operations racing a good cycle,
    // "^" = the next operation found the last version written at its side's name.
    QTest::newRow("a local write must survive") << "l" << QList<int>{};
    QTest::newRow("synced, then written on the grid") << "lCr" << QList<int>{1};
    QTest::newRow("synced, then written locally") << "rCl" << QList<int>{1};
    QTest::newRow("both written before a cycle: both kept") << "lr" << QList<int>{};
    QTest::newRow("overwritten on its own side") << "ll" << QList<int>{1};
    QTest::newRow("a failed cycle syncs nothing") << "lFr" << QList<int>{};
    QTest::newRow("a racing cycle syncs nothing for sure") << "(l)r" << QList<int>{};
    QTest::newRow("deleted locally after the sync") << "rCL" << QList<int>{1};
    QTest::newRow("a remote write after a local deletion survives") << "lCLr" << QList<int>{1};
    QTest::newRow("deleted on its own side before any sync") << "rR" << QList<int>{1};
    QTest::newRow("carried by a failed cycle, then overwritten there") << "rF^l" << QList<int>{1};
    QTest::newRow("carried by a failed cycle, then deleted there") << "lF^R" << QList<int>{1};
    QTest::newRow("an overwrite that found another version proves nothing") << "lr^r" << QList<int>{2};
}

void TestConvergence::model()
{
    QFETCH(QString, history);
    QFETCH(QList<int>, losable);
    std::vector<Op> ops;
    std::vector<Cycle> cycles;
    qint64 t = 1000;
    Version next = 1;
    qint64 raceStart = -1;
    bool found = false;
    for (QChar c : history) {
        t += 100;
        const Version last = std::exchange(found, false) ? next - 1 : absent;
        switch (c.unicode()) {
        case 'l':
            ops.push_back(Op{OpKind::localWrite, next++, t, t, true, last});
            break;
        case 'r':
            ops.push_back(Op{OpKind::remoteWrite, next++, t, t, true, last});
            break;
        case 'L':
            ops.push_back(Op{OpKind::localDelete, absent, t, t, true, last});
            break;
        case 'R':
            ops.push_back(Op{OpKind::remoteDelete, absent, t, t, true, last});
            break;
        case '^':
            found = true;
            break;
        case 'C':
        case 'F':
            cycles.push_back(Cycle{t, t + 10, c == u'C'});
            break;
        case '(':
            raceStart = t;
            break;
        case ')':
            cycles.push_back(Cycle{raceStart, t, true});
            raceStart = -1;
            break;
        default:
            break;
        }
    }
    QCOMPARE(raceStart, qint64(-1));
    QList<int> got;
    for (size_t i = 0; i < ops.size(); ++i)
        if (isWrite(ops[i].kind) && mayBeLost(ops, i, cycles, 0))
            got << ops[i].version;
    QCOMPARE(got, losable);
}

void TestConvergence::convergence()
{
#ifndef VELTRA_SYNC_RUNNER
    QSKIP("sync_runner is not part of this build");
#else
    Driver driver;
    const QByteArray seedText = qgetenv("VELTRA_CONVERGENCE_SEED");
    driver.seed = seedText.isEmpty() ? quint64(QDateTime::currentMSecsSinceEpoch()) : seedText.toULongLong();
    if (const QByteArray s = qgetenv("VELTRA_CONVERGENCE_STEPS"); !s.isEmpty())
        driver.steps = s.toInt();
    QTemporaryDir work;
    QVERIFY(work.isValid());
    qInfo("convergence: seed %llu, %d steps, work folder %s", (unsigned long long)driver.seed, driver.steps,
          qPrintable(work.path()));

    const bool passed = driver.run(work.path());
    qInfo("%s", qPrintable(driver.summary()));
    for (const QString &n : driver.notes)
        qInfo("note: %s", qPrintable(n));
    // Qt Test cuts a long message short; each failure's whole history goes to the error stream.
    for (const QString &n : driver.failures)
        std::fprintf(stderr, "FAILURE: %s\n", qPrintable(n));
    if (!passed || qEnvironmentVariableIntValue("VELTRA_CONVERGENCE_KEEP"))
        work.setAutoRemove(false);
    const QString rerun = QStringLiteral("VELTRA_CONVERGENCE_SEED=%1 VELTRA_CONVERGENCE_STEPS=%2 %3 convergence")
                              .arg(driver.seed)
                              .arg(driver.steps)
                              .arg(QCoreApplication::applicationFilePath());
    QVERIFY2(passed, qPrintable(driver.failures.join(u'\n') + QStringLiteral("\nwork folder kept: ") + work.path() +
                                QStringLiteral("\nre-run: ") + rerun));
#endif
}

int main(int argc, char **argv)
{
    // A long run outlasts Qt Test's five-minute watchdog; CTest's own limit still holds.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "604800000");
    QCoreApplication app(argc, argv);
    TestConvergence test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_convergence.moc"
