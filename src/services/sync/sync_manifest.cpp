#include "services/sync/sync_manifest.h"

#include "core/veltra_error.h"
#include "services/sync/compact_manifest_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <nlohmann/json.hpp>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>

namespace veltra {

namespace {

using Record = SyncManifest::Record;
using Take = std::function<void(QString &&, Record &&)>;

// Accepts exactly one flat object whose values are integers (the first shape) or records
// [seconds, nanos, size, inode, "remote"], keeping member order.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ManifestReader(Take take) : _take(std::move(take)) {}

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t v) override { return number(v, v >= 0, quint64(v)); }
    bool number_unsigned(number_unsigned_t v) override
    {
        const bool fits = v <= static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max());
        return number(fits ? qint64(v) : 0, true, quint64(v), fits);
    }
    bool number_float(number_float_t, const string_t &) override { return false; }
    bool string(string_t &v) override
    {
        if (_depth != 2 || _field != 4)
            return false;
        _record.remote = QByteArray(v.data(), qsizetype(v.size()));
        ++_field;
        return true;
    }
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
    bool start_array(std::size_t) override
    {
        if (_depth != 1)
            return false;
        _depth = 2;
        _field = 0;
        _record = Record{0, LocalVersion{}, {}};
        return true;
    }
    bool end_array() override
    {
        if (_depth != 2 || _field != 5)
            return false;
        _depth = 1;
        _take(std::move(_key), std::move(_record));
        _key = QString();
        return true;
    }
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
    bool number(qint64 v, bool unsignedOk, quint64 u, bool fitsSigned = true)
    {
        if (_depth == 1) {
            if (!fitsSigned)
                return false;
            _take(std::move(_key), SyncManifest::migrated(v));
            _key = QString();
            return true;
        }
        if (_depth != 2)
            return false;
        LocalVersion &local = *_record.local;
        switch (_field++) {
        case 0:
            if (!fitsSigned)
                return false;
            _record.seconds = local.seconds = v;
            return true;
        case 1:
            if (v < 0 || v > 999999999)
                return false;
            local.nanos = qint32(v);
            return true;
        case 2:
            if (!fitsSigned)
                return false;
            local.size = v;
            return true;
        case 3:
            if (!unsignedOk)
                return false;
            local.inode = u;
            return true;
        default:
            return false;
        }
    }
    Take _take;
    int _depth = 0;
    int _field = 0;
    bool _done = false;
    QString _key;
    Record _record;
};

bool parseInto(const QByteArray &text, const Take &take)
{
    ManifestReader reader(take);
    const bool ok = nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &reader,
                                              nlohmann::json::input_format_t::json, true);
    return ok && reader.complete();
}

// Appends a JSON string at `out`: quotes, backslashes and control characters escaped,
// everything else as UTF-8. `out` has room for the worst case (6 bytes per UTF-16 unit + 2).
char *writeJsonString(char *out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    *out++ = '"';
    const char16_t *p = text.utf16();
    const char16_t *end = p + text.size();
    while (p != end) {
        const char16_t c = *p;
        if (c >= 0x80) {
            // Hand the rest of a non-ASCII run to Qt's encoder.
            const char16_t *run = p;
            while (p != end && *p >= 0x80)
                ++p;
            const QByteArray utf8 = QStringView(run, p - run).toUtf8();
            std::memcpy(out, utf8.constData(), size_t(utf8.size()));
            out += utf8.size();
            continue;
        }
        ++p;
        if (c >= 0x20 && c != '"' && c != '\\') {
            *out++ = char(c);
            continue;
        }
        *out++ = '\\';
        switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xf];
        }
    }
    *out++ = '"';
    return out;
}

char *writeRecord(char *at, char *end, const Record &record)
{
    if (record.isMigrated())
        return std::to_chars(at, end, record.seconds).ptr;
    const LocalVersion &local = *record.local;
    *at++ = '[';
    at = std::to_chars(at, end, record.seconds).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, local.nanos).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, local.size).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, local.inode).ptr;
    *at++ = ',';
    at = writeJsonString(at, QString::fromLatin1(record.remote));
    *at++ = ']';
    return at;
}

