/*
 * Checks the data behind editing a module: generated IDs, the copy from a TDeviceData into
 * TDeviceEditorValues and back, the lookups that start from a hardware version, and the done
 * toggle of a report. Shown() turns a device into display values and WriteBack() puts such values
 * into a device; the tests try each direction and then chain the two. The lookups and the toggle
 * run over tables that pair an input with its expected result. Each test builds its own objects,
 * so the tests do not depend on their order.
 */
#include "core/RandomID.h"
#include "core/TDeviceData.h"
#include "core/TDeviceEditorValues.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

TEST(RandomID, ThirtyTwoCharactersDrawnFromDigitsAndBothAlphabets) {
    const QString alphabet =
        QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QSet<QString> ids;
    // Pooled over all 1000 IDs, that is 32,000 draws from 62 characters or roughly 516 for each,
    // so a character missing here points to the generator's range and not to chance.
    QSet<QChar> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = MakeRandomID();
        ASSERT_EQ(id.size(), 32);
        for (const QChar c : id) {
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
            seen.insert(c);
        }
        ids.insert(id);
    }
    // Made one right after the other, none repeats, and every character of the set turns up.
    EXPECT_EQ(ids.size(), 1000);
    // Comparing sizes is enough: each character was already asserted to be in the alphabet, so 62
    // different ones must be the whole set.
    EXPECT_EQ(seen.size(), alphabet.size());
}

TEST(DeviceEditorValues, ShowsWhatTheModuleReportsWithItsStandIns) {
    TDeviceData device;
    device.VDDText = QStringLiteral("3,20 V");
    device.WIFIText = QStringLiteral("80 %");
    device.EmailAdress = {QStringLiteral("a@x.test"), QStringLiteral("b@x.test")};
    TDeviceEditorValues shown = TDeviceEditorValues::Shown(device);
    // Without reports the voltage and the Wi-Fi quality are empty; no version reads " -unknown-".
    EXPECT_TRUE(shown.VDDText.isEmpty());
    EXPECT_TRUE(shown.WIFIText.isEmpty());
    EXPECT_EQ(shown.HSVersion, QStringLiteral(" -unknown-"));
    // Each address gets its own CR LF, the last one included.
    EXPECT_EQ(shown.EmailAdressText, QStringLiteral("a@x.test\r\nb@x.test\r\n"));

    // An empty report will do: it is the presence of a report that lets the device's voltage and
    // Wi-Fi texts through, not what the report contains.
    device.InsertReport(TGetData());
    device.HSVersion = QStringLiteral("1.7");
    shown = TDeviceEditorValues::Shown(device);
    EXPECT_EQ(shown.VDDText, QStringLiteral("3,20 V"));
    EXPECT_EQ(shown.WIFIText, QStringLiteral("80 %"));
    EXPECT_EQ(shown.HSVersion, QStringLiteral("1.7"));
}

