#pragma once

#include <QString>

// The entry in the desktop's autostart folder that starts the window with the operator's
// session: $XDG_CONFIG_HOME/autostart/larkwire-server.desktop (~/.config when the variable is
// unset or not an absolute path). The program starts minimised to the tray from it.
namespace Autostart {

QString EntryPath();

// The option that starts the window minimised to the tray.
inline const QString MinimizedOption = QStringLiteral("--minimized");

// The entry's text for `program` (the program file's absolute path).
QByteArray EntryText(const QString& program);

// Whether the desktop starts the program with the session: the entry exists and the
// operator did not switch it off in the desktop's own settings (Hidden=true).
bool IsEnabled();

// Writes the entry for `program`, or removes it. False with the reason in German when that
// failed.
bool SetEnabled(bool enabled, const QString& program, QString* error = nullptr);

}  // namespace Autostart
