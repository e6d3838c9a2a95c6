#include "models/folder_code.h"

#include <QRegularExpression>

namespace veltra {

namespace {

QString withoutBlanks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

bool startsWithAny(const QString &cap, std::initializer_list<const char16_t *> prefixes)
{
    for (const char16_t *p : prefixes)
        if (cap.startsWith(QStringView(p)))
            return true;
    return false;
}

FolderCode::Parsed refused(const QString &problem) { return {std::nullopt, problem}; }

} // namespace

FolderCode::Parsed FolderCode::parse(const QString &text)
{
    const QString code = withoutBlanks(text);
    if (!code.startsWith(prefix()))
        return refused(QStringLiteral("This is not a Veltra folder code. A folder code starts with "
                                      "\"veltra-folder:\"; copy it from the Sharing panel of Veltra's settings on "
                                      "the other computer."));
    const QString cap = code.mid(prefix().size());
    // A writable directory: an SDMF (DIR2) or MDMF directory's write key and fingerprint.
    static const QRegularExpression writable(
        QStringLiteral("^URI:DIR2(-MDMF)?:[a-z2-7]{26}:[a-z2-7]{52}$"));
    if (writable.match(cap).hasMatch())
        return {cap, {}};
    if (startsWithAny(cap, {u"URI:DIR2-RO:", u"URI:DIR2-MDMF-RO:", u"URI:DIR2-CHK:", u"URI:DIR2-LIT:"}))
        return refused(QStringLiteral("This folder code only lets you read the folder. To sync it, use the code "
                                      "from the Sharing panel of Veltra's settings on the other computer."));
    if (startsWithAny(cap, {u"URI:CHK:", u"URI:LIT:", u"URI:SSK:", u"URI:SSK-RO:", u"URI:MDMF:", u"URI:MDMF-RO:"}))
        return refused(QStringLiteral("This code is for a single file, not a folder. Use the folder code from the "
                                      "Sharing panel of Veltra's settings on the other computer."));
    return refused(QStringLiteral("This folder code is incomplete or damaged. Copy it again from the Sharing panel "
                                  "of Veltra's settings on the other computer."));
}

} // namespace veltra
