/*
 * Runs the larkwire-register program as a separate process and checks what a user or script would
 * see: exit code, standard output, standard error and, for rewrite, the file it writes. Before
 * each test the fixture saves a register of three sample modules in a fresh temporary directory
 * and keeps its bytes, which serve as input, as expected output and as raw material for altered
 * files. The output of dump and stats is parsed as JSON, while rewritten files are compared byte
 * for byte or read back. Content that needs exact raw bytes is put together with TFileBytes.
 */
#include "core/DateTimeValue.h"
#include "persistence/RegisterFile.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace {

// An exitCode of -1 means the program never finished, so it matches none of the codes the tests
// expect. Standard output stays raw bytes because the tests check that it is valid UTF-8 by
// parsing it.
struct TToolRun {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

TToolRun RunTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-register"), arguments);
    TToolRun run;
    // A program that cannot be started ends up here as well, since waitForFinished then returns
    // false. The second wait lets the killed process end before QProcess is destroyed.
    if (!process.waitForFinished(10000)) {  // only catches a hang
        ADD_FAILURE() << "larkwire-register did not finish";
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash the exit code means nothing, so a normal exit is checked on its own.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// JSON strings compare as UTF-8 std::string, and failure messages are streamed in the same form.
std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

class RegisterTool : public ::testing::Test {
protected:
    // Runs anew for each test, so a test may change its files and its copy of the bytes without
    // affecting another.
    void SetUp() override {
        FillSampleRegister(sample, 3);
        ASSERT_TRUE(WriteRegisterFile(Path(QStringLiteral("sample.lkf")), sample));
        whole = ReadFileBytes(Path(QStringLiteral("sample.lkf")));
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Returns the full path so that a file can be created right inside an argument list.
    QString FileWith(const QString& name, const QByteArray& bytes) const {
        WriteFileBytes(Path(name), bytes);
        return Path(name);
    }

    QTemporaryDir dir;
    TDatenBank sample;
    QByteArray whole;
};

TEST_F(RegisterTool, DumpPrintsEveryStoredFieldUnderItsName) {
    const TToolRun run = RunTool({QStringLiteral("dump"), Path(QStringLiteral("sample.lkf"))});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.isEmpty()) << Utf8(run.err);
    const nlohmann::json json = nlohmann::json::parse(run.out.toStdString());
    // Exactly two members, version and devices: an additional one at the top level fails here.
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json.at("version"), 1);
    ASSERT_EQ(json.at("devices").size(), 3u);

    // Module 2 is the one sample with more than one report, so the order of the reports is checked
    // too.
    const nlohmann::json& device = json["devices"][2];
    const TDeviceData& expected = sample[2];
    std::vector<std::string> keys;
    for (auto it = device.begin(); it != device.end(); ++it)
        keys.push_back(it.key());
    std::vector<std::string> expectedKeys = {
        "DeviceID",        "DeviceIP",     "DeviceName",   "Description",   "Location",
        "EmailAdress",     "EmailBetreff", "EmailText",    "HSVersion",     "WIFIText",
        "VDDText",         "PingDeviceIP", "EMailAktiv",   "ReceivedCount", "HardwareVersion",
        "FirmwareVersion", "VDDRangeLow",  "VDDRangeHigh", "VDDMin",        "VDDWarn",
        "VDDMax",          "FixEmailText", "PushAktiv",    "RecipientType", "GetDataCount",
        "GetData"};
    // Both lists are sorted because the expected one is not written in alphabetical order.
    // Comparing whole lists catches a surplus key as well as a missing one.
    std::sort(keys.begin(), keys.end());
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(keys, expectedKeys);

    EXPECT_EQ(device["DeviceID"], Utf8(expected.DeviceID));
    EXPECT_EQ(device["DeviceIP"], Utf8(expected.DeviceIP));
    EXPECT_EQ(device["DeviceName"], Utf8(expected.DeviceName));
    EXPECT_EQ(device["Description"], Utf8(expected.Description));
    EXPECT_EQ(device["Location"], Utf8(expected.Location));
    // An initializer list of two strings becomes a JSON array, so the recipients must be printed
    // as a list and not as one joined text.
    EXPECT_EQ(device["EmailAdress"],
              nlohmann::json({Utf8(expected.EmailAdress[0]), Utf8(expected.EmailAdress[1])}));
    EXPECT_EQ(device["EmailBetreff"], Utf8(expected.EmailBetreff));
    EXPECT_EQ(device["EmailText"], Utf8(expected.EmailText));
    EXPECT_EQ(device["HSVersion"], Utf8(expected.HSVersion));
    EXPECT_EQ(device["WIFIText"], Utf8(expected.WIFIText));
    EXPECT_EQ(device["VDDText"], Utf8(expected.VDDText));
    EXPECT_EQ(device["PingDeviceIP"], nlohmann::json(expected.PingDeviceIP));
    EXPECT_EQ(device["EMailAktiv"], nlohmann::json(expected.EMailAktiv));
    EXPECT_EQ(device["FixEmailText"], nlohmann::json(expected.FixEmailText));
    EXPECT_EQ(device["PushAktiv"], nlohmann::json(expected.PushAktiv));
    EXPECT_EQ(device["ReceivedCount"], expected.ReceivedCount);
    EXPECT_EQ(device["HardwareVersion"], expected.HardwareVersion);
    EXPECT_EQ(device["FirmwareVersion"], expected.FirmwareVersion);
    EXPECT_EQ(device["VDDRangeLow"], expected.VDDRangeLow);
    EXPECT_EQ(device["VDDRangeHigh"], expected.VDDRangeHigh);
    EXPECT_EQ(device["VDDMin"], expected.VDDMin);
    EXPECT_EQ(device["VDDWarn"], expected.VDDWarn);
    EXPECT_EQ(device["VDDMax"], expected.VDDMax);
    EXPECT_EQ(device["RecipientType"], expected.RecipientType);
    EXPECT_EQ(device["GetDataCount"], 2);
    ASSERT_EQ(device["GetData"].size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const nlohmann::json& report = device["GetData"][r];
        const TGetData& e = expected.GetData[r];
        // Together with the eleven lookups below, this rules out any further key in a report.
        EXPECT_EQ(report.size(), 11u);
        EXPECT_EQ(report["ReqIP"], Utf8(e.ReqIP.Text()));
        EXPECT_EQ(report["URL"], Utf8(e.URL.Text()));
        EXPECT_EQ(report["ReqCommand"], "GET");
        EXPECT_EQ(report["StatusText"], Utf8(e.StatusText.Text()));
        EXPECT_EQ(report["VDD"], e.VDD);
        EXPECT_EQ(report["Message"], Utf8(e.Message.Text()));
        EXPECT_EQ(report["Received"], e.Received);
        EXPECT_EQ(report["Status"], e.Status);
        EXPECT_EQ(report["WIFIQuality"], e.WIFIQuality);
        // JSON true does not equal the number 1, so these two must be printed as booleans although
        // the file holds them as int32.
        EXPECT_EQ(report["Aktiv"], nlohmann::json(e.IsAktiv()));
        EXPECT_EQ(report["Hidden"], nlohmann::json(e.IsHidden()));
    }
    // The newest report of this sample is open and visible, the older one done.
    EXPECT_EQ(device["GetData"][0]["Aktiv"], true);
    EXPECT_EQ(device["GetData"][1]["Aktiv"], false);
}

TEST_F(RegisterTool, DumpReplacesBytesThatAreNotUtf8) {
    TReportValues report;
    // FF and FE occur nowhere in UTF-8, and C3 opens a two-byte sequence that the end of the text
    // cuts off.
    report.Message = "Fehler \xFF\xFE am Ende \xC3";
    report.StatusText = " Info";
    TFileBytes file;
    // Version 1 and one module, whose id holds F0, the lead byte of a four-byte sequence, followed
    // by 28, which cannot continue it.
    file.U16(1).I32(1).Str("ID-\xF0\x28\x8C\x28");
    // Ten empty texts: a zero count with no bytes behind it. With the id they make up the eleven
    // texts at the start of a module.
    for (int s = 0; s < 10; ++s)
        file.I32(0);
    file.I32(0).I32(0).I32(0).I32(-1).I32(-1).F64(0).F64(0).F64(0).F64(0).F64(0);
    // The last int32 is the report count, so exactly one 272-byte image has to follow.
    file.I32(0).I32(0).I32(0).I32(0).I32(1).Raw(ReportImage(report));

    const TToolRun run =
        RunTool({QStringLiteral("dump"), FileWith(QStringLiteral("bytes.lkf"), file.Bytes)});
    EXPECT_EQ(run.exitCode, 0) << Utf8(run.err);
    const nlohmann::json json = nlohmann::json::parse(run.out.toStdString());  // valid UTF-8
    // U+FFFD, the Unicode replacement character, in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string message = json["devices"][0]["GetData"][0]["Message"];
    // Finding the text at position 0 means the message starts with it: the readable part before
    // the bad bytes must survive.
    EXPECT_EQ(message.rfind("Fehler ", 0), 0u);
    EXPECT_NE(message.find(replacement), std::string::npos);
    const std::string id = json["devices"][0]["DeviceID"];
    EXPECT_EQ(id.rfind("ID-", 0), 0u);
    EXPECT_NE(id.find(replacement), std::string::npos);
}

TEST_F(RegisterTool, RewriteKeepsAZeroFilledFileByteForByteAndCleansOtherFiller) {
    const QString out = Path(QStringLiteral("out.lkf"));
    TToolRun run = RunTool({QStringLiteral("rewrite"), Path(QStringLiteral("sample.lkf")), out});
    EXPECT_EQ(run.exitCode, 0) << Utf8(run.err);
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_EQ(ReadFileBytes(out), whole);

    // Garbage in the filler, the reserved tail and behind a short string of the last report.
    QByteArray dirty = whole;
    // The file ends with the second report of module 2, so its last 272 bytes are that report's
    // image.
    const qint64 lastReport = dirty.size() - 272;
    for (qint64 offset :
         {124, 126, 237, 239, 264, 271, 30 /* behind ReqIP */, 235 /* behind Message */})
        dirty[lastReport + offset] = '\x5A';
    run = RunTool({QStringLiteral("rewrite"), FileWith(QStringLiteral("dirty.lkf"), dirty), out});
    EXPECT_EQ(run.exitCode, 0) << Utf8(run.err);
    EXPECT_EQ(ReadFileBytes(out), whole);
}

TEST_F(RegisterTool, RewriteKeepsTextThatIsNotUtf8ByteForByte) {
    // The sample register with Latin-1 in a name and a recipient list ended by LF only.
    TFileBytes file;
    // The module count written here is a placeholder that is overwritten below, once the sample
    // modules are attached.
    file.U16(1).I32(2);
    file.Str("A\xE4").Str("").Str("Ger\xE4t im Flur").Str("").Str("B\xFCro");
    file.Str("x@example.org\ny@example.org\n");
    // The remaining five texts, from EmailBetreff to VDDText, each with a Latin-1 byte that is
    // invalid as UTF-8.
    for (int s = 0; s < 5; ++s)
        file.Str("\xA7 5");
    file.I32(0).I32(0).I32(0).I32(-1).I32(-1).F64(0).F64(0).F64(0).F64(0).F64(0);
    file.I32(0).I32(0).I32(0).I32(0).I32(0);
    // The first 6 bytes of the sample are its version (2) and module count (4), which this file
    // already has. The new module has no reports, so the next module may follow directly.
    QByteArray bytes = file.Bytes + whole.mid(6);  // then the devices of the sample
    // Offset 2 is the low byte of the little-endian count: 1 + 3 = 4 modules. The three higher
    // bytes are already zero.
    bytes[2] = static_cast<char>(1 + sample.Count());
    const QString in = FileWith(QStringLiteral("latin1.lkf"), bytes);
    const QString out = Path(QStringLiteral("out.lkf"));

    const TToolRun run = RunTool({QStringLiteral("rewrite"), in, out});
    EXPECT_EQ(run.exitCode, 0) << Utf8(run.err);
    EXPECT_TRUE(run.err.isEmpty()) << Utf8(run.err);
    EXPECT_EQ(ReadFileBytes(out), bytes);
}

TEST_F(RegisterTool, StatsTellsPerModuleCountTimesLastValuesAndForecast) {
    // A board module falling 0.01 V a day from 3.30 V over twenty days (empty after thirty),
    // one without reports, one whose last voltage was unreadable.
    TDatenBank datenBank;
    const QDateTime start(QDate(2024, 3, 1), QTime(6, 30, 0));
    auto falling = std::make_unique<TDeviceData>();
    falling->DeviceID = QStringLiteral("fällt");
    falling->DeviceName = QStringLiteral("Tor");
    falling->HardwareVersion = 1;
    falling->ApplyVoltageProfile();
    // Inserted from oldest to newest. The last one, day 19, is dated 20 March with 3.30 - 0.19 =
    // 3.11 V and a WIFI quality of 60 + 19 = 79. The same line reaches 3.00 V on day 30, which is
    // 31 March, the forecast expected below.
    for (int day = 0; day < 20; ++day) {
        TGetData report;
        report.Received = DateTimeToDays(start.addDays(day));
        report.VDD = 3.30 - 0.01 * day;
        report.WIFIQuality = 60 + day;
        falling->InsertReport(report);
    }
    datenBank.Append(std::move(falling));
    auto empty = std::make_unique<TDeviceData>();
    empty->DeviceID = QStringLiteral("leer");
    datenBank.Append(std::move(empty));
    auto unreadable = std::make_unique<TDeviceData>();
    unreadable->DeviceID = QStringLiteral("kaputt");
    TGetData report;
    report.Received = DateTimeToDays(start);
    // The marker -1 must come out as null and give no forecast, while the WIFI quality of the same
    // report is still shown.
    report.VDD = -1;
    report.WIFIQuality = 12;
    unreadable->InsertReport(report);
    datenBank.Append(std::move(unreadable));
    ASSERT_TRUE(WriteRegisterFile(Path(QStringLiteral("stats.lkf")), datenBank));

    const TToolRun run = RunTool({QStringLiteral("stats"), Path(QStringLiteral("stats.lkf"))});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.isEmpty()) << Utf8(run.err);
    const nlohmann::json json = nlohmann::json::parse(run.out.toStdString());
    EXPECT_EQ(json.at("version"), 1);
    // Values that do not exist are expected as null, not left out: comparing whole objects fails
    // on a missing key. LastVDD is absent from the first entry because it is checked separately.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"DeviceID": "fällt", "DeviceName": "Tor", "ReportCount": 20,
         "FirstReport": "2024-03-01T06:30:00", "LastReport": "2024-03-20T06:30:00",
         "LastWIFIQuality": 79, "BatteryForecast": "2024-03-31"},
        {"DeviceID": "leer", "DeviceName": "", "ReportCount": 0, "FirstReport": null,
         "LastReport": null, "LastVDD": null, "LastWIFIQuality": null, "BatteryForecast": null},
        {"DeviceID": "kaputt", "DeviceName": "", "ReportCount": 1,
         "FirstReport": "2024-03-01T06:30:00", "LastReport": "2024-03-01T06:30:00",
         "LastVDD": null, "LastWIFIQuality": 12, "BatteryForecast": null}])");
    ASSERT_EQ(json.at("devices").size(), 3u);
    nlohmann::json first = json["devices"][0];
    // 3.30 - 0.01 * 19 is not exactly 3.11 in binary, hence the tolerance. Erasing the value from
    // this copy lets all the other members be compared exactly.
    EXPECT_NEAR(first.at("LastVDD").get<double>(), 3.11, 1e-9);
    first.erase("LastVDD");
    EXPECT_EQ(first, expected[0]);
    EXPECT_EQ(json["devices"][1], expected[1]);
    EXPECT_EQ(json["devices"][2], expected[2]);
}

