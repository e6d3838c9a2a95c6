#include "services/grid/tahoe_client.h"

#include "core/capabilities.h"
#include "core/debug_log.h"
#include "core/veltra_error.h"
#include "services/grid/alias_file.h"
#include "services/grid/answer_text.h"
#include "services/grid/file_info_parser.h"
#include "services/grid/gateway_answer.h"
#include "services/grid/gateway_connections.h"
#include "services/grid/listing_parser.h"
#include "services/grid/streamed_exchange.h"
#include "services/grid/tahoe_exception.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <coroutine>
#include <memory>

namespace {

// A file that tells how much of it has been read: what an upload has sent, give or take what
// the socket still holds.
class CountedFile : public QFile {
public:
    CountedFile(const QString &name, std::function<void(qint64)> tell) : QFile(name), _tell(std::move(tell)) {}
    void stopTelling() { _tell = {}; }
    bool seek(qint64 offset) override
    {
        _read = offset; // a request sent again on a fresh connection starts over
        return QFile::seek(offset);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = QFile::readData(data, maxSize);
        if (got > 0 && _tell)
            _tell(_read += got);
        return got;
    }

private:
    std::function<void(qint64)> _tell;
    qint64 _read = 0;
};
// Bounds what a download holds in memory at once, whatever the file's size.
constexpr qint64 downloadBufferBytes = 1024 * 1024;
constexpr qint64 errorTextBytes = 1024 * 1024;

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

using Answer = GatewayAnswer;

// Resumes the awaiting coroutine from the event loop once the reply has finished, never
// from inside abort() or a signal emission of the network stack.
struct ReplyFinished {
    QNetworkReply *reply;
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [awaiting]() { awaiting.resume(); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

// Keeps a reply (and the network manager that owns it) alive until its exchange is over.
struct ReplyHolder {
    QNetworkReply *reply;
    QMetaObject::Connection streaming;
    ~ReplyHolder()
    {
        QObject::disconnect(streaming);
        reply->deleteLater();
    }
};

// Where a download's body goes: the destination for a success, memory for an error text.
struct DownloadState {
    QIODevice *destination = nullptr;
    QByteArray errorBody;
    qint64 bytes = 0;
    QString writeError;
};

void drain(QNetworkReply *reply, DownloadState &state)
{
    if (!state.writeError.isEmpty())
        return;
    const bool failed = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(downloadBufferBytes);
        state.bytes += chunk.size();
        if (failed) {
            // An error text is short; a huge one is not kept whole.
            state.errorBody += chunk.left(errorTextBytes - state.errorBody.size());
        } else if (state.destination->write(chunk) != chunk.size()) {
            state.writeError = state.destination->errorString();
            reply->abort();
            return;
        }
    }
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Codes below 200 are connection and proxy failures; the content and server ranges
    // carry an HTTP status, which is an answer and is judged by its status.
    return error != QNetworkReply::NoError
        && (error < 200 || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure);
}

[[noreturn]] void throwClosed()
{
    throw TransportError(QStringLiteral("The connection to the gateway is closed"));
}

[[noreturn]] void throwClosed(const QByteArray &verb, const QString &logUrl)
{
    throw TransportError(QStringLiteral("The connection to the gateway is closed (%1 %2)")
                             .arg(QString::fromLatin1(verb), logUrl));
}

QString destinationName(QIODevice *device)
{
    if (auto *file = qobject_cast<QFileDevice *>(device))
        return file->fileName();
    return {};
}

// Sends one request and awaits its answer. `upload` (open for reading) becomes the body;
// with a `destination`, a successful answer's body is written there as it arrives.
// Everything the exchange needs is held here, so it completes even if the client is gone.
QCoro::Task<Answer> exchange(std::shared_ptr<QNetworkAccessManager> http, QByteArray verb, QUrl url, QString logUrl,
                             std::unique_ptr<QIODevice> upload, QIODevice *destination)
{
    if (!http)
        throwClosed(verb, logUrl);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    QNetworkReply *reply = nullptr;
    if (verb == "GET") {
        reply = http->get(request);
    } else if (verb == "PUT") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
        reply = http->put(request, upload.get());
        upload.release()->setParent(reply);
    } else if (verb == "DELETE") {
        reply = http->deleteResource(request);
    } else {
        // A custom verb keeps Qt from adding a form Content-Type to a POST without a body.
        reply = http->sendCustomRequest(request, verb);
    }
    ReplyHolder holder{reply, {}};

    DownloadState state;
    state.destination = destination;
    if (destination) {
        reply->setReadBufferSize(downloadBufferBytes);
        holder.streaming = QObject::connect(reply, &QNetworkReply::readyRead, reply,
                                            [reply, &state]() { drain(reply, state); });
    }

    co_await ReplyFinished{reply};

    if (destination)
        drain(reply, state);
    if (!state.writeError.isEmpty()) {
        const QString name = destinationName(destination);
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(name, state.writeError), name);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(reply->error()) || !status.isValid())
        throw TransportError(QStringLiteral("%1 (%2 %3)")
                                 .arg(Capabilities::shortenAll(reply->errorString()), QString::fromLatin1(verb), logUrl));

