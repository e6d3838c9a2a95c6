#pragma once

#include "core/veltra_error.h"
#include "services/grid/tahoe_exception.h"
#include "services/sync/sync_remote.h"
#include "sync_tree.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <functional>

using namespace veltra;

// The remote folder held in memory, with switches for faults and pauses.
class FakeRemote : public SyncRemote {
public:
    struct Node {
        bool dir = false;
        QByteArray data;
        std::optional<qint64> time;
        QMap<QString, Node> children;
        bool isMutable = false; // listed without a size, its capability fixed
        QString mutableCap;
    };

    // Capabilities as a grid with convergent encryption gives them: the same bytes, the same cap.
    static QString capOf(const QByteArray &data)
    {
        return QStringLiteral("URI:CHK:") + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    explicit FakeRemote(QString nodeDir) : _nodeDir(std::move(nodeDir)) { root.dir = true; }

    Node root;
    QStringList ops; // "ENSURE", "LIST dir", "PUT key", "GET key", "DELETE key", "INFO key"
    QHash<QString, int> failWithStatus; // ops the gateway answers with this HTTP status
    QSet<QString> failWithTransport; // ops whose connection is refused
    QSet<QString> failLocally; // ops that fail with a local file error
    QSet<QString> failMidway; // downloads that break off after half the bytes
    QString pauseAt; // ops starting with this wait while it stays set
    std::chrono::milliseconds transferTime{0}; // how long each PUT, GET and DELETE takes
    int inFlight = 0; // PUTs, GETs and DELETEs under way, and the most there were at once
    int mostInFlight = 0;
    std::optional<qint64> uploadStamp; // time given to uploads (a real node stamps its own clock)
    std::function<void(const QString &op)> onOp;
    std::function<void(const QString &key)> onUploadRead; // after an upload read its bytes, before it answers
    QString lastUploadSource; // the local path an upload streamed from
    QString lastDestinationClass; // what a download streamed into, and its file
    QString lastDestinationFile;

    Node *find(const QString &path)
    {
        Node *node = &root;
        if (path.isEmpty())
            return node;
        for (const QString &part : path.split(u'/')) {
            auto it = node->children.find(part);
            if (it == node->children.end())
                return nullptr;
            node = &*it;
        }
        return node;
    }
    void put(const QString &key, const QByteArray &data, std::optional<qint64> time)
    {
        const QStringList parts = key.split(u'/');
        Node *node = &root;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            node = &node->children[parts[i]];
            node->dir = true;
        }
        Node &child = node->children[parts.last()];
        if (child.isMutable) { // a write into a mutable file keeps its capability and its link time
            child.data = data;
            return;
        }
        child = Node{false, data, time, {}};
    }
    // A mutable file, as `PUT …?format=SDMF` makes one: listed with its read capability and no size.
    void putMutable(const QString &key, const QByteArray &data, qint64 time)
    {
        put(key, data, time);
        Node *node = find(key);
        node->isMutable = true;
        node->mutableCap = QStringLiteral("URI:SSK-RO:") + key;
    }
    void putRaw(const QString &directory, const QString &name, Node child) { find(directory)->children[name] = std::move(child); }
    bool has(const QString &key) { return find(key) != nullptr; }
    // Every folder and file it holds, as a whole.
    SyncTree tree() const
    {
        SyncTree out;
        _addTo(out, root, {});
        return out;
    }
    // Puts every folder and file of `tree`, the files with this link time.
    void plant(const SyncTree &tree, std::optional<qint64> time)
    {
        for (const QString &key : tree.keys()) {
            if (const auto data = tree.at(key))
                put(key, *data, time);
            else if (!has(key.chopped(1)))
                putFolder(key.chopped(1));
        }
    }
    void putFolder(const QString &key)
    {
        const qsizetype slash = key.lastIndexOf(u'/');
        if (slash > 0 && !has(key.left(slash)))
            putFolder(key.left(slash));
        Node &made = find(slash < 0 ? QString() : key.left(slash))->children[key.mid(slash + 1)];
        made = Node{true, {}, {}, {}};
    }
    QStringList transfers() const
    {
        QStringList out;
        for (const QString &op : ops)
            if (!op.startsWith(u"LIST") && !op.startsWith(u"INFO") && op != u"ENSURE")
                out << op;
        return out;
    }

    QString nodeDir() const override { return _nodeDir; }

    QCoro::Task<> ensureDirectory(QString) override { co_await _step(QStringLiteral("ENSURE")); }

    QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectory(QString, QString relativePath) override
    {
        co_await _step(QStringLiteral("LIST ") + relativePath);
        Node *node = find(relativePath);
        if (!node || !node->dir)
            co_return std::nullopt;
        QList<TahoeEntry> entries;
        for (auto it = node->children.cbegin(); it != node->children.cend(); ++it)
        {
            TahoeEntry entry{it.key(), it->dir, it->time};
            if (it->dir)
                entry.cap = QStringLiteral("URI:DIR2:") + it.key();
            else if (it->isMutable)
                entry.cap = it->mutableCap, entry.isMutable = true;
            else
                entry.cap = capOf(it->data), entry.size = it->data.size();
            entries.append(entry);
        }
        co_return entries;
    }

