/*
 * Pins the exact German hint texts for tree nodes and report rows, and the translation of
 * bar-separated file filters into the form Qt's file dialogs take. The tests call free functions
 * on devices and reports built by MakeDevice and MakeReport and open no window. Whole strings are
 * compared, so a changed blank, line break or order of lines fails. Null pointers are passed too,
 * since both hint functions answer them with a general text.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/common/FileDialogFilter.h"
#include "ui/common/Hints.h"

#include <gtest/gtest.h>

namespace {

TEST(TreeHint, DescribesTheModuleByItsPingState) {
    EXPECT_EQ(TreeNodeHint(nullptr),
              QStringLiteral("Zum bearbeiten doppelklick auf einen Eintrag"));

    const QString head =
        QStringLiteral("Letzte Geräte Information:\r\n----------------------------\r\n");

    // The one report matters: with an empty report list the voltage and Wi-Fi lines would be
    // missing from the hint.
    auto answered = MakeDevice(QStringLiteral("Tor"), {{"x"}});
    answered->DeviceID = QStringLiteral("806201");
    answered->DeviceIP = QStringLiteral("10.0.0.7");
    answered->Description = QStringLiteral("Torklingel");
    answered->Location = QStringLiteral("Einfahrt");
    // Status 0 yields the measured time, here "Ping Response 12 ms"; the loop below covers two
    // values that yield the state text instead.
    answered->PingStatus = 0;
    answered->PingTimeMs = 12;
    answered->VDDText = QStringLiteral("3.227 V");
    answered->WIFIText = QStringLiteral("86 %");
    EXPECT_EQ(TreeNodeHint(answered.get()),
              head + QStringLiteral("Gerätebeschreibung: Torklingel\r\nGerätestandort: Einfahrt\r\n"
                                    "Geräte ID: 806201\r\nGeräte IP: 10.0.0.7\r\n"
                                    "Ping Response 12 ms\r\nVersorgungsspannung: 3.227 V\r\n"
                                    "WIFI Qualität: 86 %"));

    // Without reports the voltage and Wi-Fi lines are left out; without description and
    // location their lines too.
    auto empty = MakeDevice(QStringLiteral("Leer"), {});
    empty->DeviceID = QStringLiteral("1");
    // ID and address lines stay even when their value is empty, so "Geräte IP: " ends in a bare
    // blank, and the ping line closes the text with its line break.
    EXPECT_EQ(TreeNodeHint(empty.get()),
              head + QStringLiteral("Geräte ID: 1\r\nGeräte IP: \r\nPing Response 0 ms\r\n"));

    // A failed or switched-off check ends the hint with its state text.
    for (int status : {-1, 2}) {
        // The device still has its report and its voltage and Wi-Fi texts, yet both lines drop out
        // once the ping status is -1 or 2.
        answered->PingStatus = status;
        answered->PingState =
            status == 2 ? QStringLiteral(" Timed out!") : QStringLiteral(" -unknown-");
        EXPECT_EQ(TreeNodeHint(answered.get()),
                  head +
                      QStringLiteral("Gerätebeschreibung: Torklingel\r\n"
                                     "Gerätestandort: Einfahrt\r\nGeräte ID: 806201\r\n"
                                     "Geräte IP: 10.0.0.7\r\nPing Status: ") +
                      answered->PingState);
    }
}

TEST(ListHint, NamesStatusStateAndVisibility) {
    EXPECT_EQ(ReportRowHint(nullptr),
              QStringLiteral("Doppelklick um den aktuellen Status des Eintrags zu ändern"));
    const TGetData open = MakeReport({"m", 2, true, false});
    EXPECT_EQ(ReportRowHint(&open),
              QStringLiteral("Status:  Message\r\nAktiv: Aktiv\r\nSichtbar: eingeblendet"));
    // 9 is a status without a name and gives "-unknown-".
    const TGetData hiddenDone = MakeReport({"m", 9, false, true});
    EXPECT_EQ(ReportRowHint(&hiddenDone),
              QStringLiteral("Status:  -unknown-\r\nAktiv: Inaktiv\r\nSichtbar: aufgeblendet"));
    EXPECT_EQ(ToolTipText(QStringLiteral("a\r\nb")), QStringLiteral("a\nb"));
}

TEST(FileDialogFilter, TurnsBarSeparatedFiltersIntoQtFilters) {
    struct Case {
        const char* filter;
        const char* qt;
    };
    // A name without a pattern in brackets gets its own appended, with semicolons turned into
    // blanks: "Bilder|*.png;*.jpg" becomes "Bilder (*.png *.jpg)". A last name with no pattern
    // after it is dropped, and empty input stays empty.
    const Case cases[] = {
        {"Messenger Datei (*.lkf)|*.lkf|Messenger Backup Datei (*.lkfb)|*.lkfb|"
         "Alle Dateien (*.*)|*.*",
         "Messenger Datei (*.lkf);;Messenger Backup Datei (*.lkfb);;Alle Dateien (*.*)"},
        {"Bilder|*.png;*.jpg", "Bilder (*.png *.jpg)"},
        {"Text (*.txt)|*.txt|Ohne Muster", "Text (*.txt)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtFileFilter(QString::fromUtf8(c.filter)), QString::fromUtf8(c.qt)) << c.filter;
    const QString filter = QStringLiteral("Messenger Datei (*.lkf)|*.lkf|Alle Dateien (*.*)|*.*");
    EXPECT_EQ(QtFileFilterEntry(filter, 0), QStringLiteral("Messenger Datei (*.lkf)"));
    EXPECT_EQ(QtFileFilterEntry(filter, 1), QStringLiteral("Alle Dateien (*.*)"));
    // Entries count from 0, so 2 lies past the end of the two filters and gives an empty string.
    EXPECT_EQ(QtFileFilterEntry(filter, 2), QString());
}

}  // namespace
