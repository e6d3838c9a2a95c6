#pragma once

#include <QByteArray>
#include <QString>

namespace veltra {

// Turns the body of a gateway's reply into text the way the reply's Content-Type asks.
namespace ReplyText {
// The media type of a Content-Type value, lower case, without parameters ("text/html").
QString mediaType(const QByteArray &contentType);

// Decodes by the charset the Content-Type names: UTF-8, US-ASCII, ISO-8859-1 and the
// UTF-16/32 forms are known; application/json without a charset is UTF-8; anything else
// without a known charset is ISO-8859-1. Throws TahoeException when the bytes are not
// valid in the chosen charset.
QString decode(const QByteArray &body, const QByteArray &contentType);
// Whether `decode` gives the body's bytes one for one (ASCII in a charset that reads ASCII
// as itself): such a body is its own UTF-8 text.
bool readsAsAscii(const QByteArray &body, const QByteArray &contentType);

// Strict UTF-8 (no overlong forms, no surrogates); throws FileError naming `path` on a bad byte.
QString decodeUtf8File(const QByteArray &bytes, const QString &path);

// Offset of the first byte that breaks UTF-8, or -1 when the bytes are valid.
qsizetype invalidUtf8Offset(const QByteArray &bytes);

// The readable text of an HTML error page: tags, the page title and a first heading that
// only repeats the status dropped, entities decoded, white space collapsed and trimmed.
QString htmlToText(const QString &html, int status, const QString &reasonPhrase);
} // namespace ReplyText

} // namespace veltra
