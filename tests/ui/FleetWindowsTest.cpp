// The silence watch in the editor and the tree, the overview and the history chart.

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/EventLog.h"
#include "core/NameOrder.h"
#include "core/TDeviceData.h"
#include "intake/ReportIntake.h"
#include "notify/TSilenceWatch.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "settings/SilenceWatchFile.h"
#include "settings/TRecipientList.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/TPictures.h"
#include "ui/common/TReportListModel.h"
#include "ui/editor/UErfassung.h"
#include "ui/fleet/TOverviewModel.h"
#include "ui/fleet/UUebersicht.h"
#include "ui/fleet/UVerlauf.h"
#include "ui/main/TArrivalView.h"
#include "ui/main/ULarkwireServer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Every report time and every expected date is counted back or forward from this moment, which
// SetUp also gives to the clock. Two hours ago is therefore 14.12.2024 10:00:00 in every run, and
// the texts can be compared word for word.
const QDateTime kNow(QDate(2024, 12, 14), QTime(12, 0, 0));

// Separators become "-", so a comparison with the returned list pins the order and grouping of a
// menu as well as its captions: an entry added, moved or dropped makes it fail.
QStringList ActionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : Caption(action->text()));
    return texts;
}

// Gives each test a main window and an editor of its own, a fixed clock and a temporary data
// directory. Tests fill the register through Add, which rebuilds the tree, and then act through
// Select, Edit or the window's own menu handlers.
class FleetWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp and Google Test skips the test body, so no test goes on
        // with an unusable directory. TearDown still runs, which is why it must cope with empty
        // pointers.
        ASSERT_TRUE(dataDir.isValid());
        // The variables and the clock are set before the window is built, so that whatever it
        // looks up while being constructed already points into the temporary directory and at
        // kNow.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        TClock::SetFixed(kNow);
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        // The editor works on the state that belongs to the window, so the window has to exist
        // first.
        editor = std::make_unique<TFErfassung>(State(), dialogs, templates);
        // The window gets a plain pointer; the fixture stays the owner of the editor.
        window->SetEditorWindow(editor.get());
        State().Ready = true;
    }
    void TearDown() override {
        // Reverse order of construction: the editor refers to the window's state and has to go
        // before it.
        editor.reset();
        window.reset();
        // The clock and the environment belong to the whole process. Left as they are, they would
        // carry over into whatever test runs next.
        TClock::Reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    TServerState& State() { return window->State(); }
    TSilenceWatch& Watch() { return window->SilenceWatch(); }

    // A module whose reports (newest first) came `hoursAgo` before kNow.
    TDeviceData& Add(const QString& name,
                     std::initializer_list<std::pair<double, double>> hoursAgoAndVolts,
                     int hardwareVersion = 1) {
        // Built without reports; the loop below fills them in one by one, so an empty list gives a
        // module that has never reported.
        auto device = MakeDevice(name, {}, hardwareVersion);
        for (const auto& [hoursAgo, volts] : hoursAgoAndVolts) {
            TGetData report = MakeReport({QStringLiteral("m"), 2, true, false, volts, 70});
            // Received is a day count with a fraction, hence the division: 6 hours ago is kNow
            // minus 0.25.
            report.Received = DateTimeToDays(kNow) - hoursAgo / 24.0;
            // Each pair goes behind the one before, so the order of the list becomes the stored
            // order, whatever the times say.
            device->GetData.PushOldest(report);
        }
        // The bank takes over the module, and the reference returned is to the bank's object.
        // Tests keep it across later calls of Add, and Node looks it up by its address.
        TDeviceData& added = State().DatenBank.Append(std::move(device));
        // Node finds a module by its position in the bank, so the tree has to be rebuilt with
        // every module added or the two would no longer match.
        window->BuildDeviceTree();
        return added;
    }
    // Relies on the modules being children of the first top-level item, in the order of the bank.
    QTreeWidgetItem* Node(const TDeviceData& device) {
        return window->TreeView1->topLevelItem(0)->child(State().DatenBank.IndexOf(&device));
    }
    // Reads the name of the picture instead of comparing pixels. An empty string means that the
    // module has no state picture.
    QString StatePicture(const TDeviceData& device) {
        return Node(device)->data(0, TReportListModel::StatePictureNameRole).toString();
    }
    // A null pointer selects the root, which stands for no module. Current item and selection are
    // separate things in Qt, so both are set and the old selection is cleared first.
    void Select(const TDeviceData* device) {
        window->TreeView1->clearSelection();
        QTreeWidgetItem* node = device ? Node(*device) : window->TreeView1->topLevelItem(0);
        window->TreeView1->setCurrentItem(node);
        node->setSelected(true);
    }

    // Opens the editor for `device`; once it shows, runs `whileOpen` and closes it.
    bool Edit(TDeviceData& device, const std::function<void()>& whileOpen, bool ok) {
        // Must be queued before EditDevice, which returns only once the dialog has closed; the
        // timer fires in the dialog's event loop. The lambda may hold references to locals because
        // this method is still waiting while it runs.
        bool shown = false;
        QTimer::singleShot(0, editor.get(), [&] {
            shown = editor->isVisible();
            if (!shown)
                return;
            whileOpen();
            (ok ? editor->BOK : editor->BCancel)->click();
        });
        const bool result = editor->EditDevice(device);
        // Catches the case in which the dialog never came up: whileOpen would not have run, and
        // its expectations would have been skipped without a word.
        EXPECT_TRUE(shown);
        return result;
    }

    // Members are destroyed from the bottom up, so the dialogs and templates outlive the window
    // and editor that were given them, and the directory is removed last.
    QTemporaryDir dataDir;
    // Takes the place of real message boxes, which would wait for a user. The texts collect in
    // Asked over the whole test.
    TScriptedDialogs dialogs;
    TRecipientList templates;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFErfassung> editor;
};