    QCoro::Task<QString> uploadFile(QString, QString key, QString localFile, BytesSent sent) override
    {
        // As a real gateway does: it looks for each directory of the path first and makes the
        // missing ones afresh at the end, replacing one another PUT made meanwhile.
        const QStringList missing = _missingDirectories(key);
        co_await _step(QStringLiteral("PUT ") + key);
        for (const QString &directory : missing)
            if (Node *made = find(directory))
                *made = Node{true, {}, {}, {}};
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(file.errorString(), localFile);
        lastUploadSource = localFile;
        const qint64 local = QFileInfo(localFile).lastModified().toSecsSinceEpoch();
        const QByteArray data = file.readAll();
        if (sent) { // half, then the whole, as a stream goes out
            sent(data.size() / 2);
            sent(data.size());
        }
        if (onUploadRead)
            onUploadRead(key);
        put(key, data, uploadStamp ? *uploadStamp : local);
        if (const Node *node = find(key); node->isMutable) // a PUT into one answers its write capability
            co_return QStringLiteral("URI:SSK:") + key;
        co_return capOf(data);
    }

    QCoro::Task<qint64> downloadFile(QString, QString key, QIODevice *destination) override
    {
        const QString op = QStringLiteral("GET ") + key;
        co_await _step(op);
        lastDestinationClass = QString::fromLatin1(destination->metaObject()->className());
        lastDestinationFile = destination->property("fileName").toString();
        Node *node = find(key);
        if (!node || node->dir)
            throw TahoeException(QStringLiteral("No such child: ") + key, 404);
        if (failMidway.contains(op)) {
            destination->write(node->data.left(node->data.size() / 2));
            throw TransportError(QStringLiteral("Connection reset"));
        }
        // Written in pieces, as a stream arrives.
        for (qsizetype at = 0; at < node->data.size(); at += 3) {
            const QByteArray piece = node->data.mid(at, 3);
            if (destination->write(piece) != piece.size()) // as the client reports it
                throw FileError(QStringLiteral("Cannot write %1: %2").arg(lastDestinationFile, destination->errorString()),
                                lastDestinationFile);
        }
        co_return node->data.size();
    }

    QCoro::Task<> deleteFile(QString, QString key) override
    {
        co_await _step(QStringLiteral("DELETE ") + key);
        const qsizetype slash = key.lastIndexOf(u'/');
        if (Node *parent = find(slash < 0 ? QString() : key.left(slash)))
            parent->children.remove(key.mid(slash + 1));
    }

    QCoro::Task<std::optional<qint64>> fileSize(QString, QString key) override
    {
        co_await _step(QStringLiteral("INFO ") + key);
        const Node *node = find(key);
        if (!node || node->dir)
            co_return std::nullopt;
        co_return node->data.size();
    }

private:
    static void _addTo(SyncTree &tree, const Node &node, const QString &prefix)
    {
        for (auto it = node.children.cbegin(); it != node.children.cend(); ++it) {
            if (it->dir) {
                tree.insert(prefix + it.key() + u'/');
                _addTo(tree, *it, prefix + it.key() + u'/');
            } else {
                tree.insert(prefix + it.key(), it->data);
            }
        }
    }

    QStringList _missingDirectories(const QString &key)
    {
        QStringList out;
        for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1))
            if (!find(key.left(slash)))
                out << key.left(slash);
        return out;
    }

    QCoro::Task<> _step(QString op)
    {
        ops << op;
        if (onOp)
            onOp(op);
        const bool transfer = !op.startsWith(u"LIST") && op != u"ENSURE";
        if (transfer)
            mostInFlight = std::max(mostInFlight, ++inFlight);
        while (!pauseAt.isEmpty() && op.startsWith(pauseAt))
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // A refused request fails at once; one that goes through takes its time.
        std::exception_ptr failure;
        if (failWithStatus.contains(op))
            failure = std::make_exception_ptr(TahoeException(QStringLiteral("boom"), failWithStatus.value(op)));
        else if (failWithTransport.contains(op))
            failure = std::make_exception_ptr(TransportError(QStringLiteral("Connection refused")));
        else if (failLocally.contains(op))
            failure = std::make_exception_ptr(FileError(QStringLiteral("Permission denied"), op));
        if (!failure && transfer && transferTime.count() > 0)
            co_await QCoro::sleepFor(transferTime);
        if (transfer)
            --inFlight;
        if (failure)
            std::rethrow_exception(failure);
    }

    QString _nodeDir;
};