TEST(DeviceEditorValues, WriteBackSetsEveryFieldButPingStateAndHardwareVersion) {
    TDeviceEditorValues values;
    values.DeviceID = QStringLiteral("ID");
    values.DeviceIP = QStringLiteral("10.0.0.1");
    values.VDDText = QStringLiteral("3,1 V");
    values.WIFIText = QStringLiteral("50 %");
    values.HSVersion = QStringLiteral("2.0");
    values.DeviceName = QStringLiteral("Name");
    values.Description = QStringLiteral("Beschreibung");
    values.Location = QStringLiteral("Ort");
    values.PingDeviceIP = true;
    // These lines end in a bare LF, while Shown() produces CR LF, so WriteBack() has to split
    // both. The line end after the last address must not produce an empty third one.
    values.EmailAdressText = QStringLiteral("a@x.test\nb@x.test\n");
    values.EmailBetreff = QStringLiteral("Betreff");
    values.EmailText = QStringLiteral("Text");
    values.EMailAktiv = true;
    values.FixEmailText = true;
    values.PushAktiv = true;
    values.RecipientType = 2;

    TDeviceData device;
    // The two fields that WriteBack() must leave alone get distinctive values beforehand, so that
    // a reset or an overwrite shows in the last two expectations.
    device.PingState = QStringLiteral(" erreichbar");
    device.HardwareVersion = 3;
    values.WriteBack(device);
    EXPECT_EQ(device.DeviceID, values.DeviceID);
    EXPECT_EQ(device.DeviceIP, values.DeviceIP);
    EXPECT_EQ(device.VDDText, values.VDDText);
    EXPECT_EQ(device.WIFIText, values.WIFIText);
    EXPECT_EQ(device.HSVersion, values.HSVersion);
    EXPECT_EQ(device.DeviceName, values.DeviceName);
    EXPECT_EQ(device.Description, values.Description);
    EXPECT_EQ(device.Location, values.Location);
    EXPECT_TRUE(device.PingDeviceIP);
    EXPECT_EQ(device.EmailAdress,
              QStringList({QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}));
    EXPECT_EQ(device.EmailBetreff, values.EmailBetreff);
    EXPECT_EQ(device.EmailText, values.EmailText);
    EXPECT_TRUE(device.EMailAktiv);
    EXPECT_TRUE(device.FixEmailText);
    EXPECT_TRUE(device.PushAktiv);
    EXPECT_EQ(device.RecipientType, 2);
    EXPECT_EQ(device.PingState, QStringLiteral(" erreichbar"));
    EXPECT_EQ(device.HardwareVersion, 3);

    // What is shown and written back unchanged leaves the module as it was.
    TDeviceData again;
    // The address text now carries the CR LF of Shown(). A carriage return left on an address
    // would be doubled by the second Shown() and make the texts differ.
    TDeviceEditorValues::Shown(device).WriteBack(again);
    EXPECT_EQ(TDeviceEditorValues::Shown(again).EmailAdressText,
              TDeviceEditorValues::Shown(device).EmailAdressText);
}

TEST(DeviceEditorValues, ModuleTypeNamesItsHintAndDocument) {
    // Version 2 lies between the two known ones, so a plain range check from 1 to 3 would fail
    // here. Versions 2, 0, -1 and 4 all fall back to type 0.
    const struct {
        int hardwareVersion;
        int type;
        const char* hint;
        const char* document;
    } cases[] = {
        {1, 1, "Larkwire Modul", "/p/Dokumentation/Techniche Beschreibung Larkwire HV1.pdf"},
        {3, 3, "Larkwire Rail Modul", "/p/Dokumentation/Techniche Beschreibung Larkwire HV3.pdf"},
        {2, 0, "Unbekanntes Modul", ""},
        {0, 0, "Unbekanntes Modul", ""},
        {-1, 0, "Unbekanntes Modul", ""},
        {4, 0, "Unbekanntes Modul", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardwareVersion);
        const int type = ModuleType(c.hardwareVersion);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ModuleTypeHint(type), QString::fromUtf8(c.hint));
        // The base folder is passed with its trailing slash. Type 0 yields an empty path and not
        // the bare folder, so a caller can tell that there is no document.
        EXPECT_EQ(ModuleDocumentationPath(type, QStringLiteral("/p/")),
                  QString::fromUtf8(c.document));
    }
}

TEST(GetData, ToggleDoneMarksDoneAndHidesWithAutoHideAndReopensShown) {
    // The second row reads: an open, visible report toggled with auto-hide ends up done and
    // hidden. Reopening ends up visible both with and without auto-hide. The last row shows that
    // marking done without auto-hide keeps an existing hidden mark instead of clearing it.
    const struct {
        bool open;
        bool hidden;
        bool autoHide;
        bool openAfter;
        bool hiddenAfter;
    } cases[] = {
        {true, false, false, false, false}, {true, false, true, false, true},
        {false, false, true, true, false},  {false, true, false, true, false},
        {true, true, false, false, true},
    };
    for (const auto& c : cases) {
        TGetData report;
        report.SetAktiv(c.open);
        report.SetHidden(c.hidden);
        report.ToggleDone(c.autoHide);
        // The three flags identify the failing row, as the loop sets no trace.
        EXPECT_EQ(report.IsAktiv(), c.openAfter) << c.open << c.hidden << c.autoHide;
        EXPECT_EQ(report.IsHidden(), c.hiddenAfter) << c.open << c.hidden << c.autoHide;
    }
}

}  // namespace