// One module goes through a chain of changes, and after each Refresh the drawn line is compared
// with one computed from scratch. A point that is lost, doubled, stale or out of order shows up at
// the step that caused it.
TEST_F(FleetWindowsTest, TheHistoryAddsArrivingReportsAndReadsTheModuleAgainAfterADeletion) {
    TDeviceData& tor = Add(QStringLiteral("Tor"), {{30, 3.20}, {20, 3.21}, {10, 3.22}});
    window->show();
    Select(&tor);
    window->MIHistoryClick();
    TFVerlauf* history = window->HistoryWindow();
    ASSERT_NE(history, nullptr);
    // The whole span is needed: the oldest report is 30 hours old and would lie outside a day's
    // zoom.
    history->SetZoom(TFVerlauf::ZoomAll);
    // The line as the module's readable voltages tell it, in time order.
    const auto expectedLine = [&tor] {
        std::vector<std::pair<qint64, double>> points;
        for (const TGetData& report : tor.GetData)
            if (report.VDD >= 0)
                points.push_back({DaysToDateTime(report.Received).toMSecsSinceEpoch(), report.VDD});
        // Stored order is not time order here. The first three reports were pushed as 30, 20 and
        // 10 hours ago, and a later step adds one whose time lies before reports already there.
        std::sort(points.begin(), points.end());
        return points;
    };
    const auto drawnLine = [history] {
        std::vector<std::pair<qint64, double>> points;
        // The chart keeps x as a double. Milliseconds since 1970 are far below 2 to the power of
        // 53, so the way back to a whole number loses nothing and exact comparison is possible.
        for (const QPointF& point : history->VoltageSeries->points())
            points.push_back({qint64(point.x()), point.y()});
        return points;
    };
    // Uses InsertReport, the way of an arriving report, where Add uses PushOldest. Nothing is
    // redrawn here; that is left to the Refresh after the step.
    const auto arrive = [&tor](double hoursAgo, double volts) {
        TGetData report = MakeReport({QStringLiteral("m"), 2, true, false, volts, 70});
        report.Received = DateTimeToDays(kNow) - hoursAgo / 24.0;
        tor.InsertReport(report);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        size_t points;
    };
    // Each step builds on the one before, so their order is fixed. The readable points run 3, then
    // 5 with two arrivals, 6 with the late one, still 6 with the unreadable one, 5 after the
    // deletion and 7 at the end.
    const Step steps[] = {
        {"as shown", [] {}, 3},
        {"two arrive",
         [&] {
             arrive(5, 3.23);
             arrive(1, 3.24);
         },
         5},
        {"one arrives from a clock put back", [&] { arrive(15, 3.05); }, 6},
        {"one without a readable voltage", [&] { arrive(0.5, -1); }, 6},
        {"an old one is deleted", [&] { tor.RemoveReport(tor.GetDataCount() - 1); }, 5},
        {"the newest is deleted and one arrives",
         [&] {
             // Position 0 holds the unreadable report from the earlier step, so no point is lost
             // and two are gained: 5 become 7. The number of reports only goes from 6 to 7, which
             // by count alone would look like a single arrival.
             tor.RemoveReport(0);
             arrive(0.2, 3.25);
             arrive(0.1, 3.26);
         },
         7},
    };
    for (const Step& step : steps) {
        step.change();
        history->Refresh();
        EXPECT_EQ(drawnLine(), expectedLine()) << step.name;
        // Checked apart from the line itself, because two lists that are both wrong in the same
        // way, such as both empty, would still be equal.
        EXPECT_EQ(drawnLine().size(), step.points) << step.name;
    }
}

// A line needs two readings: until then the chart draws the reading as a point and says why
// there is no line.
TEST_F(FleetWindowsTest, TheHistoryOfAModuleWithoutALineSaysWhy) {
    TDeviceData& keller = Add(QStringLiteral("Keller"), {});
    window->show();
    Select(&keller);
    window->MIHistoryClick();
    TFVerlauf* history = window->HistoryWindow();
    ASSERT_NE(history, nullptr);
    // A label counts as visible only when the window around it is, so the checks of LNote below
    // need the window to be up first.
    ASSERT_TRUE(RunUntil([&] { return history->isVisible(); }));
    const auto arrive = [&keller](double hoursAgo, double volts) {
        TGetData report = MakeReport({QStringLiteral("m"), 2, true, false, volts, 70});
        report.Received = DateTimeToDays(kNow) - hoursAgo / 24.0;
        keller.InsertReport(report);
    };
    // Steps add up on the same module, as each arrival stays for the next step.
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* note;  // empty: no note, the line speaks for itself
        int points;
        // A line series with a single point draws nothing, so the points themselves are shown
        // until a second reading makes a line.
        bool pointsVisible;
    };
    // The report with -1 volts changes the note but adds no point. The reading of two hours ago
    // gives the time 10:00:00, and its 3.01 V appear with a decimal comma.
    const Step steps[] = {
        {"no report yet", [] {}, "Dieses Modul hat noch keine Meldung geschickt.", 0, true},
        {"no readable voltage", [&] { arrive(3, -1); },
         "Keine Meldung dieses Moduls nennt eine lesbare Spannung.", 0, true},
        {"one reading", [&] { arrive(2, 3.01); },
         "Erst eine Messung: 3,01 V am 14.12.2024 10:00:00. Eine Linie entsteht ab der zweiten "
         "Meldung.",
         1, true},
        {"a second reading", [&] { arrive(1, 3.02); }, "", 2, false},
    };
    for (const Step& step : steps) {
        step.change();
        history->Refresh();
        EXPECT_EQ(history->LNote->text(), QString::fromUtf8(step.note)) << step.name;
        // An empty note must hide the label, not just leave it blank. Comparing the first
        // character with zero tells whether the text is empty.
        EXPECT_EQ(history->LNote->isVisible(), *step.note != 0) << step.name;
        EXPECT_EQ(history->VoltageSeries->count(), step.points) << step.name;
        EXPECT_EQ(history->VoltageSeries->pointsVisible(), step.pointsVisible) << step.name;
    }

    // A day's zoom that holds one of two readings says so too.
    TDeviceData& tor = Add(QStringLiteral("Tor"), {{1, 3.1}, {24 * 5, 3.0}});
    // The two readings are 1 hour and 120 hours old. The whole span holds both and needs no note;
    // the last 24 hours hold only the first, so the note has to name the zoom as the reason and
    // give the module's total of 2.
    history->ShowDevice(&tor);
    history->SetZoom(TFVerlauf::ZoomAll);
    EXPECT_FALSE(history->LNote->isVisible());
    history->SetZoom(TFVerlauf::ZoomDay);
    EXPECT_EQ(history->LNote->text(),
              QStringLiteral("Im gewählten Zeitraum nur eine Messung; \"Alles\" zeigt alle 2 "
                             "Messungen."));
    EXPECT_TRUE(history->VoltageSeries->pointsVisible());
}

}  // namespace

