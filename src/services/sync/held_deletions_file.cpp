#include "services/sync/held_deletions_file.h"

#include "core/veltra_error.h"

#include <QFile>
#include <QSaveFile>
#include <nlohmann/json.hpp>

namespace veltra {

namespace {

const char *choiceName(DeletionChoice choice)
{
    switch (choice) {
    case DeletionChoice::deleteOnGrid:
        return "deleteOnGrid";
    case DeletionChoice::restoreHere:
        return "restoreHere";
    case DeletionChoice::undecided:
        break;
    }
    return "undecided";
}

std::optional<DeletionChoice> choiceNamed(const std::string &name)
{
    for (const DeletionChoice choice :
         {DeletionChoice::undecided, DeletionChoice::deleteOnGrid, DeletionChoice::restoreHere})
        if (name == choiceName(choice))
            return choice;
    return std::nullopt;
}

} // namespace

HeldDeletions HeldDeletionsFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll()).value_or(HeldDeletions());
}

void HeldDeletionsFile::write(const QString &path, const HeldDeletions &held)
{
    if (held.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            throw FileError(QStringLiteral("Could not remove %1").arg(path), path);
        return;
    }
    const QByteArray data = encode(held);
    // Only the user may read it: it names the user's files.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit())
        throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()), path);
}

QByteArray HeldDeletionsFile::encode(const HeldDeletions &held)
{
    nlohmann::json keys = nlohmann::json::array();
    for (const QString &key : held.keys)
        keys.push_back(key.toStdString());
    const nlohmann::json doc{{"choice", choiceName(held.choice)}, {"keys", std::move(keys)}};
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<HeldDeletions> HeldDeletionsFile::parse(const QByteArray &text)
{
    const auto doc = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    const auto choice = doc.find("choice");
    const auto keys = doc.find("keys");
    if (choice == doc.end() || !choice->is_string() || keys == doc.end() || !keys->is_array())
        return std::nullopt;
    HeldDeletions held;
    const auto named = choiceNamed(choice->get_ref<const std::string &>());
    if (!named)
        return std::nullopt;
    held.choice = *named;
    for (const auto &key : *keys) {
        if (!key.is_string())
            return std::nullopt;
        const auto &k = key.get_ref<const std::string &>();
        held.keys << QString::fromUtf8(k.data(), qsizetype(k.size()));
    }
    return held;
}

} // namespace veltra