void appendJsonString(QByteArray &out, const QString &text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size() * 6 + 2);
    char *end = writeJsonString(out.data() + at, text);
    out.resize(end - out.constData());
}

QByteArray readWhole(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

void writeAtomically(const QString &path, const QByteArray &data)
{
    // Only the user may read these: they name the user's files and folders.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit())
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()), path);
}

} // namespace

SyncManifest::SyncManifest(QString path, std::optional<FolderPair> pair) : _path(std::move(path)), _pair(std::move(pair)) {}

QString SyncManifest::pairPath() const
{
    const QFileInfo info(_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".pair.json"));
}

SyncManifest SyncManifest::load(const QString &path, const std::optional<FolderPair> &pair)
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
    // Reserved so that loading never rehashes or moves entries.
    manifest._reserve(CompactManifestReader::recordsAtMost(text) + 16);
    const auto take = [&manifest](QString &&key, Record &&record) {
        manifest._loadMember(std::move(key), std::move(record));
    };
    if (!CompactManifestReader::read(text, take)) {
        // Another shape (the first one, spaces, escapes) or damage: the general reader decides.
        const bool pairOnDisk = manifest._pairOnDisk;
        manifest = SyncManifest(path, pair);
        manifest._pairOnDisk = pairOnDisk;
        manifest._reserve(text.size() / 24 + 16);
        if (!parseInto(text, take))
            return SyncManifest(path, pair);
    }
    manifest._dirty = false;
    return manifest;
}

std::optional<std::vector<std::pair<QString, qint64>>> SyncManifest::parse(const QByteArray &text)
{
    std::vector<std::pair<QString, qint64>> members;
    if (!parseInto(text, [&members](QString &&key, Record &&record) { members.emplace_back(std::move(key), record.seconds); }))
        return std::nullopt;
    return members;
}

void SyncManifest::save()
{
    write(_pendingSave());
    _markSaved();
}

SyncManifest::PendingSave SyncManifest::prepareSave()
{
    PendingSave pending = _pendingSave();
    _markSaved();
    return pending;
}

SyncManifest::PendingSave SyncManifest::_pendingSave() const
{
    PendingSave pending{_path, pairPath(), encoded(), std::nullopt};
    if (_pair && !_pairOnDisk)
        pending.pair = encodePair(*_pair);
    return pending;
}

void SyncManifest::_markSaved()
{
    _pairOnDisk = _pairOnDisk || _pair.has_value();
    _dirty = false;
}

void SyncManifest::write(const PendingSave &save)
{
    // Drop the pair record before replacing the manifest for a new pair, so a crash in
    // between leaves records that no pair trusts rather than records under the wrong pair.
    if (save.pair && QFile::exists(save.pairPath) && !QFile::remove(save.pairPath))
        throw FileError(QStringLiteral("Could not replace %1").arg(save.pairPath), save.pairPath);
    writeAtomically(save.path, save.text);
    if (save.pair)
        writeAtomically(save.pairPath, *save.pair);
}

void SyncManifest::_loadMember(QString &&key, Record &&record)
{
    put(key, std::move(record)); // a repeated name keeps its first place and its last value
}

namespace {
size_t hashOf(const QString &key) { return qHash(key, qGlobalQHashSeed()); }
size_t roundUpPow2(qsizetype n)
{
    size_t out = 16;
    while (out < size_t(n))
        out <<= 1;
    return out;
}
// A slot holds an entry's position plus one (0: free) and the high half of its hash, so a
// probe passes most other keys without reading their entries.
constexpr quint64 freeSlot = 0;
quint64 slotOf(size_t at, size_t hash) { return (quint64(hash) & 0xFFFFFFFF00000000ull) | quint64(at + 1); }
size_t positionIn(quint64 slot) { return size_t(quint32(slot)) - 1; }
bool mayHold(quint64 slot, size_t hash) { return (slot ^ quint64(hash)) >> 32 == 0; }
} // namespace

size_t SyncManifest::_probe(const QString &key, size_t hash) const
{
    const size_t mask = _slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const quint64 slot = _slots[i];
        if (slot == freeSlot)
            return i;
        if (!mayHold(slot, hash))
            continue;
        const Entry &entry = _entries[positionIn(slot)];
        if (entry.hash == hash && entry.live && entry.key == key)
            return i;
    }
}