// Compares complete lists, so an entry that turns up in the wrong menu is noticed just like a
// missing one.
TEST_F(FleetWindowsTest, TheViewMenuStandsBesideTheOriginalMenusWhichStayAsTheyWere) {
    QStringList titles;
    for (const QAction* action : window->menuBar()->actions())
        titles << Caption(action->text());
    EXPECT_EQ(titles, QStringList({QStringLiteral("Datei"), QStringLiteral("Bearbeiten"),
                                   QStringLiteral("Ansicht"), QStringLiteral("Info")}));
    EXPECT_EQ(ActionTexts(window->MAnsicht),
              QStringList({QStringLiteral("Übersicht"), QStringLiteral("Verlauf"),
                           QStringLiteral("Zustellprotokoll"), QStringLiteral("-"),
                           QStringLiteral("Telefon verbinden…")}));
    EXPECT_EQ(ActionTexts(window->MInfo),
              QStringList({QStringLiteral("Über"), QStringLiteral("-"),
                           QStringLiteral("Suche nach Updates"), QStringLiteral("-"),
                           QStringLiteral("Sende Test Nachricht")}));
    EXPECT_EQ(
        ActionTexts(window->MDatei),
        QStringList({QStringLiteral("Neu Datei"), QStringLiteral("-"), QStringLiteral("Öffnen"),
                     QStringLiteral("Speichern"), QStringLiteral("Speichern unter"),
                     QStringLiteral("-"), QStringLiteral("Mit Dienst verbinden…"),
                     QStringLiteral("-"), QStringLiteral("Beenden")}));
    EXPECT_EQ(ActionTexts(window->MBearbeiten),
              QStringList({QStringLiteral("Geräte Configuration"), QStringLiteral("-"),
                           QStringLiteral("Neuer Eintrag"), QStringLiteral("Eintrag bearbeiten"),
                           QStringLiteral("Eintrag löschen"), QStringLiteral("-"),
                           QStringLiteral("Nachricht löschen"),
                           QStringLiteral("Alle Nachrichten löschen"), QStringLiteral("-"),
                           QStringLiteral("Einstellungen")}));
    // An icon that failed to load or draw would still be accepted by the menu and the tree. A
    // pixel in the middle that is not fully transparent shows that something was painted.
    for (int index : {TPictures::Overdue, TPictures::Overview, TPictures::History}) {
        const QImage image = TPictures::TreePicture(index).pixmap(16, 16).toImage();
        // Fatal on purpose: reading pixel 8,8 makes no sense on an empty image.
        ASSERT_EQ(image.size(), QSize(16, 16)) << index;
        EXPECT_GT(qAlpha(image.pixel(8, 8)), 0) << index;
    }
}

