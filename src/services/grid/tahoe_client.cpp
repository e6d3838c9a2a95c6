#include "services/grid/tahoe_client.h"

#include "core/capabilities.h"
#include "core/debug_log.h"
#include "core/veltra_error.h"
#include "services/grid/alias_file.h"
#include "services/grid/reply_text.h"
#include "services/grid/file_info_parser.h"
#include "services/grid/gateway_http.h"
#include "services/grid/http_failure.h"
#include "services/grid/listing_parser.h"
#include "services/grid/tahoe_exception.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace veltra {

namespace {

// Stands for the root cap while the logged form of a URL is built, so the cap itself
// never reaches a log line.
const QString capPlaceholder = QStringLiteral("veltra-root-cap-3f9c1d");

// Whether a URL path keeps `text` as it is: no percent-encoding, no segment of its own.
bool keptVerbatim(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u':' || u == u'-' || u == u'_' || u == u'~';
        if (!plain)
            return false;
    }
    return !text.isEmpty();
}

void log(const QString &text)
{
    DebugLog::write(QStringLiteral("[tahoe] ") + text);
}

QString bodyText(const GatewayReply &reply)
{
    return ReplyText::decode(reply.body, reply.contentType);
}

struct ParsedListing {
    std::optional<QList<TahoeEntry>> entries;
    std::exception_ptr failure;
};

ParsedListing parseListing(const QByteArray &utf8, const QString &listed, const TahoeClient::ListingWork &work)
{
    ParsedListing parsed;
    try {
        parsed.entries = ListingParser::parse(utf8, listed);
        if (parsed.entries && work)
            work(*parsed.entries);
    } catch (...) {
        parsed.failure = std::current_exception();
    }
    return parsed;
}

constexpr qsizetype excerptLength = 200;

QString excerpt(const QString &text)
{
    return text.size() <= excerptLength ? text : text.left(excerptLength) + QStringLiteral("…");
}

// _assertOk: below 400 is success; otherwise the trimmed body (an HTML page as its text)
// is the message. Capabilities a gateway may quote in a failure are shortened.
void assertOk(const GatewayReply &reply, const QString &text)
{
    if (reply.status < 400)
        return;
    const bool html = ReplyText::mediaType(reply.contentType) == u"text/html"
        || ReplyText::mediaType(reply.contentType) == u"application/xhtml+xml";
    const QString message = html ? ReplyText::htmlToText(text, reply.status, reply.reasonPhrase) : text.trimmed();
    throw TahoeException(Capabilities::shortenAll(message), reply.status);
}

void assertOk(const GatewayReply &reply)
{
    if (reply.status >= 400)
        assertOk(reply, bodyText(reply));
}
} // namespace

TahoeClient::TahoeClient(QString gatewayUrl, QString nodeDir, QObject *parent)
    : QObject(parent), _gatewayUrl(std::move(gatewayUrl)), _nodeDir(std::move(nodeDir)),
      _http(std::make_unique<GatewayHttp>())
{
}

TahoeClient::~TahoeClient()
{
    dispose();
}

void TahoeClient::dispose()
{
    _http->close();
}

QString TahoeClient::encodePath(const QString &relativePath)
{
    QStringList pieces = relativePath.split(u'/');
    for (QString &piece : pieces)
        piece = QString::fromLatin1(QUrl::toPercentEncoding(piece, QByteArrayLiteral("!~*'()")));
    return pieces.join(u'/');
}

QUrl TahoeClient::parseUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        throw TransportError(QStringLiteral("Invalid gateway URL: ") + Capabilities::shortenAll(url.errorString()));
    // Resolving a URL against itself removes "." and ".." segments the RFC 3986 way.
    return url.resolved(url);
}

TahoeClient::Target TahoeClient::_target(const QString &cap, const QString &rest) const
{
    const QString prefix = _gatewayUrl + QStringLiteral("/uri/");
    Target target;
    target.url = parseUrl(prefix + cap + rest);
    // A cap of characters a URL keeps as they are stands whole in the parsed URL, so the
    // logged form comes from the same parse; any other cap is logged through a stand-in.
    QString logged = target.url.toString(QUrl::FullyEncoded);
    const qsizetype at = keptVerbatim(cap) ? logged.indexOf(QStringLiteral("/uri/") + cap) : -1;
    if (at >= 0) {
        logged.replace(at + 5, cap.size(), Capabilities::shorten(cap));
    } else {
        logged = parseUrl(prefix + capPlaceholder + rest).toString(QUrl::FullyEncoded);
        const qsizetype stand = logged.indexOf(capPlaceholder);
        if (stand >= 0)
            logged.replace(stand, capPlaceholder.size(), Capabilities::shorten(cap));
    }
    target.logUrl = logged;
    return target;
}

