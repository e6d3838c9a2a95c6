#include "services/settings/autostart_entry.h"

#include "core/debug_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace veltra {

namespace {

#ifdef __APPLE__
const QString launchAgentLabel = QStringLiteral("org.veltra.Veltra");

QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}
#endif

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

AutostartEntry::AutostartEntry(QString executable) : _executable(std::move(executable)) {}

QString AutostartEntry::path()
{
#ifdef __APPLE__
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + launchAgentLabel + QStringLiteral(".plist");
#else
    // A relative value is invalid by the base directory rules and is ignored.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/autostart/veltra.desktop");
#endif
}

QString AutostartEntry::execArgument(const QString &argument)
{
    // Inside double quotes `"`, `` ` ``, `$` and `\` take a backslash; then the value as a
    // whole escapes each backslash once more, and "%" is a field code unless doubled.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QByteArray AutostartEntry::contents(const QString &executable)
{
#ifdef __APPLE__
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>Label</key>\n\t<string>%1</string>\n"
                           "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>%2</string>\n\t</array>\n"
                           "\t<key>RunAtLoad</key>\n\t<true/>\n"
                           "\t<key>ProcessType</key>\n\t<string>Interactive</string>\n"
                           "</dict>\n</plist>\n")
                .arg(launchAgentLabel, xmlEscaped(executable)))
        .toUtf8();
#else
    return (QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Veltra\n"
                           "Comment=Keeps a folder in step with a Tahoe-LAFS grid\n"
                           "Exec=%1\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                .arg(execArgument(executable)))
        .toUtf8();
#endif
}

bool AutostartEntry::isEnabled() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry the user switched off in the desktop's own settings stays in place, marked.
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled)
{
    const QString where = path();
    if (!enabled) {
        if (QFileInfo::exists(where) && !QFile::remove(where))
            DebugLog::write(QStringLiteral("[login] Could not remove the start-at-login entry ") + where);
        return !isEnabled();
    }
    if (_executable.contains(u'\n') || !writeWhole(where, contents(_executable)))
        DebugLog::write(QStringLiteral("[login] Could not write the start-at-login entry ") + where);
    return isEnabled();
}

} // namespace veltra
