#include "core/TServerState.h"
#include "persistence/RegisterFile.h"
#include "persistence/RegisterLoadSave.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <limits>
#include <vector>

namespace {

class RegisterFile : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    TServerState state{dir.path() + QStringLiteral("/data/"), dir.path() + QStringLiteral("/")};
    TScriptedDialogs dialogs;
    TRegisterCommands commands{state};
    TRecordingView view{commands};
};

TEST_F(RegisterFile, EmptyRegisterIsTheVersionWordAndAZeroCount) {
    ASSERT_TRUE(SaveRegister(state, dialogs, Path(QStringLiteral("empty.lkf")), false));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("empty.lkf"))),
              QByteArray("\x01\x00\x00\x00\x00\x00", 6));
}

TEST_F(RegisterFile, SaveThenLoadGivesBackEveryStoredFieldInOrder) {
    TDatenBank original;
    FillSampleRegister(original, 4);
    FillSampleRegister(state.DatenBank, 4);
    state.Changed = true;
    const QString path = Path(QStringLiteral("register.lkf"));

    // The automatic backup leaves Changed alone, a plain save clears it.
    ASSERT_TRUE(SaveRegister(state, dialogs, path, true));
    EXPECT_TRUE(state.Changed);
    state.CurrentFile = path;
    ASSERT_TRUE(SaveRegister(state, dialogs, QString(), false));  // empty name: CurrentFile
    EXPECT_FALSE(state.Changed);

    state.Changed = true;
    state.CurrentFile.clear();
    EXPECT_EQ(LoadRegister(state, dialogs, commands, path), TRegisterReadStatus::Complete);
    ExpectSameStoredRegister(state.DatenBank, original);
    EXPECT_FALSE(state.Changed);
    EXPECT_EQ(state.CurrentFile, path);
    // The old register goes before the file is read; the views follow both changes.
    EXPECT_EQ(view.Calls, QStringList({QStringLiteral("resync: 0"), QStringLiteral("resync: 4")}));
    EXPECT_TRUE(dialogs.Asked.isEmpty()) << dialogs.Asked.join(u'\n').toStdString();
}

// Two devices as the tables lay them out: one with every field set and two reports, one
// with nothing (an empty device block).
struct TTableFile {
    const char* name;
    qint32 emailAktivFirst;   // field 13; field 22 carries -1
    qint32 trueFlag;          // how the other set device flags are written
    qint32 emptyStringCount;  // count written for the empty strings of the second device
    char filler;              // filler, reserved and unused short-string bytes
    QByteArray trailing;      // bytes after the last device block
};

QByteArray TableFile(const TTableFile& variant) {
    TReportValues first;
    first.ReqIP = "10.0.0.5";
    first.URL = "/";
    first.ReqCommand = "GET";
    first.StatusText = " Message";
    first.VDD = 3.21;
    first.Message = "T\xC3\xBCr offen";
    first.Received = 45366.75;
    first.Status = 2;
    first.WIFIQuality = 77;
    first.Aktiv = -1;
    first.Hidden = 0;
    TReportValues second;
    second.ReqIP = "10.0.0.5";
    second.URL = "/status";
    second.ReqCommand = "GET";
    second.StatusText = " -unknown-";
    second.VDD = -1;
    second.Message = QByteArray(100, 'm');
    second.Received = 45000.125;
    second.Status = -1;
    second.WIFIQuality = -3;
    second.Aktiv = 0;
    second.Hidden = -1;

    TFileBytes file;
    file.U16(1).I32(2);
    file.Str("MSG-01")
        .Str("192.168.0.7")
        .Str(
            "K\xC3\xBC"
            "che")
        .Str("Beschreibung")
        .Str("Flur");
    file.Str("one\r\ntwo\r\n").Str("Betreff").Str("Text\r\nmit Zeilen").Str("1.4");
    file.Str("77 %").Str("3,25 V");
    file.I32(variant.trueFlag).I32(variant.emailAktivFirst).I32(12345).I32(1).I32(4);
    file.F64(0).F64(3.3).F64(3.0).F64(3.1).F64(3.35);
    file.I32(-1).I32(0).I32(variant.trueFlag).I32(2).I32(2);
    file.Raw(ReportImage(first, variant.filler)).Raw(ReportImage(second, variant.filler));
    const qint64 secondDevice = file.Size();
    for (int s = 0; s < 11; ++s)
        file.I32(variant.emptyStringCount);
    file.I32(0).I32(0).I32(0).I32(-1).I32(-1).F64(0).F64(0).F64(0).F64(0).F64(0);
    file.I32(0).I32(0).I32(0).I32(0).I32(0);
    EXPECT_EQ(file.Size() - secondDevice, EmptyDeviceBlockSize);
    file.Raw(variant.trailing);
    return file.Bytes;
}

