/*
 * Turns the argument list into a TCommandLine and handles what can be settled before the program
 * proper starts. Parse walks the arguments once and returns at the first one it cannot read;
 * combinations are checked after the walk, since options may stand before or after the verb. Parse
 * prints nothing and leaves the fault in Error. ApplyCommandLine then prints the fault, the help
 * or the version and gives an exit code, or hands the data folder on through the environment and
 * lets the start continue.
 */
#include "service/TCommandLine.h"

#include "core/ProgramVersion.h"

#include <QDir>

#include <cstdio>

bool IsOperatorVerb(const QString& argument) {
    return argument == QLatin1String("pair") || argument == QLatin1String("clients") ||
           argument == QLatin1String("revoke");
}

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE"; false when it has none.
bool OptionValue(const QStringList& arguments, int& i, const QString& name, QString& value) {
    const QString& argument = arguments[i];
    if (argument.startsWith(name + u'=')) {
        // Skips the name and the equals sign: "--name=Anna" with the 6 characters of "--name"
        // gives mid(7), "Anna". "--name=" gives an empty value and so counts as having none.
        value = argument.mid(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
        // Moves the caller's loop index as well, so that the value is not read a second time as an
        // argument of its own. It is taken as it stands, whatever character it begins with.
        value = arguments[++i];
    } else {
        value.clear();
    }
    return !value.isEmpty();
}

// The joined form must have the equals sign right after the name, so "--names" does not match
// "--name" and is reported as an unknown option.
bool IsOption(const QString& argument, const QString& name) {
    return argument == name || argument.startsWith(name + u'=');
}

}  // namespace

TCommandLine TCommandLine::Parse(const QStringList& arguments) {
    TCommandLine line;
    bool optionsEnded = false;
    bool positionalSeen = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" and everything after "--" count as positional, so a file whose name begins
        // with a dash can be given as "-- -x.lkf".
        if (optionsEnded || !argument.startsWith(u'-') || argument == u'-') {
            // A verb is recognised only as the first positional and only before "--". In "revoke
            // pair" the second word is therefore the client's name, and "-- pair" names a register
            // file.
            if (!positionalSeen && !optionsEnded && IsOperatorVerb(argument)) {
                positionalSeen = true;
                line.Verb = argument == QLatin1String("pair")      ? TOperatorVerb::Pair
                            : argument == QLatin1String("clients") ? TOperatorVerb::Clients
                                                                   : TOperatorVerb::Revoke;
                continue;
            }
            positionalSeen = true;
            // The name after revoke shares ClientName with --name. When --name has filled it
            // already, a further positional falls through to the error for too many arguments.
            if (line.Verb == TOperatorVerb::Revoke && line.ClientName.isEmpty()) {
                line.ClientName = argument;
                continue;
            }
            if (line.Verb != TOperatorVerb::None) {
                line.Error = QStringLiteral("Zu viele Angaben: %1").arg(argument);
                return line;
            }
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
        } else if (IsOption(argument, QStringLiteral("--connect"))) {
            if (!OptionValue(arguments, i, QStringLiteral("--connect"), line.Connect)) {
                line.Error = QStringLiteral("--connect braucht eine Adresse (RECHNER[:PORT]).");
                return line;
            }
        } else if (IsOption(argument, QStringLiteral("--name"))) {
            if (!OptionValue(arguments, i, QStringLiteral("--name"), line.ClientName)) {
                line.Error = QStringLiteral("--name braucht einen Namen.");
                return line;
            }
        } else if (IsOption(argument, QStringLiteral("--role"))) {
            if (!OptionValue(arguments, i, QStringLiteral("--role"), line.Role)) {
                line.Error = QStringLiteral(
                    "--role braucht eine Rolle: ansehen, bedienen oder "
                    "verwalten.");
                return line;
            }
        } else if (argument == QLatin1String("--data-dir") ||
                   argument.startsWith(QLatin1String("--data-dir="))) {
            // Only the first equals sign separates, so "--data-dir=/srv/a=b" gives the folder
            // "/srv/a=b".
            const qsizetype equals = argument.indexOf(u'=');
            if (equals >= 0) {
                line.DataDir = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                line.DataDir = arguments[++i];
            }
            if (line.DataDir.isEmpty()) {
                line.Error = QStringLiteral("--data-dir braucht einen Ordner.");
                return line;
            }
        } else {
            line.Error = QStringLiteral("Unbekannte Option: %1").arg(argument);
            return line;
        }
    }
    // The checks form one chain, so only the first fault found is reported. ClientName is accepted
    // with revoke because its positional name is stored there, while a role is accepted with pair
    // alone: "--name A pair" passes, "clients --name A" and "revoke A --role ansehen" end here.
    if ((!line.Role.isEmpty() ||
         (!line.ClientName.isEmpty() && line.Verb != TOperatorVerb::Revoke)) &&
        line.Verb != TOperatorVerb::Pair)
        line.Error = QStringLiteral("--name und --role gehören zu \"pair\".");
    else if (line.Verb == TOperatorVerb::Revoke && line.ClientName.isEmpty())
        line.Error = QStringLiteral("\"revoke\" braucht den Namen des Clients.");
    else if (!line.Role.isEmpty() && line.Role != QLatin1String("ansehen") &&
             line.Role != QLatin1String("bedienen") && line.Role != QLatin1String("verwalten"))
        line.Error = QStringLiteral("Unbekannte Rolle \"%1\": ansehen, bedienen oder verwalten.")
                         .arg(line.Role);
    else if (line.Verb != TOperatorVerb::None &&
             (line.Headless || !line.File.isEmpty() || !line.Connect.isEmpty() || line.Minimized))
        line.Error = QStringLiteral(
            "pair, clients und revoke stehen ohne --headless, --connect, "
            "--minimized und Registerdatei.");
    return line;
}

