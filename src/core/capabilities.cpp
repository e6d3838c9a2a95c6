#include "core/capabilities.h"

namespace veltra {

namespace {
constexpr QChar ellipsis = u'…';

bool isCapChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u':'
        || c == u'_' || c == u'-' || c == u'%';
}

bool isFurlChar(QChar c)
{
    return !c.isSpace() && c != u'"' && c != u'\'' && c != u'<' && c != u'>';
}

// Index of the next capability start at or after `from`, or -1.
qsizetype nextCapStart(const QString &text, qsizetype from, bool *isFurl)
{
    const qsizetype uri = text.indexOf(QLatin1String("URI:"), from);
    const qsizetype uriEncoded = text.indexOf(QLatin1String("URI%3A"), from, Qt::CaseInsensitive);
    const qsizetype furl = text.indexOf(QLatin1String("pb://"), from);
    qsizetype best = -1;
    for (qsizetype i : {uri, uriEncoded, furl})
        if (i >= 0 && (best < 0 || i < best))
            best = i;
    *isFurl = best >= 0 && best == furl;
    return best;
}
} // namespace

QString Capabilities::shorten(const QString &cap)
{
    return cap.left(20) + QStringLiteral("…");
}

QString Capabilities::shortenAll(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        bool furl = false;
        const qsizetype start = nextCapStart(text, pos, &furl);
        if (start < 0) {
            out += QStringView(text).mid(pos);
            break;
        }
        out += QStringView(text).mid(pos, start - pos);
        qsizetype end = start + (furl ? 5 : 4);
        while (end < text.size() && (furl ? isFurlChar(text[end]) && text[end] != ellipsis : isCapChar(text[end])))
            ++end;
        out += shorten(text.mid(start, end - start));
        // A text passes this function more than once on its way out (a client's error inside the
        // engine's message): a capability shortened before keeps its one "…".
        if (end < text.size() && text[end] == ellipsis)
            ++end;
        pos = end;
    }
    return out;
}

} // namespace veltra