const TTableFile Canonical{"canonical", -1, -1, 0, 0, {}};

TEST_F(RegisterFile, AFileBuiltFromTheTablesLoadsWithItsValuesAndIsWrittenBackCanonically) {
    const TTableFile variants[] = {
        Canonical,
        // The second mail flag wins, any non-zero flag is true, a string count of zero or
        // less is the empty string, filler bytes and trailing bytes are never read.
        {"liberal", 0, 7, -5, '\xAB', QByteArray("trailing bytes")},
        {"lowest count", 0, 1, std::numeric_limits<qint32>::min(), '\xFF', QByteArray(1, 0)},
    };
    for (const TTableFile& variant : variants) {
        SCOPED_TRACE(variant.name);
        const QString path = Path(QString::fromLatin1(variant.name) + QStringLiteral(".lkf"));
        WriteFileBytes(path, TableFile(variant));
        ASSERT_EQ(LoadRegister(state, dialogs, commands, path), TRegisterReadStatus::Complete)
            << dialogs.Asked.join(u'\n').toStdString();
        ASSERT_EQ(state.DatenBank.Count(), 2);

        const TDeviceData& device = state.DatenBank[0];
        EXPECT_EQ(device.DeviceID, QStringLiteral("MSG-01"));
        EXPECT_EQ(device.DeviceIP, QStringLiteral("192.168.0.7"));
        EXPECT_EQ(device.DeviceName, QStringLiteral("Küche"));
        EXPECT_EQ(device.Description, QStringLiteral("Beschreibung"));
        EXPECT_EQ(device.Location, QStringLiteral("Flur"));
        EXPECT_EQ(device.EmailAdress, QStringList({QStringLiteral("one"), QStringLiteral("two")}));
        EXPECT_EQ(device.EmailBetreff, QStringLiteral("Betreff"));
        EXPECT_EQ(device.EmailText, QStringLiteral("Text\r\nmit Zeilen"));
        EXPECT_EQ(device.HSVersion, QStringLiteral("1.4"));
        EXPECT_EQ(device.WIFIText, QStringLiteral("77 %"));
        EXPECT_EQ(device.VDDText, QStringLiteral("3,25 V"));
        EXPECT_TRUE(device.PingDeviceIP);
        EXPECT_TRUE(device.EMailAktiv);
        EXPECT_EQ(device.ReceivedCount, 12345);
        EXPECT_EQ(device.HardwareVersion, 1);
        EXPECT_EQ(device.FirmwareVersion, 4);
        EXPECT_EQ(device.VDDRangeLow, 0.0);
        EXPECT_EQ(device.VDDRangeHigh, 3.3);
        EXPECT_EQ(device.VDDMin, 3.0);
        EXPECT_EQ(device.VDDWarn, 3.1);
        EXPECT_EQ(device.VDDMax, 3.35);
        EXPECT_FALSE(device.FixEmailText);
        EXPECT_TRUE(device.PushAktiv);
        EXPECT_EQ(device.RecipientType, 2);
        ASSERT_EQ(device.GetDataCount(), 2);

        const TGetData& newest = device.GetData[0];
        EXPECT_EQ(newest.ReqIP.Text(), QStringLiteral("10.0.0.5"));
        EXPECT_EQ(newest.URL.Text(), QStringLiteral("/"));
        EXPECT_EQ(newest.ReqCommand.Text(), QStringLiteral("GET"));
        EXPECT_EQ(newest.StatusText.Text(), QStringLiteral(" Message"));
        EXPECT_EQ(newest.VDD, 3.21);
        EXPECT_EQ(newest.Message.Text(), QStringLiteral("Tür offen"));
        EXPECT_EQ(newest.Received, 45366.75);
        EXPECT_EQ(newest.Status, 2);
        EXPECT_EQ(newest.WIFIQuality, 77);
        EXPECT_TRUE(newest.IsAktiv());
        EXPECT_FALSE(newest.IsHidden());
        const TGetData& older = device.GetData[1];
        EXPECT_EQ(older.URL.Text(), QStringLiteral("/status"));
        EXPECT_EQ(older.StatusText.Text(), QStringLiteral(" -unknown-"));
        EXPECT_EQ(older.VDD, -1.0);
        EXPECT_EQ(older.Message.Bytes(), QByteArray(100, 'm'));
        EXPECT_EQ(older.Received, 45000.125);
        EXPECT_EQ(older.Status, -1);
        EXPECT_EQ(older.WIFIQuality, -3);
        EXPECT_FALSE(older.IsAktiv());
        EXPECT_TRUE(older.IsHidden());

        const TDeviceData& empty = state.DatenBank[1];
        EXPECT_TRUE(empty.DeviceID.isEmpty());
        EXPECT_TRUE(empty.EmailAdress.isEmpty());
        EXPECT_EQ(empty.HardwareVersion, -1);
        EXPECT_EQ(empty.FirmwareVersion, -1);
        EXPECT_EQ(empty.GetDataCount(), 0);
        EXPECT_EQ(empty.PingState, QStringLiteral(" -unknown-"));

        const QString copy = path + QStringLiteral(".copy");
        ASSERT_TRUE(SaveRegister(state, dialogs, copy, false));
        EXPECT_EQ(ReadFileBytes(copy), TableFile(Canonical));
    }
    EXPECT_TRUE(dialogs.Asked.isEmpty()) << dialogs.Asked.join(u'\n').toStdString();
}