// A single arg call fills all four usage lines, since it replaces every occurrence of %1. A
// percent sign followed by a digit elsewhere in this text would be taken for a place marker too.
QString CommandLineHelp(const QString& programName) {
    return QStringLiteral(
               "Aufruf: %1 [Optionen] [Datei.lkf]\n"
               "        %1 [--data-dir DIR] pair [--name NAME] [--role "
               "ansehen|bedienen|verwalten]\n"
               "        %1 [--data-dir DIR] clients\n"
               "        %1 [--data-dir DIR] revoke NAME\n"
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
               "  --connect RECHNER[:PORT]\n"
               "                    das Fenster verbindet sich mit dem Bedienzugang eines\n"
               "                    laufenden Dienstes (Port 8417, wenn keiner angegeben ist)\n"
               "\n"
               "Befehle für den Bedienzugang des Programms auf dem Datenordner:\n"
               "  pair              gibt einen Kopplungscode für einen neuen Client aus\n"
               "                    (10 Minuten gültig, einmal verwendbar; Rolle bedienen,\n"
               "                    wenn --role nichts anderes sagt)\n"
               "  clients           listet die gekoppelten Clients\n"
               "  revoke NAME       sperrt den Client NAME\n"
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

// Writes UTF-8 whatever the locale is, and goes by the byte count instead of a terminating null.
void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

}  // namespace

// The order of the checks decides which one wins: a fault comes before --help, and --help before
// --version. "--help --foo" therefore prints the fault and returns 2.
int ApplyCommandLine(const TCommandLine& commandLine, const QString& programName) {
    if (!commandLine.Error.isEmpty()) {
        // Both values go into one arg call, which fills the markers in a single pass; a "%2"
        // inside the program name is not replaced by the error text.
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
    // This has to run before the data folder is first looked up, because the environment variable
    // carries the choice. The path is made absolute so that a later change of the working
    // directory does not move the folder. Without --data-dir a variable that is already set stays
    // as it is.
    if (!commandLine.DataDir.isEmpty())
        qputenv("LARKWIRE_DATA_DIR", QDir(commandLine.DataDir).absolutePath().toLocal8Bit());
    return -1;
}
