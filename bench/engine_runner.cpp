#include "engine_runner.h"

#include "bench_support.h"

#include <filesystem>
#include <stdexcept>

#include "core/veltra_error.h"
#include "models/sync_event.h"
#include "services/grid/tahoe_client.h"
#include "services/sync/sync_engine.h"

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

using namespace veltra;

namespace fs = std::filesystem;

namespace bench {


namespace {
template <typename T> struct Outcome {
    bool finished = false;
    std::exception_ptr error;
};

QCoro::Task<> listAll(TahoeClient *client, QString folder)
{
    QStringList dirs{QString()};
    while (!dirs.isEmpty()) {
        const QString dir = dirs.takeLast();
        const auto entries = co_await client->listDirectory(folder, dir);
        if (!entries)
            continue;
        for (const auto &e : *entries)
            if (e.isDirectory)
                dirs.append(dir.isEmpty() ? e.name : dir + QLatin1Char('/') + e.name);
    }
}

template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, Outcome<T> *out, QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
    loop->quit();
}

// Runs a task to its end on a local event loop and rethrows what it threw.
template <typename T> void runToEnd(QCoro::Task<T> task)
{
    Outcome<T> out;
    QEventLoop loop;
    auto driver = drive(std::move(task), &out, &loop);
    if (!out.finished)
        loop.exec();
    if (out.error)
        std::rethrow_exception(out.error);
}
} // namespace

struct EngineRunner::Parts {
    std::unique_ptr<TahoeClient> client;
    std::unique_ptr<SyncEngine> engine;
    std::string folder;
};

EngineRunner::EngineRunner(const std::string &gatewayUrl, const std::string &nodeDir, const std::string &clientDir,
                           const std::string &localDir, const std::string &folder)
    : _p(std::make_unique<Parts>())
{
    fs::create_directories(clientDir + "/private");
    if (!fs::exists(clientDir + "/private/aliases"))
        fs::copy_file(nodeDir + "/private/aliases", clientDir + "/private/aliases");
    _p->folder = folder;
    _p->client = std::make_unique<TahoeClient>(QString::fromStdString(gatewayUrl), QString::fromStdString(clientDir));
    _p->engine = std::make_unique<SyncEngine>(QString::fromStdString(localDir), std::chrono::seconds(24 * 3600),
                                              _p->client.get(), QString::fromStdString(folder));
}

EngineRunner::~EngineRunner()
{
    if (_p && _p->engine)
        _p->engine->dispose();
}

bool EngineRunner::available() { return true; }

void EngineRunner::setTransfersAtOnce(int count) { _p->engine->setTransfersAtOnce(count); }

CycleOutcome EngineRunner::cycle()
{
    const auto before = _p->engine->recentEvents();
    const double start = now();
    runToEnd(_p->engine->start());
    CycleOutcome r;
    r.seconds = now() - start;
    // The cycle has reported its end; its records reach the disk after that, and the next
    // measurement begins only once they are there.
    runToEnd(_p->engine->settled());
    _p->engine->stop();

    const auto after = _p->engine->recentEvents();
    // The log keeps the newest 50 entries: the new ones are those after the last old one.
    qsizetype first = 0;
    if (!before.isEmpty()) {
        const auto &last = before.last();
        for (qsizetype i = after.size() - 1; i >= 0; --i) {
            const auto &e = after[i];
            if (e.type == last.type && e.message == last.message && e.time == last.time) {
                first = i + 1;
                break;
            }
        }
    }
    for (qsizetype i = first; i < after.size(); ++i) {
        switch (after[i].type) {
        case SyncEventType::upload: ++r.uploads; break;
        case SyncEventType::download: ++r.downloads; break;
        case SyncEventType::delete_: ++r.deletes; break;
        case SyncEventType::error:
            if (r.errors++ == 0)
                r.firstError = after[i].message.toStdString();
            break;
        case SyncEventType::info: break;
        }
    }
    if (r.errors)
        throw std::runtime_error("the cycle failed: " + r.firstError);
    return r;
}

void EngineRunner::touchClient()
{
    runToEnd(_p->client->listDirectory(QString::fromStdString(_p->folder)));
}

double EngineRunner::listTree()
{
    const double start = now();
    runToEnd(listAll(_p->client.get(), QString::fromStdString(_p->folder)));
    return now() - start;
}


} // namespace bench
