/*
 * Turns the argument list into a TCommandLine and carries out the parts that need no running
 * server. Parse only collects values and stops at the first error, without printing anything.
 * ApplyCommandLine then reports that error, prints the requested text or hands the data folder on
 * through the environment.
 */
#include "service/TCommandLine.h"

#include "core/ProgramVersion.h"

#include <QDir>

#include <cstdio>

TCommandLine TCommandLine::Parse(const QStringList& arguments) {
    TCommandLine line;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" counts as a file name, and so does everything after "--": with "-- -x.lkf",
        // File becomes "-x.lkf".
        if (optionsEnded || !argument.startsWith(u'-') || argument == u'-') {
            if (!line.File.isEmpty()) {
                line.Error = QStringLiteral("Es kann nur eine Registerdatei angegeben werden.");
                return line;
            }
            line.File = argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--headless")) {
            line.Headless = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.Help = true;
        } else if (argument == QLatin1String("--version")) {
            line.Version = true;
        } else if (argument == QLatin1String("--minimized")) {
            line.Minimized = true;
        } else if (argument == QLatin1String("--data-dir") ||
                   argument.startsWith(QLatin1String("--data-dir="))) {
            // Only the first equals sign separates, so "--data-dir=/a=b" gives "/a=b". The bare
            // option has none and yields -1.
            const qsizetype equals = argument.indexOf(u'=');
            if (equals >= 0) {
                line.DataDir = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // Stepping i past the value keeps the loop from reading the folder as the register
                // file.
                line.DataDir = arguments[++i];
            }
            // Catches "--data-dir=", which would otherwise pass for an option that was not given.
            if (line.DataDir.isEmpty()) {
                line.Error = QStringLiteral("--data-dir braucht einen Ordner.");
                return line;
            }
        } else {
            line.Error = QStringLiteral("Unbekannte Option: %1").arg(argument);
            return line;
        }
    }
    return line;
}

// The exit codes listed here are returned by ApplyCommandLine (2) and RunHeadless (0, 1 and 3);
// change them together.
QString CommandLineHelp(const QString& programName) {
    return QStringLiteral(
               "Aufruf: %1 [Optionen] [Datei.lkf]\n"
               "\n"
               "Nimmt die Meldungen der Larkwire Messenger Module entgegen und leitet sie per "
               "E-Mail und Push weiter.\n"
               "\n"
               "Optionen:\n"
               "  --headless        ohne Fenster laufen (Dienst): Webdienst, Register, Backups,\n"
               "                    E-Mail, Push und Überwachung; SIGHUP liest die Einstellungen\n"
               "                    und Empfängerlisten neu, SIGTERM und SIGINT beenden geordnet\n"
               "  --data-dir DIR    Datenordner (sonst $LARKWIRE_DATA_DIR oder\n"
               "                    ~/.local/share/Larkwire Server)\n"
               "  --minimized       das Fenster startet minimiert im Infobereich\n"
               "  --help            diese Hilfe\n"
               "  --version         die Programmversion\n"
               "\n"
               "Rückgabewerte: 0 geordnetes Ende, 1 Fehler beim Start, 2 falscher Aufruf,\n"
               "3 ein anderes Programm arbeitet schon mit diesem Datenordner.\n")
        .arg(programName);
}

QString VersionText() {
    return QStringLiteral("Larkwire Server %1\n").arg(GetFileVersion());
}

namespace {

void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

}  // namespace

// The order decides when options are mixed: an error wins over --help, and --help over --version.
int ApplyCommandLine(const TCommandLine& commandLine, const QString& programName) {
    if (!commandLine.Error.isEmpty()) {
        // Passing both texts in one arg call keeps a "%1" typed by the user, and quoted in the
        // error, from being replaced as well.
        Print(stderr, QStringLiteral("%1: %2\n„%1 --help“ zeigt den Aufruf.\n")
                          .arg(programName, commandLine.Error));
        return 2;
    }
    if (commandLine.Help) {
        Print(stdout, CommandLineHelp(programName));
        return 0;
    }
    if (commandLine.Version) {
        Print(stdout, VersionText());
        return 0;
    }
    // Has to run before the data folder is determined, and replaces a value already in the
    // environment. A relative folder is fixed against the current directory: "data" given in /srv
    // becomes "/srv/data".
    if (!commandLine.DataDir.isEmpty())
        qputenv("LARKWIRE_DATA_DIR", QDir(commandLine.DataDir).absolutePath().toLocal8Bit());
    return -1;
}
