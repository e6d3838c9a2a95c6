#include "services/settings/json_preferences_store.h"

#include "services/settings/settings_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltra {

namespace {

using json = nlohmann::json;

// The file's top-level members in document order, so a rewrite keeps the user's layout
// and any key Veltra does not know.
struct Members {
    std::vector<std::pair<std::string, json>> items;
    std::unordered_map<std::string, size_t> index;

    void set(const std::string &key, json value)
    {
        const auto found = index.find(key);
        if (found != index.end()) {
            items[found->second].second = std::move(value);
            return;
        }
        index.emplace(key, items.size());
        items.emplace_back(key, std::move(value));
    }

    const json *find(const std::string &key) const
    {
        const auto found = index.find(key);
        return found == index.end() ? nullptr : &items[found->second].second;
    }
};

// Reads the top-level object member by member (later duplicates win, as in most readers);
// nested values are kept whole for the rewrite.
class MembersReader : public nlohmann::json_sax<json> {
public:
    Members members;
    std::string error;

    bool null() override { return value(json(nullptr)); }
    bool boolean(bool v) override { return value(json(v)); }
    bool number_integer(number_integer_t v) override { return value(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return value(json(v)); }
    bool string(string_t &v) override { return value(json(std::move(v))); }
    bool binary(binary_t &) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override
    {
        if (_depth++ == 0)
            return true;
        return open(json::object());
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        if (_depth++ == 0)
            return fail("the file does not hold a JSON object");
        return open(json::array());
    }
    bool end_array() override { return close(); }

    bool key(string_t &k) override
    {
        if (_depth == 1)
            _topKey = std::move(k);
        else
            _nestedKey = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override
    {
        return fail(e.what());
    }

private:
    bool fail(std::string why)
    {
        if (error.empty())
            error = std::move(why);
        return false;
    }

    // Places a finished value: into the top-level list, or into the container being built.
    json *place(json v)
    {
        if (_stack.empty()) {
            members.set(_topKey, std::move(v));
            return const_cast<json *>(members.find(_topKey));
        }
        json &parent = *_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json &slot = parent[_nestedKey];
        slot = std::move(v);
        return &slot;
    }

    bool value(json v)
    {
        if (_depth == 0)
            return fail("the file does not hold a JSON object");
        place(std::move(v));
        return true;
    }

    bool open(json container)
    {
        _stack.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        if (--_depth > 0 && !_stack.empty())
            _stack.pop_back();
        return true;
    }

    int _depth = 0;
    std::string _topKey;
    std::string _nestedKey;
    std::vector<json *> _stack;
};

QString describe(const QString &path, const QString &problem)
{
    return QStringLiteral("The settings file %1 cannot be used: %2.\nRepair or remove it, then try again.")
        .arg(QDir::toNativeSeparators(path), problem);
}

// The file's members; an absent file is an empty store.
Members loadMembers(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError(describe(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SettingsError(describe(path, file.errorString()));

    MembersReader reader;
    const bool ok = json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader);
    if (!ok) {
        const std::string why = reader.error.empty() ? std::string("it is not valid JSON") : reader.error;
        throw SettingsError(describe(path, QString::fromStdString(why)));
    }
    return std::move(reader.members);
}

PreferenceValue toPreference(const json &v)
{
    switch (v.type()) {
    case json::value_t::string:
        return QString::fromStdString(v.get_ref<const std::string &>());
    case json::value_t::boolean:
        return v.get<bool>();
    case json::value_t::number_integer:
        return qint64(v.get<std::int64_t>());
    case json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return ForeignPreference{QStringLiteral("an integer beyond 64 bits")};
        return qint64(u);
    }
    case json::value_t::number_float:
        return ForeignPreference{QStringLiteral("a number with a fraction")};
    case json::value_t::null:
        return ForeignPreference{QStringLiteral("null")};
    case json::value_t::array:
        return ForeignPreference{QStringLiteral("a list")};
    case json::value_t::object:
        return ForeignPreference{QStringLiteral("an object")};
    default:
        return ForeignPreference{QStringLiteral("an unknown value")};
    }
}

json toJson(const PreferenceValue &value)
{
    if (const auto *s = std::get_if<QString>(&value))
        return json(s->toStdString());
    if (const auto *b = std::get_if<bool>(&value))
        return json(*b);
    if (const auto *i = std::get_if<qint64>(&value))
        return json(std::int64_t(*i));
    throw SettingsError(QStringLiteral("Only text, bool and integer settings can be stored."));
}

QByteArray render(const Members &members)
{
    std::string out = "{";
    bool first = true;
    for (const auto &[key, value] : members.items) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += json(key).dump() + ": " + value.dump();
    }
    out += first ? "}\n" : "\n}\n";
    return QByteArray::fromStdString(out);
}

// The folder that holds the file, created owner-only when it is missing.
void ensureFolder(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (QFileInfo(folder).isDir())
        return;
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent) || !QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        if (!QFileInfo(folder).isDir())
            throw SettingsError(describe(path, QStringLiteral("its folder cannot be created")));
}

} // namespace

JsonPreferencesStore::JsonPreferencesStore(QString filePath) : _filePath(std::move(filePath)) {}

std::optional<PreferenceValue> JsonPreferencesStore::read(const QString &key)
{
    const Members members = loadMembers(_filePath);
    const json *v = members.find(key.toStdString());
    if (!v)
        return std::nullopt;
    return toPreference(*v);
}

void JsonPreferencesStore::writeAll(const PreferenceValues &values)
{
    // A file that does not parse throws here, before anything is written over it; so does a
    // value of no storable kind, before any of the others is.
    Members members = loadMembers(_filePath);
    for (const auto &[key, value] : values)
        members.set(key.toStdString(), toJson(value));

    ensureFolder(_filePath);
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw SettingsError(describe(_filePath, file.errorString()));
    // The file holds the introducer FURL, a secret: owner-only before any byte is written,
    // also when an older file had wider rights.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw SettingsError(describe(_filePath, QStringLiteral("its permissions cannot be set")));
    const QByteArray bytes = render(members);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw SettingsError(describe(_filePath, file.errorString()));
}

} // namespace veltra