// Runs one module through cancel, OK, a damaged file and a file that cannot be written. The parts
// depend on each other: the hours saved in one are the starting point of the next.
TEST_F(FleetWindowsTest, TheEditorShowsTheWatchAndWritesItOnOkOnly) {
    TDeviceData& tor = Add(QStringLiteral("Tor"), {{0.5, 3.2}});
    const QString path = Watch().FilePath();

    Edit(
        tor,
        [&] {
            EXPECT_TRUE(editor->SEWatchHours->isEnabled());
            EXPECT_EQ(editor->SEWatchHours->value(), 0);
            // Zero hours means no watch, and the box shows that value as a word instead of a
            // number.
            EXPECT_EQ(editor->SEWatchHours->text(), QStringLiteral("aus"));
            editor->SEWatchHours->setValue(6);
        },
        false);
    // The file does not exist until a first watch is saved, so its absence also shows that merely
    // opening the editor creates nothing.
    EXPECT_FALSE(QFileInfo::exists(path)) << "Abbrechen writes nothing";
    EXPECT_EQ(Watch().Hours(tor.DeviceID), 0);

    Edit(
        tor, [&] { editor->SEWatchHours->setValue(6); }, true);
    // The value is checked in memory and in the file, since either could be right without the
    // other. The mode 0600 lets only the owner read and write.
    EXPECT_EQ(Watch().Hours(tor.DeviceID), 6);
    EXPECT_EQ(ReadSilenceWatch(path).Hours, (TSilenceWatchHours{{tor.DeviceID, 6}}));
    EXPECT_EQ(FileMode(path), 0600);

    // A damaged file: the editor shows no watch, and OK without a change leaves it alone.
    const QByteArray damaged = "{\"Version\": 1, \"Modules\": {\"id-Tor\": {\"Hours\": -6}}}";
    // The text is valid JSON, but -6 is no possible number of hours. Writing goes past the watch,
    // which still holds 6 from before, so Load is needed to make it see the damage.
    WriteFileBytes(path, damaged);
    Watch().Load();
    Edit(
        tor, [&] { EXPECT_EQ(editor->SEWatchHours->value(), 0); }, true);
    EXPECT_EQ(ReadFileBytes(path), damaged);
    // Only a real change may replace the damaged file, and its old bytes must then survive
    // unchanged beside it under the added ending.
    Edit(
        tor, [&] { editor->SEWatchHours->setValue(2); }, true);
    EXPECT_EQ(ReadSilenceWatch(path).Hours, (TSilenceWatchHours{{tor.DeviceID, 2}}));
    EXPECT_EQ(ReadFileBytes(path + QStringLiteral(".unlesbar")), damaged);

    // A watch that cannot be written is said so, and the module's other fields are kept.
    QFile::remove(path);
    // A directory with something in it now stands where the file belongs. No file can take its
    // place, so saving fails whatever rights the test runs with.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/x")));
    Edit(
        tor,
        [&] {
            editor->SEWatchHours->setValue(9);
            editor->ELocation->setText(QStringLiteral("Hof"));
        },
        true);
    EXPECT_EQ(tor.Location, QStringLiteral("Hof"));
    // The value in memory stays at the 2 hours last saved instead of running ahead to the 9 that
    // never reached the disk.
    EXPECT_EQ(Watch().Hours(tor.DeviceID), 2);
    // Asked has been collecting since the start of the test, so exactly one entry also means that
    // the earlier edits, the damaged file included, raised no question.
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(dialogs.Asked.first().contains(
        QStringLiteral("Die Überwachung konnte nicht gespeichert werden: ")))
        << dialogs.Asked.first().toStdString();

    // An editor without a silence watch offers none.
    TFErfassung alone(State(), dialogs, templates);
    // Edit drives the fixture's own editor, so the timer is set up by hand here. This editor was
    // never passed to SetEditorWindow, the one step by which the fixture's editor differs.
    QTimer::singleShot(0, &alone, [&] {
        EXPECT_FALSE(alone.SEWatchHours->isEnabled());
        alone.BCancel->click();
    });
    alone.EditDevice(tor);
}

TEST_F(FleetWindowsTest, TheEditorShowsTheReminderBesideTheWatchAndWritesBothOnOk) {
    TDeviceData& tor = Add(QStringLiteral("Tor"), {{0.5, 3.2}});
    const QString path = Watch().FilePath();
    // Saved first so that the checks below can tell whether writing the reminder disturbs the
    // hours, which share the same file.
    ASSERT_TRUE(Watch().SetHours(tor.DeviceID, 4));

    Edit(
        tor,
        [&] {
            EXPECT_TRUE(editor->SEReminderMinutes->isEnabled());
            EXPECT_EQ(editor->SEReminderMinutes->value(), 0);
            EXPECT_EQ(editor->SEReminderMinutes->text(), QStringLiteral("aus"));
            editor->SEReminderMinutes->setValue(20);
        },
        false);
    EXPECT_EQ(Watch().ReminderMinutes(tor.DeviceID), 0) << "Abbrechen keeps it off";

    Edit(
        tor, [&] { editor->SEReminderMinutes->setValue(20); }, true);
    EXPECT_EQ(Watch().ReminderMinutes(tor.DeviceID), 20);
    EXPECT_EQ(Watch().Hours(tor.DeviceID), 4) << "the watch stays as it was";
    EXPECT_EQ(ReadSilenceWatch(path).ReminderMinutes, (TReminderMinutes{{tor.DeviceID, 20}}));
    EXPECT_EQ(ReadSilenceWatch(path).Hours, (TSilenceWatchHours{{tor.DeviceID, 4}}));

    Edit(
        tor,
        [&] {
            EXPECT_EQ(editor->SEReminderMinutes->value(), 20);
            editor->SEReminderMinutes->setValue(0);
        },
        true);
    // Zero takes the module's entry out of the file instead of storing a 0 for it.
    EXPECT_TRUE(ReadSilenceWatch(path).ReminderMinutes.isEmpty());
}

