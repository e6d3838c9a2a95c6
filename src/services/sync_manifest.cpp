#include "services/sync_manifest.h"

#include "services/veltra_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <nlohmann/json.hpp>
#include <limits>

namespace {

// Accepts exactly one flat object whose values are all integers, keeping member order.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<QString, qint64>> members;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t v) override { return take(v); }
    bool number_unsigned(number_unsigned_t v) override
    {
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max()))
            return false;
        return take(static_cast<qint64>(v));
    }
    bool number_float(number_float_t, const string_t &) override { return false; }
    bool string(string_t &) override { return false; }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override
    {
        if (_depth != 0 || _done)
            return false;
        _depth = 1;
        return true;
    }
    bool end_object() override
    {
        _depth = 0;
        _done = true;
        return true;
    }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool key(string_t &k) override
    {
        _key = QString::fromUtf8(k.data(), qsizetype(k.size()));
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }
    bool complete() const { return _done; }

private:
    bool take(qint64 v)
    {
        if (_depth != 1)
            return false;
        members.emplace_back(std::move(_key), v);
        return true;
    }
    int _depth = 0;
    bool _done = false;
    QString _key;
};

void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

QByteArray readWhole(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

void writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()), path);
}

} // namespace

SyncManifest::SyncManifest(QString path, std::optional<FolderPair> pair) : _path(std::move(path)), _pair(std::move(pair)) {}

QString SyncManifest::pairPath() const
{
    const QFileInfo info(_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".pair.json"));
}

QCoro::Task<SyncManifest> SyncManifest::load(QString path, std::optional<FolderPair> pair)
{
    co_return read(path, pair);
}

SyncManifest SyncManifest::read(const QString &path, const std::optional<FolderPair> &pair)
{
    SyncManifest manifest(path, pair);
    if (pair) {
        bool ok = false;
        const QByteArray pairText = readWhole(manifest.pairPath(), &ok);
        const auto onDisk = ok ? parsePair(pairText) : std::nullopt;
        if (!onDisk || *onDisk != *pair)
            return manifest; // records of another pair, or of no known pair: start afresh
        manifest._pairOnDisk = true;
    }
    bool ok = false;
    const QByteArray text = readWhole(path, &ok);
    if (!ok)
        return manifest;
    auto members = parse(text);
    if (!members)
        return manifest;
    manifest._entries.reserve(members->size());
    manifest._index.reserve(qsizetype(members->size()));
    for (auto &[key, seconds] : *members)
        manifest.set(key, seconds);
    manifest._dirty = false;
    return manifest;
}

std::optional<std::vector<std::pair<QString, qint64>>> SyncManifest::parse(const QByteArray &text)
{
    ManifestReader reader;
    const bool ok = nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &reader,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok || !reader.complete())
        return std::nullopt;
    return std::move(reader.members);
}

QCoro::Task<> SyncManifest::save()
{
    write();
    co_return;
}

void SyncManifest::write()
{
    // Drop the pair record before replacing the manifest for a new pair, so a crash in
    // between leaves records that no pair trusts rather than records under the wrong pair.
    const bool newPair = _pair && !_pairOnDisk;
    if (newPair && QFile::exists(pairPath()) && !QFile::remove(pairPath()))
        throw FileError(QStringLiteral("Could not replace %1").arg(pairPath()), pairPath());
    writeAtomically(_path, encoded());
    if (newPair) {
        writeAtomically(pairPath(), encodePair(*_pair));
        _pairOnDisk = true;
    }
    _dirty = false;
}

std::optional<qint64> SyncManifest::value(const QString &key) const
{
    const auto it = _index.constFind(key);
    if (it == _index.cend())
        return std::nullopt;
    return _entries[size_t(*it)].seconds;
}

void SyncManifest::set(const QString &key, qint64 seconds)
{
    const auto it = _index.constFind(key);
    if (it != _index.cend()) {
        Entry &entry = _entries[size_t(*it)];
        if (entry.seconds != seconds) {
            entry.seconds = seconds;
            _dirty = true;
        }
        return;
    }
    _index.insert(key, qsizetype(_entries.size()));
    _entries.push_back({key, seconds, true});
    _dirty = true;
}

bool SyncManifest::remove(const QString &key)
{
    const auto it = _index.constFind(key);
    if (it == _index.cend())
        return false;
    _entries[size_t(*it)].live = false;
    _index.erase(it);
    _dirty = true;
    if (++_removed > 64 && _removed > qsizetype(_entries.size()) / 2)
        _compact();
    return true;
}

void SyncManifest::_compact()
{
    std::vector<Entry> live;
    live.reserve(size_t(_index.size()));
    for (auto &entry : _entries)
        if (entry.live)
            live.push_back(std::move(entry));
    _entries = std::move(live);
    for (qsizetype i = 0; i < qsizetype(_entries.size()); ++i)
        _index[_entries[size_t(i)].key] = i;
    _removed = 0;
}

QStringList SyncManifest::keys() const
{
    QStringList out;
    out.reserve(_index.size());
    for (const auto &entry : _entries)
        if (entry.live)
            out << entry.key;
    return out;
}

QByteArray SyncManifest::encoded() const
{
    QByteArray out;
    out.reserve(qsizetype(_index.size()) * 40 + 2);
    out += '{';
    bool first = true;
    for (const auto &entry : _entries) {
        if (!entry.live)
            continue;
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, entry.key);
        out += ':';
        out += QByteArray::number(entry.seconds);
    }
    out += '}';
    return out;
}

QByteArray SyncManifest::encodePair(const FolderPair &pair)
{
    QByteArray out("{\"localDirectory\":");
    appendJsonString(out, pair.localDirectory);
    out += ",\"tahoeFolder\":";
    appendJsonString(out, pair.tahoeFolder);
    out += '}';
    return out;
}

std::optional<SyncManifest::FolderPair> SyncManifest::parsePair(const QByteArray &text)
{
    const auto doc = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    const auto local = doc.find("localDirectory");
    const auto folder = doc.find("tahoeFolder");
    if (local == doc.end() || folder == doc.end() || !local->is_string() || !folder->is_string())
        return std::nullopt;
    const auto &l = local->get_ref<const std::string &>();
    const auto &f = folder->get_ref<const std::string &>();
    return FolderPair{QString::fromUtf8(l.data(), qsizetype(l.size())), QString::fromUtf8(f.data(), qsizetype(f.size()))};
}