    // Qt at times reports a body cut short by a closed connection as a success.
    const qint64 received = destination ? state.bytes : reply->bytesAvailable();
    const QByteArray declared = reply->rawHeader("Content-Length");
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!declared.isEmpty() && (encoding.isEmpty() || encoding == "identity") && declared.toLongLong() != received)
        throw TransportError(QStringLiteral("The gateway's answer ended after %1 of %2 bytes (%3 %4)")
                                 .arg(received)
                                 .arg(QString::fromLatin1(declared), QString::fromLatin1(verb), logUrl));

    Answer answer;
    answer.status = status.toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (destination) {
        answer.body = state.errorBody;
        answer.bodyBytes = state.bytes;
    } else {
        answer.body = reply->readAll();
        answer.bodyBytes = answer.body.size();
    }
    co_return answer;
}

// A request without a body: plain HTTP over the kept connections, anything else through
// Qt's own stack.
QCoro::Task<Answer> bodiless(std::shared_ptr<QNetworkAccessManager> http,
                             std::shared_ptr<GatewayConnections> connections, QByteArray verb, QUrl url, QString logUrl)
{
    if (url.scheme() == u"http")
        co_return co_await StreamedExchange::send(std::move(connections), std::move(verb), std::move(url),
                                                  std::move(logUrl));
    co_return co_await exchange(std::move(http), std::move(verb), std::move(url), std::move(logUrl), {}, nullptr);
}

QString bodyText(const Answer &answer)
{
    return AnswerText::decode(answer.body, answer.contentType);
}

struct ParsedListing {
    std::optional<QList<TahoeEntry>> entries;
    std::exception_ptr failure;
};

ParsedListing parseListing(const QByteArray &utf8, const QString &listed)
{
    ParsedListing parsed;
    try {
        parsed.entries = ListingParser::parse(utf8, listed);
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
void assertOk(const Answer &answer, const QString &text)
{
    if (answer.status < 400)
        return;
    const bool html = AnswerText::mediaType(answer.contentType) == u"text/html"
        || AnswerText::mediaType(answer.contentType) == u"application/xhtml+xml";
    const QString message = html ? AnswerText::htmlToText(text, answer.status, answer.reasonPhrase) : text.trimmed();
    throw TahoeException(Capabilities::shortenAll(message), answer.status);
}

void assertOk(const Answer &answer)
{
    if (answer.status >= 400)
        assertOk(answer, bodyText(answer));
}
} // namespace

TahoeClient::TahoeClient(QString gatewayUrl, QString nodeDir, QObject *parent)
    : QObject(parent), _gatewayUrl(std::move(gatewayUrl)), _nodeDir(std::move(nodeDir))
{
    _http = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                   [](QNetworkAccessManager *http) { http->deleteLater(); });
    // The gateway is local; a proxy would only see every capability in the URLs.
    _http->setProxy(QNetworkProxy::NoProxy);
    _connections = std::shared_ptr<GatewayConnections>(new GatewayConnections,
                                                       [](GatewayConnections *c) { c->deleteLater(); });
}

TahoeClient::~TahoeClient()
{
    dispose();
}