// Four modules share the same two hours of silence and differ in watch, ping and voltage, which
// shows both when the mark appears and which picture wins when several apply.
TEST_F(FleetWindowsTest, AnOverdueModuleIsMarkedInTheTreeUntilItReportsAgain) {
    TDeviceData& tor = Add(QStringLiteral("Tor"), {{2, 3.2}});
    TDeviceData& frei = Add(QStringLiteral("Frei"), {{2, 3.2}});
    TDeviceData& pinged = Add(QStringLiteral("Ping"), {{2, 3.2}});
    pinged.PingDeviceIP = true;
    pinged.PingStatus = 2;
    TDeviceData& low = Add(QStringLiteral("Leer"), {{2, 2.9}});
    // Frei is left out on purpose: as silent as the others but not watched, it must stay unmarked.
    // For the rest, 2 hours of silence exceed the limit of 1.
    for (const TDeviceData* device : {&tor, &pinged, &low})
        ASSERT_TRUE(Watch().SetHours(device->DeviceID, 1));

    // No rebuild or refresh stands between SetHours and this check, so setting a watch has to be
    // enough to bring the pictures up to date.
    EXPECT_EQ(StatePicture(tor), QStringLiteral("overdue"));
    EXPECT_EQ(StatePicture(frei), QString());
    EXPECT_EQ(StatePicture(pinged), QStringLiteral("ping-failed")) << "the failed ping comes first";
    EXPECT_EQ(StatePicture(low), QStringLiteral("overdue")) << "over the voltage warning";

    // Tor reports through the web service's way into the window.
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.RemoteIP = QStringLiteral("192.168.1.30");
    request.Command = QStringLiteral("GET");
    request.Params = {QStringLiteral("deviceid=") + tor.DeviceID, QStringLiteral("vdd=3.2"),
                      QStringLiteral("hsversion=1.2"), QStringLiteral("devicename=Tor")};
    // Turns the raw request into values and says through Apply whether they are to be stored. The
    // ASSERT keeps a refused request from being stored below.
    const TPreparedReport prepared = PrepareReport(request);
    ASSERT_TRUE(prepared.Apply);
    // The order matters: the report is stored first, so that the watch and the view find it when
    // they are told. RefreshNow then updates the tree at once instead of leaving it to a later
    // moment.
    window->Engine().Commands().StoreReport(request, prepared.Values, kNow);
    Watch().ReportArrived(tor.DeviceID);
    window->ArrivalView().RefreshNow();
    EXPECT_EQ(StatePicture(tor), QString());
    // Leer has not reported, so Tor's arrival must clear Tor's mark alone.
    EXPECT_EQ(StatePicture(low), QStringLiteral("overdue"));
}

