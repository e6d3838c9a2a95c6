#include "services/grid/reply_text.h"

#include "core/veltra_error.h"
#include "services/grid/tahoe_exception.h"

#include <QRegularExpression>
#include <QHash>
#include <QStringDecoder>
#include <optional>

namespace veltra {

namespace {
struct ContentType {
    QString mediaType;
    std::optional<QString> charset;
};

QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

ContentType parseContentType(const QByteArray &header)
{
    ContentType out;
    const QStringList parts = QString::fromLatin1(header).split(u';');
    out.mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq < 0)
            continue;
        if (parts[i].left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) == 0) {
            out.charset = unquote(parts[i].mid(eq + 1)).toLower();
            break;
        }
    }
    return out;
}

bool isUtf8Name(const QString &n) { return n == u"utf-8" || n == u"utf8"; }

bool isAsciiName(const QString &n)
{
    static const QStringList names = {QStringLiteral("us-ascii"), QStringLiteral("ascii"), QStringLiteral("us"),
                                      QStringLiteral("iso646-us"), QStringLiteral("ansi_x3.4-1968"),
                                      QStringLiteral("cp367"), QStringLiteral("csascii")};
    return names.contains(n);
}

bool isLatin1Name(const QString &n)
{
    static const QStringList names = {QStringLiteral("iso-8859-1"), QStringLiteral("iso_8859-1"),
                                      QStringLiteral("iso8859-1"), QStringLiteral("latin1"),
                                      QStringLiteral("latin-1"), QStringLiteral("l1"),
                                      QStringLiteral("iso-ir-100"), QStringLiteral("cp819"),
                                      QStringLiteral("ibm819"), QStringLiteral("csisolatin1")};
    return names.contains(n);
}

std::optional<QStringConverter::Encoding> unicodeEncoding(const QString &n)
{
    if (!n.startsWith(u"utf-16") && !n.startsWith(u"utf-32"))
        return std::nullopt;
    return QStringConverter::encodingForName(n.toLatin1().constData());
}

[[noreturn]] void throwBadBody(const QString &charset, qsizetype offset)
{
    QString where = offset >= 0 ? QStringLiteral(" (byte %1)").arg(offset) : QString();
    throw TahoeException(QStringLiteral("The gateway's answer is not valid %1 text%2").arg(charset, where));
}

QString decodeUtf8(const QByteArray &body)
{
    const qsizetype bad = ReplyText::invalidUtf8Offset(body);
    if (bad >= 0)
        throwBadBody(QStringLiteral("UTF-8"), bad);
    return QString::fromUtf8(body);
}

QString decodeEntities(const QString &text)
{
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},     {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},      {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},    {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("hellip"), QStringLiteral("…")},  {QStringLiteral("mdash"), QStringLiteral("—")},
        {QStringLiteral("ndash"), QStringLiteral("–")},   {QStringLiteral("lsquo"), QStringLiteral("‘")},
        {QStringLiteral("rsquo"), QStringLiteral("’")},   {QStringLiteral("ldquo"), QStringLiteral("“")},
        {QStringLiteral("rdquo"), QStringLiteral("”")},   {QStringLiteral("laquo"), QStringLiteral("«")},
        {QStringLiteral("raquo"), QStringLiteral("»")},   {QStringLiteral("copy"), QStringLiteral("©")},
    };
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z]{2,8});"));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(pos, m.capturedStart() - pos);
        const QString name = m.captured(1);
        QString replacement = m.captured(0);
        if (name.startsWith(u'#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else if (auto found = named.constFind(name); found != named.constEnd()) {
            replacement = *found;
        }
        out += replacement;
        pos = m.capturedEnd();
    }
    out += QStringView(text).mid(pos);
    return out;
}

