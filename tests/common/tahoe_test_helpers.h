#pragma once

#include "scripted_http_server.h"
#include "test_support.h"

#include "services/grid/tahoe_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>

using namespace veltra;

// A root cap long enough to show its shortening, and its logged form.
inline const QString testRootCap = QStringLiteral("URI:DIR2:abcdefghijklmnop:qrstuvwxyz0123456789abcdefghij");
inline const QString testRootCapShort = QStringLiteral("URI:DIR2:abcdefghijk…");

// The error a finished task failed with, when it is of type E.
template <typename E, typename T> std::optional<E> failedWith(const TaskOutcome<T> &outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A node directory with an alias file, a scripted gateway and a client between them.
struct ClientFixture {
    QTemporaryDir nodeDir;
    ScriptedHttpServer server;
    std::unique_ptr<TahoeClient> client;

    explicit ClientFixture(std::optional<QByteArray> aliases = "tahoe: " + testRootCap.toUtf8() + "\n",
                           const QString &gatewaySuffix = {})
    {
        QDir(nodeDir.path()).mkpath(QStringLiteral("private"));
        if (aliases)
            writeBytes(aliasPath(), *aliases);
        client = std::make_unique<TahoeClient>(server.url() + gatewaySuffix, nodeDir.path());
    }

    QString aliasPath() const { return nodeDir.path() + QStringLiteral("/private/aliases"); }
    QByteArray capPath() const { return "/uri/" + testRootCap.toUtf8(); }
};