// One device whose texts are given as raw bytes, no reports.
QByteArray DeviceFile(const QList<QByteArray>& texts) {
    TFileBytes file;
    file.U16(1).I32(1);
    for (const QByteArray& text : texts)
        file.Str(text);
    file.I32(0).I32(-1).I32(3).I32(1).I32(2).F64(0).F64(3.3).F64(3.0).F64(3.1).F64(3.35);
    file.I32(-1).I32(0).I32(0).I32(1).I32(0);
    return file.Bytes;
}

// A module whose history spreads over several blocks of reports in memory: the file holds
// them newest first, one 272-byte image after the other, as before, however the reports came
// in (one by one, from a file, changed or deleted since) and whether the file is written from
// the register or from a snapshot taken of it.
TEST_F(RegisterFile, ALongHistoryIsWrittenNewestFirstAsTheTablesSay) {
    constexpr int kReports = 2600;  // more than two blocks
    const auto values = [](int n) {
        TReportValues report;
        report.ReqIP = "10.1.0." + QByteArray::number(n % 250);
        report.URL = "/";
        report.ReqCommand = "GET";
        report.StatusText = " Info";
        report.VDD = 3.0 + (n % 30) / 100.0;
        report.Message = "Meldung " + QByteArray::number(n);
        report.Received = 45000 + n / 1440.0;
        report.WIFIQuality = n % 101;
        report.Aktiv = n % 4 == 0 ? -1 : 0;
        return report;
    };
    const auto report = [&values](int n) {
        const QByteArray image = ReportImage(values(n));
        TGetData record;
        std::memcpy(&record, image.constData(), sizeof(record));
        return record;
    };
    // The file of one empty-texted module holding `numbers`, newest first.
    const auto expectedFile = [&values](const std::vector<int>& numbers) {
        TFileBytes file;
        file.U16(1).I32(1);
        for (int s = 0; s < 11; ++s)
            file.I32(0);
        file.I32(0).I32(0).I32(qint32(numbers.size())).I32(-1).I32(-1);
        file.F64(0).F64(0).F64(0).F64(0).F64(0);
        file.I32(0).I32(0).I32(0).I32(0).I32(qint32(numbers.size()));
        for (const int n : numbers)
            file.Raw(ReportImage(values(n)));
        return file.Bytes;
    };
    std::vector<int> newestFirst;
    for (int n = kReports; n-- > 0;)
        newestFirst.push_back(n);

    auto device = std::make_unique<TDeviceData>();
    for (int n = 0; n < kReports; ++n)
        device->InsertReport(report(n));
    device->ReceivedCount = kReports;
    TDeviceData& module = state.DatenBank.Append(std::move(device));
    const QString arrived = Path(QStringLiteral("arrived.lkf"));
    ASSERT_TRUE(WriteRegisterFile(arrived, state.DatenBank));
    EXPECT_EQ(ReadFileBytes(arrived), expectedFile(newestFirst));

    // Read back and written again: the same bytes.
    TRegisterReadResult read = ReadRegisterFile(arrived);
    ASSERT_TRUE(read.IsComplete());
    TDatenBank reread;
    reread.Append(std::move(read.Devices[0]));
    const QString again = Path(QStringLiteral("again.lkf"));
    ASSERT_TRUE(WriteRegisterFile(again, reread));
    EXPECT_EQ(ReadFileBytes(again), expectedFile(newestFirst));

    // A snapshot keeps the bytes of its moment while the module changes at both ends and in
    // the middle, across the edges of its blocks.
    TDatenBank snapshot;
    snapshot.Append(std::make_unique<TDeviceData>());
    CopyStoredFields(module, snapshot[0]);
    std::vector<int> changed = newestFirst;
    module.InsertReport(report(kReports));
    changed.insert(changed.begin(), kReports);
    for (const int position : {2000, 1025, 1024, 1, 0}) {
        module.RemoveReport(position);
        changed.erase(changed.begin() + position);
    }
    module.GetData.Replace(700, report(9999));
    changed[700] = 9999;
    module.ReceivedCount = qint32(changed.size());
    const QString now = Path(QStringLiteral("now.lkf"));
    const QString then = Path(QStringLiteral("then.lkf"));
    ASSERT_TRUE(WriteRegisterFile(now, state.DatenBank));
    ASSERT_TRUE(WriteRegisterFile(then, snapshot));
    EXPECT_EQ(ReadFileBytes(now), expectedFile(changed));
    EXPECT_EQ(ReadFileBytes(then), expectedFile(newestFirst));
}