// Tags become nothing, except those that break a line, which become a space.
QString stripTags(const QString &html)
{
    static const QRegularExpression blockTag(
        QStringLiteral("<\\s*/?\\s*(p|div|br|hr|h[1-6]|li|ul|ol|dl|dt|dd|tr|td|th|table|pre|blockquote|body|html|"
                       "section|article|header|footer|form|address)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.replace(blockTag, QStringLiteral(" "));
    text.replace(anyTag, QString());
    return decodeEntities(text).simplified();
}

bool repeatsStatus(const QString &heading, const QString &title, int status, const QString &reasonPhrase)
{
    const QString h = heading.toLower();
    if (h.isEmpty())
        return true;
    const QString code = QString::number(status);
    const QString reason = reasonPhrase.trimmed().toLower();
    if (h == u"error" || h == code || (!reason.isEmpty() && (h == reason || h == code + u' ' + reason
                                                             || h == code + QStringLiteral(" - ") + reason)))
        return true;
    return !title.isEmpty() && title.toLower().contains(h);
}
} // namespace

QString ReplyText::mediaType(const QByteArray &contentType)
{
    return parseContentType(contentType).mediaType;
}

QString ReplyText::decode(const QByteArray &body, const QByteArray &contentType)
{
    const ContentType type = parseContentType(contentType);
    if (!type.charset)
        return type.mediaType == u"application/json" ? decodeUtf8(body) : QString::fromLatin1(body);
    const QString &name = *type.charset;
    if (isUtf8Name(name))
        return decodeUtf8(body);
    if (isAsciiName(name)) {
        for (qsizetype i = 0; i < body.size(); ++i)
            if (static_cast<unsigned char>(body[i]) > 0x7F)
                throwBadBody(QStringLiteral("US-ASCII"), i);
        return QString::fromLatin1(body);
    }
    if (isLatin1Name(name))
        return QString::fromLatin1(body);
    if (auto encoding = unicodeEncoding(name)) {
        QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throwBadBody(name.toUpper(), -1);
        return text;
    }
    // A charset nobody here knows falls back to ISO-8859-1.
    return QString::fromLatin1(body);
}

bool ReplyText::readsAsAscii(const QByteArray &body, const QByteArray &contentType)
{
    for (const char c : body)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    const ContentType type = parseContentType(contentType);
    return !type.charset || !unicodeEncoding(*type.charset);
}

QString ReplyText::decodeUtf8File(const QByteArray &bytes, const QString &path)
{
    const qsizetype bad = invalidUtf8Offset(bytes);
    if (bad >= 0)
        throw FileError(QStringLiteral("%1 is not valid UTF-8 text (byte %2)").arg(path).arg(bad), path);
    return QString::fromUtf8(bytes);
}

qsizetype ReplyText::invalidUtf8Offset(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char min = 0x80, max = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                min = 0xA0; // no overlong forms
            else if (c == 0xED)
                max = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                min = 0x90;
            else if (c == 0xF4)
                max = 0x8F; // nothing above U+10FFFF
        } else {
            return i;
        }
        for (int k = 1; k < length; ++k) {
            if (i + k >= n)
                return i;
            const unsigned char b = p[i + k];
            if (k == 1 ? (b < min || b > max) : (b < 0x80 || b > 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

QString ReplyText::htmlToText(const QString &html, int status, const QString &reasonPhrase)
{
    using RE = QRegularExpression;
    static const RE comment(QStringLiteral("<!--.*?-->"), RE::DotMatchesEverythingOption);
    static const RE hidden(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
                           RE::DotMatchesEverythingOption | RE::CaseInsensitiveOption);
    static const RE titleElement(QStringLiteral("<title\\b[^>]*>(.*?)</title\\s*>"),
                                 RE::DotMatchesEverythingOption | RE::CaseInsensitiveOption);
    static const RE headElement(QStringLiteral("<head\\b[^>]*>.*?</head\\s*>"),
                                RE::DotMatchesEverythingOption | RE::CaseInsensitiveOption);
    static const RE headingElement(QStringLiteral("<h([1-6])\\b[^>]*>(.*?)</h\\1\\s*>"),
                                   RE::DotMatchesEverythingOption | RE::CaseInsensitiveOption);

    QString page = html;
    page.remove(comment);
    page.remove(hidden);
    const QString title = stripTags(titleElement.match(page).captured(1));
    page.remove(headElement);
    page.remove(titleElement);

    const auto heading = headingElement.match(page);
    if (heading.hasMatch() && repeatsStatus(stripTags(heading.captured(2)), title, status, reasonPhrase)) {
        QString withoutHeading = page;
        withoutHeading.remove(heading.capturedStart(), heading.capturedLength());
        const QString text = stripTags(withoutHeading);
        if (!text.isEmpty())
            return text;
    }
    const QString text = stripTags(page);
    return text.isEmpty() ? title : text;
}

} // namespace veltra