qsizetype SyncManifest::_find(const QString &key, size_t hash) const
{
    if (_slots.empty())
        return -1;
    const quint64 slot = _slots[_probe(key, hash)];
    return slot == freeSlot ? -1 : qsizetype(positionIn(slot));
}

void SyncManifest::_reserve(qsizetype count)
{
    _entries.reserve(size_t(count));
    if (_slots.size() < size_t(count) * 2)
        _rebuild(count * 2);
}

void SyncManifest::_rebuild(qsizetype capacity)
{
    std::vector<Entry> live;
    live.reserve(std::max(_entries.capacity(), size_t(_live)));
    for (auto &entry : _entries)
        if (entry.live)
            live.push_back(std::move(entry));
    _entries = std::move(live);
    _slots.assign(roundUpPow2(std::max(capacity, qsizetype(_entries.size()) * 2)), freeSlot);
    const size_t mask = _slots.size() - 1;
    for (size_t at = 0; at < _entries.size(); ++at) {
        size_t i = _entries[at].hash & mask;
        while (_slots[i] != freeSlot)
            i = (i + 1) & mask;
        _slots[i] = slotOf(at, _entries[at].hash);
    }
}

bool SyncManifest::contains(const QString &key) const
{
    return _find(key, hashOf(key)) >= 0;
}

std::optional<qint64> SyncManifest::value(const QString &key) const
{
    const Record *record = find(key);
    if (!record)
        return std::nullopt;
    return record->seconds;
}

const SyncManifest::Record *SyncManifest::find(const QString &key) const
{
    const qsizetype at = _find(key, hashOf(key));
    return at < 0 ? nullptr : &_entries[size_t(at)].record;
}

void SyncManifest::put(const QString &key, Record record)
{
    // The file keeps one time per record: the local side's when it is known.
    if (record.local && record.local->isKnown())
        record.seconds = record.local->seconds;
    else if (record.local)
        record.local->seconds = record.seconds;
    // Keep the table at most half full; removed entries hold their slots until a rebuild.
    if ((_entries.size() + 1) * 2 > _slots.size())
        _rebuild((_live + 1) * 4);
    const size_t hash = hashOf(key);
    const size_t i = _probe(key, hash);
    if (_slots[i] != freeSlot) {
        Entry &entry = _entries[positionIn(_slots[i])];
        if (!(entry.record == record)) {
            entry.record = std::move(record);
            _dirty = true;
        }
        return;
    }
    _slots[i] = slotOf(_entries.size(), hash);
    _entries.push_back({key, hash, std::move(record), true});
    ++_live;
    _dirty = true;
}

bool SyncManifest::remove(const QString &key)
{
    const qsizetype at = _find(key, hashOf(key));
    if (at < 0)
        return false;
    _entries[size_t(at)].live = false;
    --_live;
    _dirty = true;
    return true;
}

QStringList SyncManifest::keys() const
{
    QStringList out;
    out.reserve(_live);
    for (const auto &entry : _entries)
        if (entry.live)
            out << entry.key;
    return out;
}

QByteArray SyncManifest::encoded() const
{
    qsizetype room = 2;
    for (const auto &entry : _entries)
        if (entry.live)
            room += entry.key.size() * 6 + 2 + 22 + 96 + entry.record.remote.size() * 6;
    QByteArray out(room, Qt::Uninitialized);
    char *at = out.data();
    char *const end = at + room;
    *at++ = '{';
    bool first = true;
    for (const auto &entry : _entries) {
        if (!entry.live)
            continue;
        if (!first)
            *at++ = ',';
        first = false;
        at = writeJsonString(at, entry.key);
        *at++ = ':';
        at = writeRecord(at, end, entry.record);
    }
    *at++ = '}';
    out.resize(at - out.constData());
    return out;
}

void SyncManifest::removeIf(const std::function<bool(const QString &)> &drop)
{
    for (auto &entry : _entries) {
        if (entry.live && drop(entry.key)) {
            entry.live = false;
            --_live;
            _dirty = true;
        }
    }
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

} // namespace veltra