TEST_F(RegisterFile, TextThatIsNotUtf8KeepsItsBytesThroughALoadAndASave) {
    const QList<QByteArray> texts = {
        "ID-\xF0\x28\x8C\x28",  // DeviceID: a broken four-byte sequence
        "10.0.0.9",             // DeviceIP
        "Ger\xE4t",             // DeviceName: Latin-1
        "\xC0\x80 overlong",    // Description: an overlong NUL
        "K\xC3\xBC"
        "che",                     // Location: UTF-8
        "a@example.org\nb@x.org",  // EmailAdress: LF only, no final line break
        "Stra\xDF"
        "e",                // EmailBetreff
        "Zeile\rzwei\r\n",  // EmailText: a lone CR is text like any other
        "1.2",              // HSVersion
        "77 %",             // WIFIText
        "3,1 \xB5V",        // VDDText
    };
    const QByteArray original = DeviceFile(texts);
    const QString path = Path(QStringLiteral("latin1.lkf"));
    WriteFileBytes(path, original);
    ASSERT_EQ(LoadRegister(state, dialogs, commands, path), TRegisterReadStatus::Complete);
    ASSERT_EQ(state.DatenBank.Count(), 1);
    TDeviceData& device = state.DatenBank[0];

    // Shown with replacement characters where the bytes are not UTF-8.
    EXPECT_EQ(device.DeviceName, QStringLiteral("Ger\uFFFDt"));
    EXPECT_EQ(device.Location, QStringLiteral("Küche"));
    EXPECT_EQ(device.EmailAdress,
              QStringList({QStringLiteral("a@example.org"), QStringLiteral("b@x.org")}));
    EXPECT_TRUE(device.DeviceID.startsWith(QStringLiteral("ID-\uFFFD")));

    // Saved as read, byte for byte.
    const QString copy = Path(QStringLiteral("copy.lkf"));
    ASSERT_TRUE(SaveRegister(state, dialogs, copy, false));
    EXPECT_EQ(ReadFileBytes(copy), original);

    // A text the operator changed is written as what it is now; the others keep their bytes.
    device.DeviceName = QStringLiteral("Gerät");
    device.EmailAdress << QStringLiteral("c@x.org");
    ASSERT_TRUE(SaveRegister(state, dialogs, copy, false));
    QList<QByteArray> changed = texts;
    changed[2] = "Ger\xC3\xA4t";
    changed[5] = "a@example.org\r\nb@x.org\r\nc@x.org\r\n";
    EXPECT_EQ(ReadFileBytes(copy), DeviceFile(changed));

    // Set back to the text it was read as, the original bytes come back.
    device.DeviceName = QStringLiteral("Ger\uFFFDt");
    ASSERT_TRUE(SaveRegister(state, dialogs, copy, false));
    changed[2] = texts[2];
    EXPECT_EQ(ReadFileBytes(copy), DeviceFile(changed));
    EXPECT_TRUE(dialogs.Asked.isEmpty()) << dialogs.Asked.join(u'\n').toStdString();
}

