// larkwire-register: the register file outside the program.
//   larkwire-register dump FILE        prints the register as JSON
//   larkwire-register rewrite IN OUT   loads IN and saves what could be read to OUT
//   larkwire-register stats FILE       prints per module report count, first and last report,
//                                      last voltage and Wi-Fi quality and the battery forecast
// Exit status: 0 read whole, 1 read error (dump prints what was read completely), 2 other
// format version (nothing read), 3 the output could not be written, 64 wrong arguments.

#include "app/register/RegisterJson.h"
#include "app/register/TConsoleDialogs.h"
#include "core/TServerState.h"
#include "persistence/RegisterFile.h"
#include "persistence/RegisterLoadSave.h"
#include "service/TRegisterCommands.h"

#include <QFile>

#include <cstdio>
#include <string>

namespace {

enum ExitCode {
    ExitComplete = 0,
    ExitReadError = 1,
    ExitVersionMismatch = 2,
    ExitWriteFailed = 3,
    ExitUsage = 64,
};

int Usage() {
    PrintError(QStringLiteral(
        "Aufruf: larkwire-register dump DATEI | larkwire-register rewrite EINGABE AUSGABE | "
        "larkwire-register stats DATEI"));
    return ExitUsage;
}

bool Print(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int ExitCodeFor(TRegisterReadStatus status) {
    switch (status) {
        case TRegisterReadStatus::Complete:
            return ExitComplete;
        case TRegisterReadStatus::VersionMismatch:
            return ExitVersionMismatch;
        case TRegisterReadStatus::OpenFailed:
        case TRegisterReadStatus::ReadError:
            break;
    }
    return ExitReadError;
}

// Prints {"version": 1, "devices": [...]} with one object per device, made by `toJson`.
template <typename ToJson>
int PrintDevices(const QString& path, ToJson toJson) {
    const TRegisterReadResult result = ReadRegisterFile(path);
    if (result.Status == TRegisterReadStatus::OpenFailed) {
        PrintError(QStringLiteral("%1: %2").arg(path, result.ErrorText));
        return ExitReadError;
    }
    if (result.Status == TRegisterReadStatus::VersionMismatch) {
        PrintError(result.ErrorText);
        return ExitVersionMismatch;
    }
    // One device at a time, so that a large register never exists twice as JSON.
    bool written =
        Print("{\"version\": " + std::to_string(RegisterFileVersion) + ", \"devices\": [");
    const char* separator = "\n";
    for (const auto& device : result.Devices) {
        written = written && Print(separator) &&
                  Print(toJson(*device).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace));
        separator = ",\n";
    }
    written = written && Print("\n]}\n") && std::fflush(stdout) == 0;
    if (!written) {
        PrintError(QStringLiteral("Die Ausgabe konnte nicht geschrieben werden."));
        return ExitWriteFailed;
    }
    if (!result.IsComplete())
        PrintError(result.ErrorText);
    return ExitCodeFor(result.Status);
}

int Dump(const QString& path) {
    return PrintDevices(path, [](const TDeviceData& device) { return DeviceToJson(device); });
}

int Stats(const QString& path) {
    return PrintDevices(path, [](const TDeviceData& device) { return DeviceStatsToJson(device); });
}

int Rewrite(const QString& input, const QString& output) {
    TServerState state{QString(), QString()};
    TConsoleDialogs dialogs;
    TRegisterCommands commands(state);
    const TRegisterReadStatus status = LoadRegister(state, dialogs, commands, input);
    // Nothing was read: there is nothing to keep, and OUT stays as it was.
    if (status == TRegisterReadStatus::OpenFailed || status == TRegisterReadStatus::VersionMismatch)
        return ExitCodeFor(status);
    if (!SaveRegister(state, dialogs, output, false))
        return ExitWriteFailed;
    return ExitCodeFor(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "dump")
        return Dump(QFile::decodeName(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "stats")
        return Stats(QFile::decodeName(argv[2]));
    if (argc == 4 && std::string(argv[1]) == "rewrite")
        return Rewrite(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));
    return Usage();
}