void TahoeClient::dispose()
{
    if (!_http)
        return;
    const std::shared_ptr<QNetworkAccessManager> http = std::move(_http);
    const std::shared_ptr<GatewayConnections> connections = std::move(_connections);
    _http.reset();
    _connections.reset();
    // Requests under way fail now; each part goes when the last of them has let go of it.
    for (QNetworkReply *reply : http->findChildren<QNetworkReply *>())
        reply->abort();
    connections->close();
    http->clearConnectionCache();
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

QCoro::Task<std::optional<QList<TahoeEntry>>> TahoeClient::listDirectory(QString folder, QString relativePath)
{
    QPointer<TahoeClient> self(this);
    const QString cap = co_await _getRootWriteCap();
    if (!self)
        throwClosed();
    QString rest = QStringLiteral("/") + folder;
    QString listed = folder;
    if (!relativePath.isEmpty()) {
        rest += QStringLiteral("/") + encodePath(relativePath);
        listed += QStringLiteral("/") + relativePath;
    }
    const Target target = _target(cap, rest + QStringLiteral("?t=json"));
    log(QStringLiteral("GET ") + target.logUrl);

    const Answer answer = co_await bodiless(_http, _connections, "GET", target.url, target.logUrl);
    // A large folder's listing runs to megabytes: a good answer in plain ASCII is parsed from
    // its bytes, and only the part the log shows is made text.
    const bool plain = answer.status < 400 && AnswerText::readsAsAscii(answer.body, answer.contentType);
    const QString text = plain ? QString::fromLatin1(answer.body.left(excerptLength + 1)) : bodyText(answer);
    log(QStringLiteral("%1 %2").arg(answer.status).arg(Capabilities::shortenAll(excerpt(text))));
    if (answer.status == 404)
        co_return std::nullopt;
    assertOk(answer, text);
    const QByteArray utf8 = plain ? answer.body : text.toUtf8();
    // Parsed on a worker thread: this one goes on serving the other listings' sockets.
    QFuture<ParsedListing> parsing = QtConcurrent::run(&parseListing, utf8, listed);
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
        throwClosed();

    const QString cap = co_await self->_getRootWriteCap();
    if (!self)
        throwClosed();
    const Target target = self->_target(cap, QStringLiteral("/") + folder + QStringLiteral("?t=mkdir&replace=true"));
    log(QStringLiteral("POST ") + target.logUrl + QStringLiteral(" (mkdir)"));
    const Answer answer = co_await bodiless(self->_http, self->_connections, "POST", target.url, target.logUrl);
    const QString text = bodyText(answer);
    log(QStringLiteral("%1 %2").arg(answer.status).arg(Capabilities::shortenAll(text.trimmed())));
    assertOk(answer, text);
}

QCoro::Task<QString> TahoeClient::uploadFile(QString folder, QString relativePath, QString localFile,
                                            std::function<void(qint64 sent)> sent)
{
    QPointer<TahoeClient> self(this);
    const QString cap = co_await _getRootWriteCap();
    if (!self)
        throwClosed();
    const Target target = _target(cap, _keyPath(folder, relativePath));
    log(QStringLiteral("PUT ") + target.logUrl);

    // Opened before anything is sent, so an unreadable file fails the upload on its own.
    // Qt refuses to open a directory as well; only then is it worth a look to say so plainly.
    auto file = std::make_unique<CountedFile>(localFile, std::move(sent));
    if (!file->open(QIODevice::ReadOnly)) {
        if (QFileInfo(localFile).isDir())
            throw FileError(QStringLiteral("Cannot read %1: it is a directory").arg(localFile), localFile);
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(localFile, file->errorString()), localFile);
    }

    Answer answer;
    if (target.url.scheme() == u"http") {
        answer = co_await StreamedExchange::put(_connections, target.url, target.logUrl, std::move(file));
    } else {
        // Qt's HTTP thread reads the body: nothing may be told from there.
        file->stopTelling();
        answer = co_await exchange(_http, "PUT", target.url, target.logUrl, std::move(file), nullptr);
    }
    log(QString::number(answer.status));
    assertOk(answer);
    co_return QString::fromUtf8(answer.body).trimmed();
}

QCoro::Task<qint64> TahoeClient::downloadFile(QString folder, QString relativePath, QIODevice *destination)
{
    QPointer<TahoeClient> self(this);
    const QString cap = co_await _getRootWriteCap();
    if (!self)
        throwClosed();
    const Target target = _target(cap, _keyPath(folder, relativePath));
    log(QStringLiteral("GET ") + target.logUrl);

    Answer answer;
    if (target.url.scheme() == u"http")
        answer = co_await StreamedExchange::get(_connections, target.url, target.logUrl, destination, errorTextBytes);
    else
        answer = co_await exchange(_http, "GET", target.url, target.logUrl, {}, destination);
    log(QStringLiteral("%1 (%2 bytes)").arg(answer.status).arg(answer.bodyBytes));
    assertOk(answer);
    co_return answer.bodyBytes;
}

QCoro::Task<std::optional<qint64>> TahoeClient::fileSize(QString folder, QString relativePath)
{
    QPointer<TahoeClient> self(this);
    const QString cap = co_await _getRootWriteCap();
    if (!self)
        throwClosed();
    const Target target = _target(cap, _keyPath(folder, relativePath) + QStringLiteral("?t=json"));
    log(QStringLiteral("GET ") + target.logUrl);

    const Answer answer = co_await exchange(_http, "GET", target.url, target.logUrl, {}, nullptr);
    log(QString::number(answer.status));
    if (answer.status == 404)
        co_return std::nullopt;
    assertOk(answer);
    co_return FileInfoParser::size(answer.body);
}

QCoro::Task<> TahoeClient::deleteFile(QString folder, QString relativePath)
{
    QPointer<TahoeClient> self(this);
    const QString cap = co_await _getRootWriteCap();
    if (!self)
        throwClosed();
    const Target target = _target(cap, _keyPath(folder, relativePath));
    log(QStringLiteral("DELETE ") + target.logUrl);

    const Answer answer = co_await bodiless(_http, _connections, "DELETE", target.url, target.logUrl);
    log(QString::number(answer.status));
    if (answer.status == 404)
        co_return; // already gone
    assertOk(answer);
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
    const Answer answer = co_await bodiless(_http, _connections, "POST", url, url.toString(QUrl::FullyEncoded));
    const QString body = bodyText(answer);
    assertOk(answer, body);
    const QString cap = body.trimmed();

    // Recorded even if the client went away meanwhile: the new directory must not be lost.
    AliasFile::appendRootEntry(path, cap);
    if (self)
        self->_cachedRootCap = cap;
    log(QStringLiteral("tahoe: alias created → ") + Capabilities::shorten(cap));
}

// Compiled here, so linking the client does not pull in every other moc of the layer.
#include "moc_tahoe_client.cpp"