TEST_F(RegisterFile, CountsOfZeroOrLessAndBytesAfterTheLastDeviceReadAsNothing) {
    struct Case {
        const char* name;
        QByteArray file;
        int devices;
    };
    QByteArray twoOfThree = TFileBytes().U16(1).I32(3).Bytes;
    {
        TDatenBank three;
        FillSampleRegister(three, 3);
        QString ignored;
        ASSERT_TRUE(WriteRegisterFile(Path(QStringLiteral("three.lkf")), three, &ignored));
        // Announce two of the three blocks: the third is trailing data.
        twoOfThree = ReadFileBytes(Path(QStringLiteral("three.lkf")));
        twoOfThree[2] = 2;
    }
    const Case cases[] = {
        {"count -1", TFileBytes().U16(1).I32(-1).Raw("ignored").Bytes, 0},
        {"lowest count", TFileBytes().U16(1).I32(std::numeric_limits<qint32>::min()).Bytes, 0},
        {"count 0 and trailing bytes", TFileBytes().U16(1).I32(0).I32(5).Bytes, 0},
        {"third block not announced", twoOfThree, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("counts.lkf"));
        WriteFileBytes(path, c.file);
        state.DatenBank.Append(SampleDevice(9, 1));  // replaced by the load
        EXPECT_EQ(LoadRegister(state, dialogs, commands, path), TRegisterReadStatus::Complete);
        EXPECT_EQ(state.DatenBank.Count(), c.devices);
        EXPECT_EQ(state.CurrentFile, path);
    }
    EXPECT_TRUE(dialogs.Asked.isEmpty()) << dialogs.Asked.join(u'\n').toStdString();
}

TEST_F(RegisterFile, AnotherVersionIsRefusedAndReadsNothingElse) {
    for (quint16 version : {quint16(2), quint16(0), quint16(256)}) {
        SCOPED_TRACE(version);
        // A valid device block behind the version word must not be read.
        TDatenBank one;
        one.Append(SampleDevice(1, 1));
        const QString path = Path(QStringLiteral("version.lkf"));
        ASSERT_TRUE(WriteRegisterFile(path, one));
        QByteArray bytes = ReadFileBytes(path);
        bytes[0] = static_cast<char>(version & 0xFF);
        bytes[1] = static_cast<char>(version >> 8);
        WriteFileBytes(path, bytes);

        FillSampleRegister(state.DatenBank, 2);
        state.CurrentFile = Path(QStringLiteral("previous.lkf"));
        state.Changed = true;
        dialogs.Asked.clear();
        view.Calls.clear();
        EXPECT_EQ(LoadRegister(state, dialogs, commands, path),
                  TRegisterReadStatus::VersionMismatch);
        EXPECT_EQ(dialogs.Asked,
                  QStringList(
                      QStringLiteral("Error: Die Dateistruktur die geöffnet werden soll hat die "
                                     "Version %1, die aktuelle Version benötigt die Version 1 und "
                                     "kann deshalb nicht geladen werden!")
                          .arg(version)));
        EXPECT_EQ(state.DatenBank.Count(), 0);
        EXPECT_TRUE(state.CurrentFile.isEmpty());
        EXPECT_TRUE(state.Changed);
        EXPECT_EQ(view.Calls,
                  QStringList({QStringLiteral("resync: 0"), QStringLiteral("resync: 0")}));
    }
}

}  // namespace