QString TahoeClient::_keyPath(const QString &folder, const QString &relativePath)
{
    return QStringLiteral("/") + folder + QStringLiteral("/") + encodePath(relativePath);
}

QCoro::Task<QString> TahoeClient::_getRootWriteCap()
{
    // QCoro 0.8 moves from an lvalue given to co_return: hand it a copy.
    if (_cachedRootCap)
        co_return QString(*_cachedRootCap);
    const QString path = AliasFile::pathFor(_nodeDir);
    log(QStringLiteral("reading aliases from ") + path);
    const std::optional<QString> text = AliasFile::readText(path);
    if (!text)
        throw TahoeException(QStringLiteral("Aliases file not found at ") + path
                             + QStringLiteral(".\n\nMake sure the gateway data directory is correct in Settings."));
    const std::optional<QString> cap = AliasFile::rootCap(AliasFile::lines(*text));
    if (!cap)
        throw TahoeException(QStringLiteral("No \"tahoe:\" alias found in ") + path
                             + QStringLiteral(".\n\nRun this in a terminal to create it:\n  tahoe --node-directory ")
                             + _nodeDir + QStringLiteral(" create-alias tahoe"));
    log(QStringLiteral("resolved tahoe: → ") + Capabilities::shorten(*cap));
    _cachedRootCap = *cap;
    co_return QString(*cap);
}

QCoro::Task<TahoeClient::Target> TahoeClient::_requestTarget(QString rest)
{
    // Every request awaits the root cap first; the client may be gone when it comes.
    QPointer<TahoeClient> self(this);
    const QString cap = co_await _getRootWriteCap();
    if (!self)
        throw HttpFailure::closed();
    co_return _target(cap, rest);
}

QCoro::Task<std::optional<QList<TahoeEntry>>> TahoeClient::listDirectory(QString folder, QString relativePath,
                                                                        ListingWork work)
{
    QString rest = QStringLiteral("/") + folder;
    QString listed = folder;
    if (!relativePath.isEmpty()) {
        rest += QStringLiteral("/") + encodePath(relativePath);
        listed += QStringLiteral("/") + relativePath;
    }
    QCoro::Task<Target> targeting = _requestTarget(rest + QStringLiteral("?t=json"));
    const Target target = co_await std::move(targeting);
    log(QStringLiteral("GET ") + target.logUrl);

    auto listing = _http->send({"GET", target.url, target.logUrl});
    const GatewayReply reply = co_await std::move(listing);
    // A large folder's listing runs to megabytes: a good reply in plain ASCII is parsed from
    // its bytes, and only the part the log shows is made text.
    const bool plain = reply.status < 400 && ReplyText::readsAsAscii(reply.body, reply.contentType);
    const QString text = plain ? QString::fromLatin1(reply.body.left(excerptLength + 1)) : bodyText(reply);
    log(QStringLiteral("%1 %2").arg(reply.status).arg(Capabilities::shortenAll(excerpt(text))));
    if (reply.status == 404)
        co_return std::nullopt;
    assertOk(reply, text);
    const QByteArray utf8 = plain ? reply.body : text.toUtf8();
    // Parsed on a worker thread: this one goes on serving the other listings' sockets.
    QFuture<ParsedListing> parsing = QtConcurrent::run(&parseListing, utf8, listed, std::move(work));
    const ParsedListing parsed = co_await parsing;
    try {
        if (parsed.failure)
            std::rethrow_exception(parsed.failure);
    } catch (const TahoeException &e) {
        // A failed listing may quote the body, and a body holds capabilities.
        throw TahoeException(Capabilities::shortenAll(e.message()));
    }
    co_return parsed.entries;
}

