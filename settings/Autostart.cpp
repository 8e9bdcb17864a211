#include "settings/Autostart.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Autostart {

namespace {

// A program path as one argument of an Exec line: quoted when it holds anything but plain
// path characters, with the characters that are special inside quotes escaped, and "%"
// doubled so that it is not read as a field code.
QString ExecArgument(const QString& argument) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    QString escaped = argument;
    escaped.replace(u'%', QStringLiteral("%%"));
    if (plain.match(argument).hasMatch())
        return escaped;
    QString quoted;
    for (const QChar c : std::as_const(escaped)) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Inside a value of the desktop entry a backslash itself is written twice.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

}  // namespace

QString EntryPath() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(configHome) + QStringLiteral("/autostart/larkwire-server.desktop");
}

QByteArray EntryText(const QString& program) {
    // Line breaks in the path would end the line; nothing sensible can be written for them.
    QString path = program;
    path.remove(u'\n');
    path.remove(u'\r');
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Larkwire Server\n"
                             "Comment=Nimmt die Meldungen der Messenger Module entgegen\n"
                             "Exec=%1 %2\n"
                             "Icon=larkwire-server\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(ExecArgument(path), MinimizedOption);
    return text.toUtf8();
}

bool IsEnabled() {
    QFile file(EntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression switchedOff(
        QStringLiteral("^\\s*(Hidden\\s*=\\s*true|X-GNOME-Autostart-enabled\\s*=\\s*false)\\s*$"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return !switchedOff.match(QString::fromUtf8(file.read(64 * 1024))).hasMatch();
}

bool SetEnabled(bool enabled, const QString& program, QString* error) {
    const QString path = EntryPath();
    if (enabled) {
        QString reason;
        if (WriteFileAtomically(path, EntryText(program), TFileAccess::Normal, &reason))
            return true;
        if (error)
            *error = QStringLiteral(
                         "Der Autostart-Eintrag \"%1\" konnte nicht geschrieben "
                         "werden: %2")
                         .arg(path, reason);
        return false;
    }
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (file.remove())
        return true;
    if (error)
        *error = QStringLiteral("Der Autostart-Eintrag \"%1\" konnte nicht entfernt werden: %2")
                     .arg(path, file.errorString());
    return false;
}

}  // namespace Autostart