// Six modules, four of them with something wrong: low voltage, silence, a failed ping and a
// battery running out. Anton and Fritz have none of these. Anton is added first yet must appear
// fifth, so register order cannot pass for the right result.
TEST_F(FleetWindowsTest, TheOverviewPutsModulesNeedingAttentionFirstAndSortsByEveryColumn) {
    Add(QStringLiteral("Anton"), {{1, 3.25}});
    Add(QStringLiteral("Berta"), {{1, 3.05}});  // at or below VDDWarn
    // Thirty hours of silence count as overdue only through the 24-hour watch set further down.
    TDeviceData& caesar = Add(QStringLiteral("Cäsar"), {{30, 3.3}});
    TDeviceData& dora = Add(QStringLiteral("Dora"), {{3, 3.3}});
    dora.PingDeviceIP = true;
    dora.PingStatus = 3;
    // Emil: 3.30 V falling 0.01 V a day, empty in ten days.
    auto emil = MakeDevice(QStringLiteral("Emil"), {});
    // Day 0 is today at 3.10 V and day 19 the oldest at 3.29 V, a loss of 0.01 V a day. From 3.10
    // V down to the minimum of 3.0 V takes 10 days, hence the forecast of 24.12.2024.
    for (int day = 0; day < 20; ++day) {
        TGetData report = MakeReport({QStringLiteral("e"), 0, true, false, 3.10 + 0.01 * day, 55});
        report.Received = DateTimeToDays(kNow) - day;
        emil->GetData.PushOldest(report);
    }
    // Added directly, as Add takes a fixed list of readings and not a loop. The tree learns of the
    // module with the next rebuild.
    State().DatenBank.Append(std::move(emil));
    Add(QStringLiteral("Fritz"), {}, -1);
    ASSERT_TRUE(Watch().SetHours(caesar.DeviceID, 24));
    window->BuildDeviceTree();

    window->MIOverviewClick();
    TFUebersicht* overview = window->OverviewWindow();
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(RunUntil([&] { return overview->isVisible(); }));
    // Keeps watching the model for as long as this test runs and reports breaches of Qt's model
    // rules as warnings in the log.
    QAbstractItemModelTester tester(overview->Model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    QSortFilterProxyModel* sorted = overview->SortedModel;
    // Reads through the sorting proxy, so position 0 is the top row as shown and not the first
    // module of the register.
    const auto column = [&](int c, int role = Qt::DisplayRole) {
        QStringList values;
        for (int row = 0; row < sorted->rowCount(); ++row)
            values << sorted->index(row, c).data(role).toString();
        return values;
    };
    // Modules needing attention come first, and within each group names decide. The checks by
    // position below rest on this order: 0 Berta, 1 Cäsar, 2 Dora, 3 Emil, 4 Anton, 5 Fritz.
    EXPECT_EQ(
        column(TOverviewModel::ModuleColumn),
        QStringList({QStringLiteral("Berta"), QStringLiteral("Cäsar"), QStringLiteral("Dora"),
                     QStringLiteral("Emil"), QStringLiteral("Anton"), QStringLiteral("Fritz")}));
    EXPECT_EQ(overview->LSummary->text(),
              QStringLiteral("6 Module, 4 davon brauchen Aufmerksamkeit"));
    EXPECT_EQ(
        column(TOverviewModel::VoltageColumn),
        QStringList({QStringLiteral("3,05 V"), QStringLiteral("3,30 V"), QStringLiteral("3,30 V"),
                     QStringLiteral("3,10 V"), QStringLiteral("3,25 V"), QStringLiteral("–")}));
    EXPECT_EQ(column(TOverviewModel::ForecastColumn).at(3),
              kNow.date().addDays(10).toString(QStringLiteral("dd.MM.yyyy")));
    // Berta has sent a single report, and one reading gives no trend to forecast from.
    EXPECT_EQ(column(TOverviewModel::ForecastColumn).at(0), QStringLiteral("–"));
    EXPECT_EQ(column(TOverviewModel::OverdueColumn).at(1), QStringLiteral("überfällig"));
    EXPECT_EQ(column(TOverviewModel::OverdueColumn).at(0), QStringLiteral("nicht überwacht"));
    EXPECT_EQ(column(TOverviewModel::OnlineColumn).at(2), QStringLiteral("offline"));
    EXPECT_EQ(column(TOverviewModel::WifiColumn).at(3), QStringLiteral("55 %"));
    EXPECT_EQ(column(TOverviewModel::LastReportColumn).at(5), QStringLiteral("–"));
    EXPECT_EQ(column(TOverviewModel::VoltageColumn, TOverviewModel::PictureNameRole).at(0),
              QStringLiteral("battery-low"));
    EXPECT_EQ(column(TOverviewModel::OverdueColumn, TOverviewModel::PictureNameRole).at(1),
              QStringLiteral("overdue"));

    // Every column sorts by its own value, both ways.
    for (int c = 0; c < TOverviewModel::ColumnCount; ++c) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(c);
            overview->LVModules->sortByColumn(c, order);
            QVariantList keys;
            for (int row = 0; row < sorted->rowCount(); ++row)
                keys << sorted->index(row, c).data(TOverviewModel::SortRole);
            for (int row = 1; row < keys.size(); ++row) {
                // Texts in name order, as the window sorts them.
                const bool texts = keys[row].typeId() == QMetaType::QString;
                // Plain QVariant comparison would judge texts by character codes and disagree with
                // the window on umlauts and numbers, so texts go through the same name comparison.
                const int names =
                    texts ? CompareNames(keys[row - 1].toString(), keys[row].toString()) : 0;
                const auto ordering = texts ? (names < 0   ? QPartialOrdering::Less
                                               : names > 0 ? QPartialOrdering::Greater
                                                           : QPartialOrdering::Equivalent)
                                            : QVariant::compare(keys[row - 1], keys[row]);
                // Only the wrong order is refused, so neighbours with equal keys pass in both
                // directions.
                EXPECT_TRUE(order == Qt::AscendingOrder ? ordering != QPartialOrdering::Greater
                                                        : ordering != QPartialOrdering::Less)
                    << keys[row - 1].toString().toStdString() << " then "
                    << keys[row].toString().toStdString();
            }
        }
    }
    // Emil comes first even in ascending order, so a module without a forecast must not be treated
    // as if its date were the earliest.
    overview->LVModules->sortByColumn(TOverviewModel::ForecastColumn, Qt::AscendingOrder);
    EXPECT_EQ(column(TOverviewModel::ModuleColumn).first(), QStringLiteral("Emil"));
    overview->LVModules->sortByColumn(TOverviewModel::LastReportColumn, Qt::DescendingOrder);
    // Emil reported at kNow itself, Anton and Berta both an hour before. The tie comes out with
    // Anton first although the column runs downwards.
    EXPECT_EQ(
        column(TOverviewModel::ModuleColumn).mid(0, 3),
        QStringList({QStringLiteral("Emil"), QStringLiteral("Anton"), QStringLiteral("Berta")}));

    // A double click opens the module in the editor through the main window's edit command.
    int row = column(TOverviewModel::ModuleColumn).indexOf(QStringLiteral("Dora"));
    QString shownId;
    // Queued before the signal is emitted, because the double click does not return until the
    // editor has been closed.
    QTimer::singleShot(0, editor.get(), [&] {
        shownId = editor->EDeviceID->text();
        editor->BCancel->click();
    });
    emit overview->LVModules->doubleClicked(sorted->index(row, TOverviewModel::ModuleColumn));
    EXPECT_EQ(shownId, dora.DeviceID);
    // The command works on the main window's selection, so the double click has to move that to
    // the same module.
    EXPECT_EQ(window->SelectedDevice(), &dora);
    // Messages still waiting to be written would otherwise be missing from the file read next.
    FlushLog();
    EXPECT_TRUE(LogMessages(State().LogFile())
                    .contains(QStringLiteral("Eintrag \"Dora\" zur Bearbeitung geöffet")));

    // The rows follow a change once the window refreshes.
    dora.PingStatus = 0;
    // The fields are changed directly, past every command, so no event tells the overview; it has
    // to be refreshed by hand.
    dora.LastPingTime = DateTimeToDays(kNow);
    overview->Refresh();
    // Looked up again, as the refresh may have moved Dora to another row.
    row = column(TOverviewModel::ModuleColumn).indexOf(QStringLiteral("Dora"));
    EXPECT_EQ(sorted->index(row, TOverviewModel::OnlineColumn).data().toString(),
              QStringLiteral("online"));
    // Dora's ping was her only trouble, so the four from before become three.
    EXPECT_EQ(overview->Model->AttentionCount(), 3);
}

TEST_F(FleetWindowsTest, TheOverviewFollowsTheEventOfAModuleEditedFromIt) {
    TDeviceData& anton = Add(QStringLiteral("Anton"), {{1, 3.25}});
    Add(QStringLiteral("Berta"), {{2, 3.25}});
    window->MIOverviewClick();
    TFUebersicht* overview = window->OverviewWindow();
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(RunUntil([&] { return overview->isVisible(); }));
    // Sorted here, so the comparison depends on which names are shown and not on how the overview
    // currently orders them.
    const auto names = [&] {
        QStringList values;
        for (int row = 0; row < overview->SortedModel->rowCount(); ++row)
            values << overview->SortedModel->index(row, TOverviewModel::ModuleColumn)
                          .data()
                          .toString();
        values.sort();
        return values;
    };
    ASSERT_EQ(names(), QStringList({QStringLiteral("Anton"), QStringLiteral("Berta")}));

    // A double-click in the overview opens the editor; its OK is a command like any other,
    // and the overview shows the change once its event came.
    bool shown = false;
    QTimer::singleShot(0, editor.get(), [&] {
        shown = editor->isVisible();
        if (!shown)
            return;
        editor->EDeviceName->setText(QStringLiteral("Anna"));
        editor->BOK->click();
    });
    // Emits the overview's own signal, which names the module by its serial, so no row has to be
    // found first.
    emit overview->EditRequested(anton.Serial());
    EXPECT_TRUE(shown);
    // Unlike the test above, nothing calls Refresh. The new name has to arrive through the event
    // that follows the command, and that takes some turns of the event loop.
    EXPECT_TRUE(RunUntil([&] {
        return names() == QStringList({QStringLiteral("Anna"), QStringLiteral("Berta")});
    }));
}