QCoro::Task<> TahoeClient::ensureDirectory(QString folder)
{
    QPointer<TahoeClient> self(this);
    const std::optional<QList<TahoeEntry>> listing = co_await listDirectory(folder);
    if (listing)
        co_return;
    if (!self)
        throw HttpFailure::closed();

    QCoro::Task<Target> targeting =
        self->_requestTarget(QStringLiteral("/") + folder + QStringLiteral("?t=mkdir&replace=true"));
    const Target target = co_await std::move(targeting);
    log(QStringLiteral("POST ") + target.logUrl + QStringLiteral(" (mkdir)"));
    auto making = self->_http->send({"POST", target.url, target.logUrl});
    const GatewayReply reply = co_await std::move(making);
    const QString text = bodyText(reply);
    log(QStringLiteral("%1 %2").arg(reply.status).arg(Capabilities::shortenAll(text.trimmed())));
    assertOk(reply, text);
}

QCoro::Task<QString> TahoeClient::uploadFile(QString folder, QString relativePath, QString localFile,
                                            std::function<void(qint64 sent)> sent)
{
    QCoro::Task<Target> targeting = _requestTarget(_keyPath(folder, relativePath));
    const Target target = co_await std::move(targeting);
    log(QStringLiteral("PUT ") + target.logUrl);

    GatewayRequest request{"PUT", target.url, target.logUrl, localFile, std::move(sent)};
    auto sending = _http->send(std::move(request));
    const GatewayReply reply = co_await std::move(sending);
    log(QString::number(reply.status));
    assertOk(reply);
    co_return QString::fromUtf8(reply.body).trimmed();
}

QCoro::Task<qint64> TahoeClient::downloadFile(QString folder, QString relativePath, QIODevice *destination)
{
    QCoro::Task<Target> targeting = _requestTarget(_keyPath(folder, relativePath));
    const Target target = co_await std::move(targeting);
    log(QStringLiteral("GET ") + target.logUrl);

    GatewayRequest request{"GET", target.url, target.logUrl};
    request.destination = destination;
    auto receiving = _http->send(std::move(request));
    const GatewayReply reply = co_await std::move(receiving);
    log(QStringLiteral("%1 (%2 bytes)").arg(reply.status).arg(reply.bodyBytes));
    assertOk(reply);
    co_return reply.bodyBytes;
}

QCoro::Task<std::optional<qint64>> TahoeClient::fileSize(QString folder, QString relativePath)
{
    QCoro::Task<Target> targeting = _requestTarget(_keyPath(folder, relativePath) + QStringLiteral("?t=json"));
    const Target target = co_await std::move(targeting);
    log(QStringLiteral("GET ") + target.logUrl);

    auto asking = _http->send({"GET", target.url, target.logUrl});
    const GatewayReply reply = co_await std::move(asking);
    log(QString::number(reply.status));
    if (reply.status == 404)
        co_return std::nullopt;
    assertOk(reply);
    co_return FileInfoParser::size(reply.body);
}

QCoro::Task<> TahoeClient::deleteFile(QString folder, QString relativePath)
{
    QCoro::Task<Target> targeting = _requestTarget(_keyPath(folder, relativePath));
    const Target target = co_await std::move(targeting);
    log(QStringLiteral("DELETE ") + target.logUrl);

    auto deleting = _http->send({"DELETE", target.url, target.logUrl});
    const GatewayReply reply = co_await std::move(deleting);
    log(QString::number(reply.status));
    if (reply.status == 404)
        co_return; // already gone
    assertOk(reply);
}

QCoro::Task<> TahoeClient::ensureRootAlias()
{
    QPointer<TahoeClient> self(this);
    const QString path = AliasFile::pathFor(_nodeDir);
    const std::optional<QString> text = AliasFile::readText(path);
    if (text && AliasFile::hasRootEntry(AliasFile::lines(*text))) {
        log(QStringLiteral("tahoe: alias already present"));
        co_return;
    }
    log(QStringLiteral("creating tahoe: root alias…"));

    const QUrl url = parseUrl(_gatewayUrl + QStringLiteral("/uri?t=mkdir"));
    auto making = _http->send({"POST", url, url.toString(QUrl::FullyEncoded)});
    const GatewayReply reply = co_await std::move(making);
    const QString body = bodyText(reply);
    assertOk(reply, body);
    const QString cap = body.trimmed();

    // Recorded even if the client went away meanwhile: the new directory must not be lost.
    AliasFile::appendRootEntry(path, cap);
    if (self)
        self->_cachedRootCap = cap;
    log(QStringLiteral("tahoe: alias created → ") + Capabilities::shorten(cap));
}

// Compiled here, so linking the client does not pull in every other moc of the layer.

} // namespace veltra

#include "moc_tahoe_client.cpp"
