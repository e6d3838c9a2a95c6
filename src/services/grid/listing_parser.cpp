#include "services/grid/listing_parser.h"

#include "core/handled_times.h"
#include "services/grid/tahoe_exception.h"

#include <QHash>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace veltra {

namespace {
using json = nlohmann::json;

// What a JSON value turned out to be, as far as the listing cares.
enum class Kind { Absent, Null, Object, Array, String, Integer, Fraction, Other };

// The role of a container inside the listing; everything else is skipped.
enum class Role { Top, Info, Children, Entry, EntryInfo, Metadata, TahoeMetadata, Ignored };

struct Frame {
    Role role;
    bool isArray;
    qsizetype index = 0; // next element of an array
    std::string key;     // current member of an object: its own text, turned into a QString only for a child's name
};

// One child as read so far; a later member with the same name replaces it in place.
struct ChildState {
    QString name;
    qsizetype elements = 0;
    std::optional<QString> nodeType; // set when element 0 is a string
    Kind typeKind = Kind::Absent;
    Kind infoKind = Kind::Absent;
    Kind sizeKind = Kind::Absent;
    Kind metadataKind = Kind::Absent;
    Kind tahoeKind = Kind::Absent;
    Kind linkKind = Kind::Absent;
    std::optional<qint64> linkModTime;
    bool isArray = false;
    QString roUri;
    QString rwUri;
    std::optional<qint64> size;
    bool isMutable = false;
};

struct Outcome {
    std::optional<TahoeEntry> entry;
    QString error;
};

class ListingSax {
public:
    explicit ListingSax(QString listedPath) : _listedPath(std::move(listedPath)) {}

    Kind topKind = Kind::Absent;
    qsizetype topElements = 0;
    Kind typeKind = Kind::Absent;
    QString nodeType;
    Kind infoKind = Kind::Absent;
    Kind childrenKind = Kind::Absent;
    std::vector<Outcome> children;
    QString syntaxError;

    // nlohmann SAX interface
    bool null() { return scalar(Kind::Null); }
    bool boolean(bool v)
    {
        if (parentRole() == Role::EntryInfo && currentKey() == "mutable")
            _child.isMutable = v;
        return scalar(Kind::Other);
    }
    bool number_integer(json::number_integer_t v) { return number(Kind::Integer, double(v), v, true); }
    bool number_unsigned(json::number_unsigned_t v)
    {
        const bool fits = v <= json::number_unsigned_t(std::numeric_limits<qint64>::max());
        return number(Kind::Integer, double(v), fits ? qint64(v) : 0, fits);
    }
    bool number_float(json::number_float_t v, const json::string_t &)
    {
        const double t = std::trunc(v);
        const bool fits = std::isfinite(t) && t >= -9223372036854775808.0 && t < 9223372036854775808.0;
        return number(Kind::Fraction, v, fits ? qint64(t) : 0, fits);
    }
    bool string(json::string_t &v)
    {
        const Role parent = parentRole();
        if (parent == Role::Top && currentIndex() == 0)
            nodeType = QString::fromStdString(v);
        else if (parent == Role::Entry && currentIndex() == 0)
            _child.nodeType = QString::fromStdString(v);
        else if (parent == Role::EntryInfo && currentKey() == "ro_uri")
            _child.roUri = QString::fromStdString(v);
        else if (parent == Role::EntryInfo && currentKey() == "rw_uri")
            _child.rwUri = QString::fromStdString(v);
        return scalar(Kind::String);
    }
    bool binary(json::binary_t &) { return scalar(Kind::Other); }

