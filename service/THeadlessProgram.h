#pragma once

struct TCommandLine;

// The program without a window: the engine in a QCoreApplication, the event log's lines also
// on standard error, SIGHUP reading the settings and recipient lists again, SIGTERM/SIGINT
// ending in order (the register written back to the file it was started with, then the
// backup and the log). Tells the service manager when the web service listens and feeds
// its watchdog from the event loop. Returns the exit code: 0 after an orderly end, 1 when
// the start failed, 3 when another program holds the data folder.
int RunHeadless(int& argc, char** argv, const TCommandLine& commandLine);
