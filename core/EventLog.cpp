#include "core/EventLog.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/GermanFormat.h"

#include <QFile>
#include <QFileInfo>

bool WriteLog(const QString& path, const QString& message, bool active) {
    if (!active) return true;

    QByteArray old;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        old = file.readAll();
        if (file.error() != QFileDevice::NoError) return false;
        if (old.startsWith("\xEF\xBB\xBF")) old.remove(0, 3);
        // Every line ends with CR LF, the last one included.
        if (!old.isEmpty() && !old.endsWith('\n')) old.append("\r\n");
    }

    QByteArray content = (FormatDateTimeShort(TClock::Now()) + QStringLiteral(": ") + message).toUtf8();
    content.append("\r\n");
    content.append(old);
    return WriteFileAtomically(path, content);
}
