#pragma once

#include <QString>
#include <QStringList>

// Line lists as the register and the memos hold them: every line ends with CR LF in the
// joined text (the last one too); splitting accepts CR, LF or CR LF, and a final line
// break gives no extra empty line.
QString JoinTextLines(const QStringList& lines);
QStringList SplitTextLines(const QString& text);
