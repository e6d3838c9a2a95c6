#pragma once

#include <QCoroTask>
#include <QString>

namespace veltra {

// Creates the client node, tells whether a node folder holds one, and picks the `tahoe` to run.
namespace NodeSetupService {

// True when `nodeDir` holds a file named tahoe.cfg.
bool isConfigured(const QString &nodeDir);

// Runs `tahoe create-client …`; throws NodeSetupException on a non-zero exit.
QCoro::Task<> createNode(QString introducerFurl, QString nodeDir, qint64 sharesNeeded,
                         qint64 sharesHappy, qint64 sharesTotal);

// Points the node's `tahoe:` alias at the root directory another computer shares
// (its folder code's capability), in place of a root of its own.
void joinFolder(const QString &nodeDir, const QString &rootWriteCap);

// The bundled executable when present, else the bare name "tahoe".
QString tahoeBinary();
// The same rule for a given executable path (for tests).
QString tahoeBinaryFor(const QString &executablePath);

// Where a `tahoe` shipped inside the application would be, for the executable at
// `executablePath`.
QString bundledTahoePathFor(const QString &executablePath);

} // namespace NodeSetupService

} // namespace veltra