TEST_F(RegisterTool, BrokenFilesGiveTheirExitCodesAndMessages) {
    // The version is a little-endian uint16 at the start of the file, so changing its low byte
    // from 1 to 2 makes it version 2.
    QByteArray otherVersion = whole;
    otherVersion[0] = 2;
    // Cut inside the reports of the third device: its report count no longer fits.
    const QString cut = FileWith(QStringLiteral("cut.lkf"), whole.left(whole.size() - 100));
    const QString version = FileWith(QStringLiteral("version.lkf"), otherVersion);
    const QString missing = Path(QStringLiteral("missing.lkf"));
    // A regular file where the last rewrite case needs a directory, so that plain/out.lkf cannot
    // be created.
    FileWith(QStringLiteral("plain"), "plain file");
    const QString out = Path(QStringLiteral("out.lkf"));
    const QString versionText = QStringLiteral(
        "Die Dateistruktur die geöffnet werden soll hat die Version 2, die aktuelle Version "
        "benötigt die Version 1 und kann deshalb nicht geladen werden!");
    const QString cutText =
        QStringLiteral(
            "Fehler beim Lesen der Datei \"%1\": Gerät 3 von 3 konnte nicht vollständig gelesen "
            "werden (ungültige Anzahl Meldungen 2).")
            .arg(cut);
    // errorPart only has to occur somewhere in standard error, so a case can give the whole
    // message or just its stable beginning.
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString errorPart;
        int printedDevices;  // -1: nothing on standard output
        int writtenDevices;  // -1: OUT is not created
    };
    // The expected codes are 1 for a file that is missing or cut off, 2 for another version, 3 for
    // output that cannot be written and 64 for wrong usage. A cut file still yields the two
    // modules before the damage: dump and stats print them, and rewrite saves them, despite code
    // 1.
    const Case cases[] = {
        {"dump, cut off", {QStringLiteral("dump"), cut}, 1, cutText, 2, -1},
        {"dump, other version", {QStringLiteral("dump"), version}, 2, versionText, -1, -1},
        {"stats, cut off", {QStringLiteral("stats"), cut}, 1, cutText, 2, -1},
        {"stats, other version", {QStringLiteral("stats"), version}, 2, versionText, -1, -1},
        {"dump, missing",
         {QStringLiteral("dump"), missing},
         1,
         missing + QStringLiteral(": No such file or directory"),
         -1,
         -1},
        {"rewrite, cut off", {QStringLiteral("rewrite"), cut, out}, 1, cutText, -1, 2},
        {"rewrite, other version",
         {QStringLiteral("rewrite"), version, out},
         2,
         versionText,
         -1,
         -1},
        {"rewrite, missing",
         {QStringLiteral("rewrite"), missing, out},
         1,
         QStringLiteral("No such file or directory"),
         -1,
         -1},
        {"rewrite, output below a plain file",
         {QStringLiteral("rewrite"), Path(QStringLiteral("sample.lkf")),
          Path(QStringLiteral("plain/out.lkf"))},
         3,
         QStringLiteral("Fehler beim speichern der Daten "),
         -1,
         -1},
        {"no command", {}, 64, QStringLiteral("Aufruf: larkwire-register dump"), -1, -1},
        {"unknown command", {QStringLiteral("show"), cut}, 64, QStringLiteral("Aufruf: "), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cut-off rewrite leaves a file behind, which would make later cases that expect none
        // fail.
        QFile::remove(out);
        const TToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.errorPart)) << Utf8(run.err);
        if (c.printedDevices < 0) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        } else {
            const nlohmann::json json = nlohmann::json::parse(run.out.toStdString());
            EXPECT_EQ(json.at("devices").size(), static_cast<size_t>(c.printedDevices));
        }
        if (c.writtenDevices < 0) {
            EXPECT_FALSE(QFileInfo::exists(out));
        } else {
            // The input was damaged, but the rewritten file must be complete in itself, with a
            // module count that matches the two modules saved.
            const TRegisterReadResult written = ReadRegisterFile(out);
            EXPECT_TRUE(written.IsComplete());
            // Fatal, because the loop dereferences the modules by index.
            ASSERT_EQ(written.Devices.size(), static_cast<size_t>(c.writtenDevices));
            for (int i = 0; i < c.writtenDevices; ++i)
                ExpectSameStoredDevice(*written.Devices[static_cast<size_t>(i)], sample[i]);
        }
    }
}

}  // namespace
