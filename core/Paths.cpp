/*
 * Works out the data and program folders as text, ending in a slash so that a file name can be
 * appended directly.
 */
#include "core/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString WithSlash(QString path) {
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}
}  // namespace

QString DetermineDataDir() {
    const QString explicitDir = qEnvironmentVariable("LARKWIRE_DATA_DIR");
    if (!explicitDir.isEmpty())
        return WithSlash(QDir::cleanPath(QDir(explicitDir).absolutePath()));
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored just like an empty one.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return WithSlash(QDir::cleanPath(base)) + QStringLiteral("Larkwire Server/");
}

QString DetermineProgramDir() {
    if (QCoreApplication::instance())
        return WithSlash(QCoreApplication::applicationDirPath());
    // applicationDirPath() needs an application object; before one exists, the link to the running
    // executable gives the folder.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return WithSlash(QFileInfo(self.symLinkTarget()).absolutePath());
}