TEST_F(FleetWindowsTest, TheOverviewSortsNamesAsPeopleDoNumbersByValue) {
    // In the second case both Halle 2 entries tie on the first number, so 9 before 10 decides;
    // Halle 10 comes last although the character 1 sorts before 2. The register order differs from
    // the expected one in every case.
    const struct {
        const char* name;
        QStringList names;  // in register order
        QStringList expected;
    } cases[] = {
        {"numbers by value",
         {"Melder 10", "Melder 2", "Melder 1", "Melder 100"},
         {"Melder 1", "Melder 2", "Melder 10", "Melder 100"}},
        {"several numbers",
         {"Halle 10 Tor 1", "Halle 2 Tor 10", "Halle 2 Tor 9"},
         {"Halle 2 Tor 9", "Halle 2 Tor 10", "Halle 10 Tor 1"}},
        {"case ignored, umlauts beside their letter",
         {"Zeder", "äußeres Tor", "Anbau", "büro"},
         {"Anbau", "äußeres Tor", "büro", "Zeder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window and its overview live on through all cases, so the modules of the last case
        // have to go first.
        State().DatenBank.Clear();
        for (const QString& name : c.names)
            Add(name, {{1, 3.25}});
        window->MIOverviewClick();
        TFUebersicht* overview = window->OverviewWindow();
        ASSERT_NE(overview, nullptr);
        ASSERT_TRUE(RunUntil([&] { return overview->isVisible(); }));
        // The first look, as the window opens: the ones needing attention first (nobody here).
        overview->LVModules->sortByColumn(TOverviewModel::StateColumn, Qt::AscendingOrder);
        // The modules were replaced behind the overview's back, so it has to read the register
        // again.
        overview->Refresh();
        QSortFilterProxyModel* sorted = overview->SortedModel;
        const auto shown = [&] {
            QStringList names;
            for (int row = 0; row < sorted->rowCount(); ++row)
                names << sorted->index(row, TOverviewModel::ModuleColumn).data().toString();
            return names;
        };
        // All modules have the same voltage and the same age, so the state column is a tie
        // throughout and the names alone decide.
        EXPECT_EQ(shown(), c.expected);
        // The module column, both ways.
        overview->LVModules->sortByColumn(TOverviewModel::ModuleColumn, Qt::AscendingOrder);
        EXPECT_EQ(shown(), c.expected);
        overview->LVModules->sortByColumn(TOverviewModel::ModuleColumn, Qt::DescendingOrder);
        // No two names in a case are equal, so descending order is the exact reverse.
        QStringList reversed = c.expected;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(shown(), reversed);
        // Closed so that the next case opens the overview afresh.
        overview->close();
    }
}

TEST_F(FleetWindowsTest, TheHistoryDrawsTheSelectedModuleThinnedToThePlotWithItsBands) {
    // Forty days, a report every three minutes: a slow fall with a daily ripple.
    auto made = MakeDevice(QStringLiteral("Tor"), {});
    double lowest = 10;
    double highest = 0;
    // 480 reports a day, one every 0.05 hours, make 19,200 in forty days. That is many times the
    // pixels of a plot, so the line has to be thinned.
    for (int i = 0; i < 40 * 480; ++i) {
        const double hoursAgo = i * 0.05;
        // Seen backwards the voltage climbs by about 0.19 V, with a ripple of 0.02 V that repeats
        // about every 24 hours. All readings stay between roughly 3.10 and 3.33 V.
        const double volts = 3.12 + hoursAgo * 0.0002 + 0.02 * std::sin(hoursAgo / 3.8);
        TGetData report = MakeReport({QStringLiteral("m"), 0, false, false, volts, 40 + i % 50});
        report.Received = DateTimeToDays(kNow) - hoursAgo / 24.0;
        // Picks 20 reports spread over the whole time. They stay out of lowest and highest, so a
        // -1 that reached the line would show as a wrong minimum.
        if (i % 977 == 5)
            report.VDD = -1;  // unreadable: left out of the line
        else {
            lowest = std::min(lowest, volts);
            highest = std::max(highest, volts);
        }
        made->GetData.PushOldest(report);
    }
    TDeviceData& tor = State().DatenBank.Append(std::move(made));
    // Voltages far outside a board module's range, on a module whose hardware version is not
    // known. Adding it also rebuilds the tree, which brings in Tor, appended directly above.
    TDeviceData& unknown = Add(QStringLiteral("Unbekannt"), {{1, 7.5}, {2, 7.4}}, -1);
    window->show();
    Select(&tor);
    window->MIHistoryClick();
    TFVerlauf* history = window->HistoryWindow();
    ASSERT_NE(history, nullptr);
    // Thinning depends on the width of the plot in pixels, which is settled only after the window
    // has been laid out.
    ASSERT_TRUE(
        RunUntil([&] { return history->isVisible() && history->Chart->plotArea().width() > 100; }));
    EXPECT_EQ(history->ShownSerial(), tor.Serial());
    EXPECT_EQ(history->LModule->text(), QStringLiteral("Tor"));

    history->SetZoom(TFVerlauf::ZoomAll);
    const int columns = history->DrawnColumns();
    EXPECT_NEAR(columns, history->Chart->plotArea().width(), 1);
    const QList<QPointF> line = history->VoltageSeries->points();
    ASSERT_FALSE(line.isEmpty());
    // At most four points for each pixel column, plus one leading in on either side. A plot 600
    // pixels wide may hold 2,402 points instead of over 19,000.
    EXPECT_LE(line.size(), 4 * columns + 2);
    const auto [minIt, maxIt] = std::minmax_element(
        line.begin(), line.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    // The extremes must survive the thinning as the very values reported. Averaging, or keeping
    // every nth report, would flatten or miss them.
    EXPECT_DOUBLE_EQ(minIt->y(), lowest);
    EXPECT_DOUBLE_EQ(maxIt->y(), highest);
    EXPECT_LE(history->WifiSeries->count(), 4 * columns + 2);
    // The bands: VDDMin to VDDWarn and VDDWarn to VDDMax of a board module.
    ASSERT_TRUE(history->WarnBand->isVisible() && history->NormalBand->isVisible());
    // The two bands meet at 3.1 without a gap. Their edges are level, so the first point of each
    // stands for the whole edge.
    EXPECT_DOUBLE_EQ(history->WarnBand->lowerSeries()->at(0).y(), 3.0);
    EXPECT_DOUBLE_EQ(history->WarnBand->upperSeries()->at(0).y(), 3.1);
    EXPECT_DOUBLE_EQ(history->NormalBand->lowerSeries()->at(0).y(), 3.1);
    EXPECT_DOUBLE_EQ(history->NormalBand->upperSeries()->at(0).y(), 3.35);
    // The readings alone would need only about 3.10 to 3.33 V, so the axis has to be widened to
    // show the bands in full.
    EXPECT_LE(history->VoltageAxis->min(), 3.0);
    EXPECT_GE(history->VoltageAxis->max(), 3.35);

    // The bands lie behind the voltage only: the Wi-Fi line is in a plot of its own, with no
    // band in it, lined up below the voltage's on the same time span.
    ASSERT_NE(history->WifiSeries->chart(), nullptr);
    EXPECT_NE(history->WifiSeries->chart(), history->VoltageSeries->chart());
    for (const QAbstractSeries* series : history->WifiSeries->chart()->series())
        EXPECT_NE(series->type(), QAbstractSeries::SeriesTypeArea) << series->name().toStdString();
    EXPECT_FALSE(history->Chart->series().contains(history->WifiSeries));
    // The plots start at different places when their axis labels differ in width and are lined up
    // only after layout, hence the wait. One pixel of rounding is allowed.
    ASSERT_TRUE(RunUntil([&] {
        const QRectF voltage = history->Chart->plotArea();
        const QRectF wifi = history->WifiChart->plotArea();
        return qAbs(voltage.left() - wifi.left()) <= 1 && qAbs(voltage.right() - wifi.right()) <= 1;
    })) << "the plots stand one above the other";
    EXPECT_GT(history->WifiChartView->geometry().top(), history->ChartView->geometry().bottom());
    EXPECT_EQ(history->WifiTimeAxis->min(), history->TimeAxis->min());
    EXPECT_EQ(history->WifiTimeAxis->max(), history->TimeAxis->max());

    // The day: the time axis spans the last 24 hours; the line stays in it but for the one
    // point on each side that leads in.
    const struct {
        TFVerlauf::TZoom zoom;
        int days;
    } zooms[] = {{TFVerlauf::ZoomDay, 1}, {TFVerlauf::ZoomWeek, 7}, {TFVerlauf::ZoomMonth, 30}};
    for (const auto& zoom : zooms) {
        SCOPED_TRACE(zoom.days);
        history->SetZoom(zoom.zoom);
        EXPECT_EQ(history->TimeAxis->max(), kNow);
        EXPECT_EQ(history->TimeAxis->min(), kNow.addDays(-zoom.days));
        const QList<QPointF> zoomed = history->VoltageSeries->points();
        const qreal from = static_cast<qreal>(kNow.addDays(-zoom.days).toMSecsSinceEpoch());
        int outside = 0;
        // Only the left side is counted, as the newest report lies exactly at kNow, the right
        // edge, and nothing can follow it. The one point outside lets the line enter from the edge
        // instead of starting inside the plot.
        for (const QPointF& point : zoomed)
            outside += point.x() < from ? 1 : 0;
        EXPECT_EQ(outside, 1);
    }

    // The history follows the tree; a module without a known range has no bands; the root
    // shows nothing.
    Select(&unknown);
    // ShowDevice is not called: changing the selection in the tree has to be enough.
    EXPECT_EQ(history->ShownSerial(), unknown.Serial());
    EXPECT_EQ(history->VoltageSeries->count(), 2);
    // Without a known range there is nothing to measure the voltage against, so all four bands
    // must go, including those that were visible for Tor a moment ago.
    EXPECT_FALSE(history->WarnBand->isVisible() || history->NormalBand->isVisible() ||
                 history->LowBand->isVisible() || history->HighBand->isVisible());
    Select(nullptr);
    // Serial 0 stands for no module. The line has to be emptied too, or the last module's readings
    // would remain under the new caption.
    EXPECT_EQ(history->ShownSerial(), 0u);
    EXPECT_EQ(history->VoltageSeries->count(), 0);
    EXPECT_EQ(history->LModule->text(), QStringLiteral("Kein Modul im Baum ausgewählt"));
}
