#pragma once

#include <QString>
#include <QStringList>

// The commands for the operator access, run against the program on the data folder.
enum class TOperatorVerb { None, Pair, Clients, Revoke };

// The program's command line: [--headless] [--data-dir DIR] [--minimized] [Datei.lkf],
// [--connect HOST[:PORT]], --help, --version; or one of the operator commands
// pair [--name NAME] [--role ROLE], clients, revoke NAME. Both the window and the headless
// program read it.
struct TCommandLine {
    bool Headless = false;
    bool Help = false;
    bool Version = false;
    bool Minimized = false;
    QString DataDir;  // empty: the environment variable or the default
    QString File;     // the register file to open, may be empty
    QString Error;    // a German message when the line could not be read
    QString Connect;  // --connect: the operator port of a running program to attach to
    TOperatorVerb Verb = TOperatorVerb::None;
    QString ClientName;  // pair --name, revoke NAME
    QString Role;        // pair --role; empty: bedienen

    // `arguments` without the program name.
    static TCommandLine Parse(const QStringList& arguments);
};

// Whether `argument`, as the first one that is no option, names an operator command.
bool IsOperatorVerb(const QString& argument);

// The texts for --help and --version.
QString CommandLineHelp(const QString& programName);
QString VersionText();

// What every program start does with the line first: a faulty line is said on standard error
// (exit code 2), --help and --version are printed (exit code 0); --data-dir becomes the data
// folder of this run. Returns the exit code when the program is to end now, -1 to go on.
int ApplyCommandLine(const TCommandLine& commandLine, const QString& programName);
