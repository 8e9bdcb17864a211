#pragma once

#include "core/TSettingsData.h"
#include "settings/TPasswordProtection.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TIniFile;
class TServerState;

// The settings file DataDir + "Larkwire.ini".
class TSettingsFile {
public:
    // `dataDir` ends with "/".
    explicit TSettingsFile(QString dataDir, TPasswordProtection protection = TPasswordProtection());

    QString Path() const;

    // Reads every key in the program's order; absent, empty or malformed values give the
    // defaults, as does a missing or unreadable file (CurrentDir then is the data folder).
    // `afterGeneral` runs right after the section General, so that the start line can go to
    // the event log with the LogAktiv just read. `notes` receives, in German, why a stored
    // password reads as empty and which port outside 1 to 65535 gave way to its default.
    TSettingsData Read(const std::function<void(const TSettingsData&)>& afterGeneral = {},
                       QStringList* notes = nullptr) const;
    // The same for a running program that reads the file again: only a file read whole is
    // taken. Nothing, with the German reason in `reason`, when the file is missing, cannot be
    // read, is empty, ends in the middle of a line (still being written) or holds lines that
    // are not an INI file's; the running settings are then to stay as they are.
    std::optional<TSettingsData> ReadComplete(QStringList* notes = nullptr,
                                              QString* reason = nullptr) const;

    // Writes every key in the program's order (booleans 1/0, the password protected),
    // atomically and readable by the user only, creating the data folder when missing.
    // Keys and sections the program does not know, found in the existing file, are kept
    // behind the program's own. When the password cannot be protected, everything else is
    // still written, the file keeps its earlier Password value, and the result is false.
    // An empty password keeps an earlier stored one that this key cannot decrypt (another
    // account's, or the key file is out of reach), so nothing readable is thrown away; a
    // password found in the clear is never written back. An existing file that could not be
    // read whole (not UTF-8, not lines of an INI file) is first copied to
    // "Larkwire.ini.unlesbar" (or ".unlesbar.2", ... when taken), which `notes` reports; when
    // that copy fails nothing is written.
    bool Write(const TSettingsData& settings, QString* error = nullptr,
               QStringList* notes = nullptr) const;

private:
    TSettingsData FromIni(const TIniFile& ini,
                          const std::function<void(const TSettingsData&)>& afterGeneral,
                          QStringList* notes) const;

    QString m_dataDir;
    TPasswordProtection m_protection;
};

// Mail addresses separated by "," (the settings file) or by line breaks (a dialog's field):
// blanks around each are dropped and so are empty entries.
QStringList SplitAddressList(const QString& text);

// Start of the program: reads the settings into `state.Settings` and writes the start line
// "Programm wurde gestartet, Log-Einträge aktiv! " as soon as LogAktiv is known.
void ReadSettings(TServerState& state);
// End of the program: writes `state.Settings`; false (with the reason) when that failed.
bool WriteSettings(const TServerState& state, QString* error = nullptr);