    bool start_object(std::size_t) { return open(false, Kind::Object); }
    bool start_array(std::size_t) { return open(true, Kind::Array); }
    bool key(json::string_t &k)
    {
        _stack.back().key.assign(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex)
    {
        syntaxError = QString::fromStdString(ex.what());
        return false;
    }

private:
    QString _listedPath;
    std::vector<Frame> _stack;
    ChildState _child;
    QHash<QString, std::size_t> _childIndex;

    Role parentRole() const { return _stack.empty() ? Role::Ignored : _stack.back().role; }
    qsizetype currentIndex() const { return _stack.back().index; }
    const std::string &currentKey() const { return _stack.back().key; }

    bool scalar(Kind kind)
    {
        place(kind);
        advance();
        return true;
    }

    bool number(Kind kind, double, qint64 truncated, bool fits)
    {
        // A time no clock can hold (1e15, 9.3e18) says nothing about the file: it is unknown,
        // like a missing one, and the rest of the listing stands.
        if (parentRole() == Role::TahoeMetadata && currentKey() == "linkmotime") {
            if (fits && HandledTimes::contains(truncated))
                _child.linkModTime = truncated;
            else
                _child.linkModTime.reset();
        }
        if (parentRole() == Role::EntryInfo && currentKey() == "size" && kind == Kind::Integer && fits)
            _child.size = truncated;
        return scalar(kind);
    }

    // Records what kind of value stands at the current place and which role a container there plays.
    Role place(Kind kind)
    {
        if (_stack.empty()) {
            topKind = kind;
            return kind == Kind::Array ? Role::Top : Role::Ignored;
        }
        const Frame &parent = _stack.back();
        switch (parent.role) {
        case Role::Top:
            ++topElements;
            if (parent.index == 0)
                typeKind = kind;
            if (parent.index == 1) {
                infoKind = kind;
                return kind == Kind::Object ? Role::Info : Role::Ignored;
            }
            return Role::Ignored;
        case Role::Info:
            if (parent.key != "children")
                return Role::Ignored;
            childrenKind = kind;
            children.clear();
            _childIndex.clear();
            if (kind == Kind::Object)
                return Role::Children;
            return Role::Ignored;
        case Role::Children:
            _child = ChildState{};
            _child.name = QString::fromStdString(parent.key);
            _child.isArray = kind == Kind::Array;
            if (kind != Kind::Array)
                finishChild();
            return kind == Kind::Array ? Role::Entry : Role::Ignored;
        case Role::Entry:
            ++_child.elements;
            if (parent.index == 0)
                _child.typeKind = kind;
            if (parent.index == 1) {
                _child.infoKind = kind;
                return kind == Kind::Object ? Role::EntryInfo : Role::Ignored;
            }
            return Role::Ignored;
        case Role::EntryInfo:
            if (parent.key == "size")
                _child.sizeKind = kind;
            if (parent.key != "metadata")
                return Role::Ignored;
            _child.metadataKind = kind;
            _child.tahoeKind = Kind::Absent;
            _child.linkKind = Kind::Absent;
            _child.linkModTime.reset();
            return kind == Kind::Object ? Role::Metadata : Role::Ignored;
        case Role::Metadata:
            if (parent.key != "tahoe")
                return Role::Ignored;
            _child.tahoeKind = kind;
            _child.linkKind = Kind::Absent;
            _child.linkModTime.reset();
            return kind == Kind::Object ? Role::TahoeMetadata : Role::Ignored;
        case Role::TahoeMetadata:
            if (parent.key == "linkmotime") {
                _child.linkKind = kind;
                if (kind != Kind::Integer && kind != Kind::Fraction)
                    _child.linkModTime.reset();
            }
            return Role::Ignored;
        case Role::Ignored:
            return Role::Ignored;
        }
        return Role::Ignored;
    }

    void advance()
    {
        if (!_stack.empty() && _stack.back().isArray)
            ++_stack.back().index;
    }

    bool open(bool isArray, Kind kind)
    {
        const Role role = place(kind);
        _stack.push_back(Frame{role, isArray});
        return true;
    }

    bool close()
    {
        const Role role = _stack.back().role;
        _stack.pop_back();
        if (role == Role::Entry)
            finishChild();
        advance();
        return true;
    }

    QString wrong(const QString &what) const
    {
        return QStringLiteral("Unreadable listing of \"%1\": child \"%2\" %3").arg(_listedPath, _child.name, what);
    }

    void finishChild()
    {
        Outcome outcome;
        const ChildState &c = _child;
        auto bad = [](Kind k, std::initializer_list<Kind> allowed) {
            return std::find(allowed.begin(), allowed.end(), k) == allowed.end();
        };
        if (!c.isArray || c.elements < 2)
            outcome.error = wrong(QStringLiteral("is not an array of a node type and its information"));
        else if (c.typeKind != Kind::String)
            outcome.error = wrong(QStringLiteral("has a node type that is not a string"));
        else if (c.infoKind != Kind::Object)
            outcome.error = wrong(QStringLiteral("has information that is not an object"));
        else if (bad(c.metadataKind, {Kind::Absent, Kind::Null, Kind::Object}))
            outcome.error = wrong(QStringLiteral("has \"metadata\" that is not an object"));
        else if (bad(c.tahoeKind, {Kind::Absent, Kind::Null, Kind::Object}))
            outcome.error = wrong(QStringLiteral("has \"tahoe\" metadata that is not an object"));
        else if (bad(c.sizeKind, {Kind::Absent, Kind::Null, Kind::Integer}))
            outcome.error = wrong(QStringLiteral("has a \"size\" that is not a whole number"));
        else if (bad(c.linkKind, {Kind::Absent, Kind::Null, Kind::Integer, Kind::Fraction}))
            outcome.error = wrong(QStringLiteral("has a \"linkmotime\" that is not a number"));
        else
            outcome.entry = TahoeEntry{c.name, *c.nodeType == u"dirnode",
                                       c.linkKind == Kind::Null ? std::nullopt : c.linkModTime,
                                       c.roUri.isEmpty() ? c.rwUri : c.roUri, c.size, c.isMutable};

        // A repeated name keeps its first place and takes the last value, as a map would.
        if (auto it = _childIndex.constFind(c.name); it != _childIndex.constEnd()) {
            children[*it] = std::move(outcome);
        } else {
            _childIndex.insert(c.name, children.size());
            children.push_back(std::move(outcome));
        }
    }
};
// Python's JSON writer, which the gateway uses, writes NaN, Infinity and -Infinity as bare
// words that JSON does not have. Outside strings they become null (a time nobody knows), so
// one such value does not make the whole listing unreadable.
bool holdsNonFiniteNumbers(const QByteArray &text)
{
    return text.contains("NaN") || text.contains("Infinity");
}

std::string withoutNonFiniteNumbers(const QByteArray &bytes)
{
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        inString = c == '"';
        bool replaced = false;
        for (const std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
            if (text.substr(i, word.size()) == word) {
                out += "null";
                i += word.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

} // namespace

std::optional<QList<TahoeEntry>> ListingParser::parse(const QByteArray &body, const QString &listedPath)
{
    ListingSax sax(listedPath);
    bool read = false;
    if (holdsNonFiniteNumbers(body)) {
        const std::string text = withoutNonFiniteNumbers(body);
        read = json::sax_parse(text, &sax);
    } else {
        read = json::sax_parse(body.cbegin(), body.cend(), &sax);
    }
    if (!read)
        throw TahoeException(QStringLiteral("The listing of \"%1\" is not valid JSON: %2").arg(listedPath, sax.syntaxError));

    if (sax.topKind != Kind::Array || sax.topElements == 0)
        throw TahoeException(QStringLiteral("Unexpected response shape: ") + QString::fromUtf8(body));
    if (sax.typeKind != Kind::String)
        throw TahoeException(QStringLiteral("Unreadable listing of \"%1\": the node type is not a string").arg(listedPath));
    if (sax.nodeType == u"unknown")
        return std::nullopt;
    if (sax.nodeType != u"dirnode")
        throw TahoeException(QStringLiteral("Expected dirnode for \"%1\", got \"%2\"").arg(listedPath, sax.nodeType));
    if (sax.infoKind != Kind::Object)
        throw TahoeException(QStringLiteral("Unreadable listing of \"%1\": the directory information is not an object").arg(listedPath));
    if (sax.childrenKind != Kind::Absent && sax.childrenKind != Kind::Null && sax.childrenKind != Kind::Object)
        throw TahoeException(QStringLiteral("Unreadable listing of \"%1\": \"children\" is not an object").arg(listedPath));

    QList<TahoeEntry> entries;
    entries.reserve(qsizetype(sax.children.size()));
    for (auto &outcome : sax.children) {
        if (!outcome.entry)
            throw TahoeException(outcome.error);
        entries.push_back(std::move(*outcome.entry));
    }
    return entries;
}

} // namespace veltra
