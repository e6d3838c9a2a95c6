#include "services/sync/compact_manifest_reader.h"

#include <cstring>
#include <limits>

namespace veltra {

namespace {

// Whether [p, end) is well-formed UTF-8 (Unicode's table of well-formed byte sequences, the
// one the JSON reader applies): no overlong forms, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8(const unsigned char *p, const unsigned char *end)
{
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += more + 1;
    }
    return true;
}

class Cursor {
public:
    Cursor(const char *begin, const char *end) : _p(begin), _end(end) {}

    bool atEnd() const { return _p == _end; }
    bool take(char c)
    {
        if (_p == _end || *_p != c)
            return false;
        ++_p;
        return true;
    }
    // A string without escapes or control characters, well-formed UTF-8; the bytes between
    // the quotes.
    bool plainString(const char **begin, qsizetype *size)
    {
        if (!take('"'))
            return false;
        const char *start = _p;
        bool ascii = true;
        for (; _p != _end; ++_p) {
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"')
                break;
            if (c == '\\' || c < 0x20)
                return false;
            ascii = ascii && c < 0x80;
        }
        if (_p == _end)
            return false;
        if (!ascii && !isWellFormedUtf8(reinterpret_cast<const unsigned char *>(start),
                                        reinterpret_cast<const unsigned char *>(_p)))
            return false;
        *begin = start;
        *size = _p - start;
        ++_p;
        return true;
    }
    // A JSON integer without sign, as written: no leading zero, no fraction or exponent after.
    bool unsignedInteger(quint64 *value)
    {
        const char *start = _p;
        quint64 v = 0;
        for (; _p != _end && *_p >= '0' && *_p <= '9'; ++_p) {
            const unsigned digit = unsigned(*_p - '0');
            if (v > (std::numeric_limits<quint64>::max() - digit) / 10)
                return false;
            v = v * 10 + digit;
        }
        const qsizetype digits = _p - start;
        if (digits == 0 || (digits > 1 && *start == '0'))
            return false;
        if (_p != _end && (*_p == '.' || *_p == 'e' || *_p == 'E'))
            return false;
        *value = v;
        return true;
    }
    bool signedInteger(qint64 *value)
    {
        quint64 v = 0;
        if (!unsignedInteger(&v) || v > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *value = qint64(v);
        return true;
    }

private:
    const char *_p;
    const char *_end;
};

bool readRecord(Cursor &in, SyncManifest::Record *record)
{
    LocalVersion local;
    quint64 nanos = 0;
    const char *remote = nullptr;
    qsizetype remoteSize = 0;
    const bool ok = in.take('[') && in.signedInteger(&local.seconds) && in.take(',') && in.unsignedInteger(&nanos)
        && nanos <= 999'999'999 && in.take(',') && in.signedInteger(&local.size) && in.take(',')
        && in.unsignedInteger(&local.inode) && in.take(',') && in.plainString(&remote, &remoteSize) && in.take(']');
    if (!ok)
        return false;
    local.nanos = qint32(nanos);
    *record = SyncManifest::Record{local.seconds, local, QByteArray(remote, remoteSize)};
    return true;
}

} // namespace

bool CompactManifestReader::read(const QByteArray &text, const Take &take)
{
    Cursor in(text.constData(), text.constData() + text.size());
    if (!in.take('{'))
        return false;
    if (in.take('}'))
        return in.atEnd();
    do {
        const char *key = nullptr;
        qsizetype keySize = 0;
        SyncManifest::Record record;
        if (!in.plainString(&key, &keySize) || !in.take(':') || !readRecord(in, &record))
            return false;
        take(QString::fromUtf8(key, keySize), std::move(record));
    } while (in.take(','));
    return in.take('}') && in.atEnd();
}

qsizetype CompactManifestReader::recordsAtMost(const QByteArray &text)
{
    // Every record ends with a ']', and a key may hold more.
    qsizetype count = 0;
    const char *p = text.constData();
    const char *const end = p + text.size();
    while ((p = static_cast<const char *>(std::memchr(p, ']', size_t(end - p))))) {
        ++count;
        ++p;
    }
    return count;
}

} // namespace veltra
