/*
 * Drives the real main window with scripted answers in place of message boxes, and checks that
 * register, tree, report list, actions, log and tray agree after each step. Tests fill the
 * register either directly through Add, after which the tree must be built or extended, or through
 * Arrive, which prepares and stores a report as a web request would. Node, Select and SelectRow
 * then act on the views, while Listed, Picture, Enabled and Log read the outcome back as plain
 * strings. Tree position 0 is the root and position n stands for register entry n - 1. Arrivals
 * may be held back by the arrival view, so tests that look at the list afterwards call RefreshNow.
 */
#include "intake/ReportIntake.h"
#include "intake/TWebService.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/TReportListModel.h"
#include "ui/main/TArrivalView.h"
#include "ui/main/TNoticePopup.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/ULarkwireServer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <future>

namespace {

// Runs a callback while a question is open, as the event loop would run a report then.
class TDialogsWithInterruption : public TScriptedDialogs {
public:
    // Works once: the next question runs it and clears it, so a test sets it again for each
    // question it wants to interrupt.
    std::function<void()> WhileAsking;
    bool Confirm(const QString& text) override {
        // std::exchange empties the member before the callback runs. A callback that itself leads
        // to a question therefore does not call itself again, and the function object stays alive
        // as a temporary while it runs.
        if (WhileAsking)
            std::exchange(WhileAsking, nullptr)();
        return TScriptedDialogs::Confirm(text);
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        // Kept aside before the file is removed, for the one test that checks the start-up lines.
        // From then on Log() returns what the test itself has caused.
        startLog = Log();
        // Start-up lines are not what these tests look at.
        QFile::remove(State().LogFile());
    }
    void TearDown() override {
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        // A leftover answer means that the window skipped a question the test had counted on.
        // Without this check a delete that no longer asks could go unnoticed.
        EXPECT_TRUE(dialogs.ConfirmAnswers.empty()) << "a scripted question was never asked";
    }

    // Belongs to the current window. References taken from it end with window.reset() and
    // Restart(), so look them up again afterwards.
    TServerState& State() { return window->State(); }

    // Hands the module to the register and returns it in place; the tree is not told. Tests keep
    // such a reference while adding further modules, so the register must not move its entries
    // when it grows.
    TDeviceData& Add(std::unique_ptr<TDeviceData> device) {
        return State().DatenBank.Append(std::move(device));
    }

    // The standard register: three modules, built into the tree.
    void ThreeModules() {
        // Each report reads: text, status, open, hidden, with the newest first. So t3 is open, t2
        // is done and hidden, t1 is done with status 1, and k2 and k1 are done with status 0 and
        // 2. "Tor" is the one module given an address and "Leer" has no reports, which the tests
        // of the enabled states build on.
        Add(MakeDevice(QStringLiteral("Tor"),
                       {{"t3", 2, true, false}, {"t2", 0, false, true}, {"t1", 1, false, false}}))
            .DeviceIP = QStringLiteral("10.0.0.7");
        Add(MakeDevice(QStringLiteral("Keller"),
                       {{"k2", 0, false, false}, {"k1", 2, false, false}}));
        Add(MakeDevice(QStringLiteral("Leer"), {}));
        window->BuildDeviceTree();
    }

    // Position 0 is the root; position n is its child n - 1 and so register entry n - 1. With the
    // three modules, Node(2) is "Keller", which is DatenBank[1].
    QTreeWidgetItem* Node(int position) {
        QTreeWidgetItem* root = window->TreeView1->topLevelItem(0);
        return position == 0 ? root : root->child(position - 1);
    }
    // Sets the current item as well as the selection. Qt keeps the two apart, and the window may
    // react to either.
    void Select(int position) {
        window->TreeView1->clearSelection();
        window->TreeView1->setCurrentItem(Node(position));
        Node(position)->setSelected(true);
    }
    void SelectRow(int row) {
        window->ListView1->selectionModel()->setCurrentIndex(
            window->ListModel->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Gives the first row with this text, or -1 when the filter or the tree selection keeps the
    // report out. Tests use the -1 to prove that a report is not listed, so texts should be unique
    // within a test that relies on it.
    int RowOf(const QString& message) {
        for (int row = 0; row < window->ListModel->rowCount(); ++row)
            if (window->ListModel->RecordAt(row)->Message.Text() == message)
                return row;
        return -1;
    }
    QStringList Listed() {
        QStringList messages;
        for (int row = 0; row < window->ListModel->rowCount(); ++row)
            messages << window->ListModel->RecordAt(row)->Message.Text();
        return messages;
    }
    // The item carries the name of its picture under a role, so the tests compare names and need
    // no pixels. The role is the one that the report list model defines.
    QString Picture(int position) {
        return Node(position)->data(0, TReportListModel::PictureNameRole).toString();
    }
    // Yields an empty string for a node without a mark, since an unset role gives an invalid
    // QVariant.
    QString StatePicture(int position) {
        return Node(position)->data(0, TReportListModel::StatePictureNameRole).toString();
    }
    // Enabled states of AOpenInWebbrowser, AEditEntry, ADeleteEntry, ADeleteMessages,
    // ADeleteMessage as "10110".
    QString Enabled() {
        QString states;
        // The order of this list fixes the meaning of the digits. "01101", for example, allows
        // editing and deleting the module and deleting a report, but neither opening the web page
        // nor deleting all reports. Tests that cut out digits with mid() depend on it too.
        for (QAction* action : {window->AOpenInWebbrowser, window->AEditEntry, window->ADeleteEntry,
                                window->ADeleteMessages, window->ADeleteMessage})
            states += action->isEnabled() ? u'1' : u'0';
        return states;
    }
    QStringList Log() { return LogMessages(State().LogFile()); }

    // A report entered as the web service enters it, through the window's arrival view.
    void Arrive(const QString& deviceId, const QString& name, const QString& message,
                int status = 2, const QDateTime& received = QDateTime::currentDateTime()) {
        // The device id decides where the report goes: "id-Tor" reaches the module "Tor" made by
        // MakeDevice, while an unknown id such as "id-Neu" creates a new module.
        TReportRequest request;
        request.Document = QStringLiteral("/");
        request.RemoteIP = QStringLiteral("192.168.1.30");
        request.Command = QStringLiteral("GET");
        request.Params = {QStringLiteral("deviceid=") + deviceId, QStringLiteral("wifi=70"),
                          QStringLiteral("devicename=") + name,
                          QStringLiteral("message=") + message,
                          QStringLiteral("status=%1").arg(status)};
        const TPreparedReport prepared = PrepareReport(request);
        // A fatal assertion leaves only this helper. The test is marked as failed but continues
        // with its next line, without the report.
        ASSERT_TRUE(prepared.Apply);
        // The time of receipt is handed in, so a test can fix the order of reports by time instead
        // of depending on how fast it runs.
        window->Engine().Commands().StoreReport(request, prepared.Values, received);
    }
    // Takes the first register entry, whatever it is called, so it holds only while the three
    // modules are in place and "Tor" has not been deleted.
    TDeviceData& Tor() { return State().DatenBank[0]; }
    // The setting AfterSend applied to the newest report of "Tor", as a delivery applies it.
    void AfterSend(int afterSend) {
        // Position 0 is the newest report. In the tests below the value 1 marks it done and 2
        // hides it. Only the register is changed here; the caller has to bring the list up to
        // date, by a rebuild or through ReportStateChanged.
        window->Engine().Commands().AfterSend(TRegisterCommands::RefOf(Tor(), 0), afterSend);
    }
    QString SelectedMessage() {
        // RecordAt may return null, as it does when no row is selected; the result is then an
        // empty string, which the tests read as "nothing selected".
        const TGetData* report = window->ListModel->RecordAt(window->SelectedRow());
        return report ? report->Message.Text() : QString();
    }
    // A window as at start, holding the three modules.
    void Restart() {
        // The old window is destroyed before the new one is made. A plain assignment would
        // construct the second window first, and for a moment two of them would work on the same
        // data directory.
        window.reset();
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        QFile::remove(State().LogFile());
        ThreeModules();
    }

    QTemporaryDir dataDir;
    QStringList startLog;
    // Declared before the window, so it is destroyed after it: members go in reverse order, and
    // the window holds on to these dialogs.
    TDialogsWithInterruption dialogs;
    std::unique_ptr<TFLarkwireServer> window;
};

TEST_F(MainWindowTest, StartReadsTheSettingsAndLogsTheStart) {
    EXPECT_EQ(startLog, (QStringList{"PushQueue wurde erstellt", "EmailQueue wurde erstellt",
                                     "DatenBank wurde erstellt",
                                     "Programm wurde gestartet, Log-Einträge aktiv! "}));
    EXPECT_EQ(State().Settings.WebServerPort, 80);
    EXPECT_EQ(State().Settings.CurrentDir, State().DataDir);
    // Construction alone does not make the program ready; that comes with the first activation,
    // which has a test of its own below.
    EXPECT_FALSE(State().Ready);
    EXPECT_FALSE(State().Changed);

    // With the settings of a file, and the log switched off, nothing is logged.
    window.reset();
    // The first window has left a log behind, which would spoil the check at the end that no log
    // file exists. The path is spelled out because State() goes through the window, and that is
    // gone at this point.
    QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
    WriteFileBytes(
        dataDir.filePath(QStringLiteral("Larkwire.ini")),
        "[General]\r\nLogAktiv=0\r\nAutoHide=1\r\n[WebServer]\r\nWebServerPort=8080\r\n");
    window = std::make_unique<TFLarkwireServer>(dialogs, QString());
    EXPECT_EQ(State().Settings.WebServerPort, 8080);
    EXPECT_TRUE(State().Settings.AutoHide);
    EXPECT_FALSE(QFile::exists(State().LogFile()));
}

TEST_F(MainWindowTest, ActionsCarryTheirCaptionsHintsShortcutsAndPictures) {
    struct Case {
        QAction* action;
        const char* caption;
        const char* hint;
        const char* shortcut;
    };
    const Case cases[] = {
        {window->ANewFile, "Neu Datei", "Erstellt eine neue Datei", "Ctrl+N"},
        {window->AOpenfile, "Öffnen", "Öffnen einer bereits vorhandenen Datei", "Ctrl+O"},
        {window->ASavefile, "Speichern", "Speichern der aktuellen Datei", "Ctrl+S"},
        {window->ASaveFileAs, "Speichern unter", "Datei speichern untern neuem Namen", "Ctrl+A"},
        {window->AClose, "Beenden", "Anwendung schließen", "Alt+X"},
        {window->AOpenInWebbrowser, "Geräte Configuration",
         "Geräte Configuration im Webbrowser öffnen", ""},
        {window->ANewEntry, "Neuer Eintrag", "Neuen Eintrag erzeugen", "Ctrl+N"},
        {window->AEditEntry, "Eintrag bearbeiten", "Ausgewählten Eintrag bearbeiten", "Ctrl+E"},
        {window->ADeleteEntry, "Eintrag löschen",
         "Löscht das ausgewälten Messenger Modul und dessen Nachrichten", "Ctrl+Del"},
        {window->ADeleteMessages, "Alle Nachrichten löschen",
         "Löscht alle Nachrichten des ausgewählten Eintrags", "Ctrl+Del"},
        {window->ADeleteMessage, "Nachricht löschen",
         "Löscht alle Nachricht des ausgewählten Mesenger Moduls", "Del"},
        {window->ASettings, "Einstellungen", "Öffnet den Dialog für die Programmeinstellungen",
         "Ctrl+E"},
    };
    for (const Case& c : cases) {
        // Captions are compared through Caption() and so without their mnemonics, which may change
        // without touching this table. The literals are UTF-8, hence fromUtf8 for the umlauts.
        EXPECT_EQ(Caption(c.action->text()), QString::fromUtf8(c.caption));
        EXPECT_EQ(c.action->toolTip(), QString::fromUtf8(c.hint)) << c.caption;
        // toString() uses the portable format by default, so the names of the keys are the same
        // under any system language.
        EXPECT_EQ(c.action->shortcut().toString(), QString::fromUtf8(c.shortcut)) << c.caption;
    }
    EXPECT_FALSE(window->ANewEntry->isVisible());
    EXPECT_EQ(window->CBTVFilter->currentIndex(), 0);
    EXPECT_EQ(window->CBTVFilter->currentText(), QStringLiteral("Alle Meldungen"));
    EXPECT_EQ(window->TBWebServer->toolTip(), QStringLiteral("Webserver Starten/Stoppen"));
}

TEST_F(MainWindowTest, TreeShowsOneNodePerModuleWithPicturesByState) {
    EXPECT_EQ(window->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(Node(0)->text(0), QStringLiteral("Alle Einträge"));
    EXPECT_EQ(Node(0)->childCount(), 0);
    EXPECT_EQ(Picture(0), QStringLiteral("root"));

    // open report hidden; only done reports; out of range newest (hardware 3: 11 .. 25);
    // an older report out of range does not count; failed ping wins over voltage.
    Add(MakeDevice(QStringLiteral("A"), {{"", 0, true, true}}));
    Add(MakeDevice(QStringLiteral("B"), {{"", 0, false, false}}));
    // The voltage 25.0 lies exactly on the upper bound and still gets the warning, so the bound
    // itself already counts as out of range. The last argument is the hardware number, which
    // selects the range.
    Add(MakeDevice(QStringLiteral("C"), {{"", 0, false, false, 25.0}}, 3));
    Add(MakeDevice(QStringLiteral("D"), {{"", 0, false, false, 12.0}, {"", 0, false, false, 1.0}},
                   3));
    TDeviceData& pinged = Add(MakeDevice(QStringLiteral("E"), {{"", 0, false, false, 40.0}}, 3));
    pinged.PingDeviceIP = true;
    pinged.PingStatus = 2;
    TDeviceData& unwatched = Add(MakeDevice(QStringLiteral("F"), {{"", 0, false, false}}));
    unwatched.PingStatus = 2;  // not watched: no mark
    // The same 3.2 would lie outside the range of hardware 3. With hardware -1 the node gets no
    // mark.
    Add(MakeDevice(QStringLiteral("G"), {{"", 0, false, false, 3.2}}, -1));
    window->BuildDeviceTree();

    struct Expected {
        const char* caption;
        const char* picture;
        const char* state;
    };
    const Expected expected[] = {
        {"A", "device-open", ""},
        {"B", "device-ok", ""},
        {"C", "device-ok", "voltage-warning"},
        {"D", "device-ok", ""},
        {"E", "device-ok", "ping-failed"},
        {"F", "device-ok", ""},
        {"G", "device-ok", ""},
    };
    ASSERT_EQ(Node(0)->childCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Node(i + 1)->text(0), QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(Picture(i + 1), QString::fromUtf8(expected[i].picture)) << expected[i].caption;
        EXPECT_EQ(StatePicture(i + 1), QString::fromUtf8(expected[i].state)) << expected[i].caption;
        // Compares addresses, not contents: node i + 1 must stand for register entry i itself,
        // because commands on a node act on the module found this way.
        EXPECT_EQ(window->DeviceOfNode(Node(i + 1)), &State().DatenBank[i]);
    }
    // The root is the current node and selected: the list shows what it stands for.
    EXPECT_EQ(window->TreeView1->selectedItems(), QList<QTreeWidgetItem*>{Node(0)});
    EXPECT_EQ(window->TreeView1->currentItem(), Node(0));
    // The only report of A is hidden, D has two and the other five modules have one each: 0 + 2 +
    // 5 = 7 rows.
    EXPECT_EQ(window->ListModel->rowCount(), 7);
    EXPECT_EQ(window->DeviceOfNode(Node(0)), nullptr);
}

TEST_F(MainWindowTest, RootListsEveryModuleGroupedAndEachFilterNarrowsIt) {
    ThreeModules();
    Select(0);
    // Filter 0 leaves out hidden reports, so t2 is missing, while done ones such as t1 stay in.
    EXPECT_EQ(Listed(), (QStringList{"t3", "t1", "k2", "k1"}));

    struct Case {
        int filter;
        QStringList listed;
    };
    // Filter 1 adds the hidden reports, 2 keeps open ones, 3 done ones and 7 hidden ones. Filters
    // 4, 5 and 6 go by status 1, 0 and 2. Filter 6 also wants the report open: k1 has status 2 but
    // is done and stays out. Filter 5 gives k2 and not t2, which has status 0 too but is hidden.
    // With -1 the combo box has no entry chosen, and the list is empty.
    const Case cases[] = {
        {1, {"t3", "t2", "t1", "k2", "k1"}},
        {2, {"t3"}},
        {3, {"t1", "k2", "k1"}},
        {4, {"t1"}},
        {5, {"k2"}},
        {6, {"t3"}},
        {7, {"t2"}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        window->CBTVFilter->setCurrentIndex(c.filter);
        EXPECT_EQ(Listed(), c.listed) << "filter " << c.filter;
    }
    window->CBTVFilter->setCurrentIndex(0);
    Select(2);
    EXPECT_EQ(Listed(), (QStringList{"k2", "k1"}));
    Select(3);
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_FALSE(State().Changed) << "selecting and filtering change nothing";
}

TEST_F(MainWindowTest, EnabledStatesFollowTheLastEvent) {
    // The window's creation builds the tree, whose root it selects.
    EXPECT_EQ(Enabled(), QStringLiteral("00001")) << "window created";
    // Switched on by hand, so the check after the rebuild proves that BuildDeviceTree sets the
    // state again and does not merely leave it as it was.
    window->ADeleteMessages->setEnabled(true);
    ThreeModules();
    EXPECT_EQ(Enabled(), QStringLiteral("00001")) << "BuildDeviceTree";
    Select(0);
    EXPECT_EQ(Enabled(), QStringLiteral("00001")) << "root selected";
    Select(1);
    EXPECT_EQ(Enabled(), QStringLiteral("11111")) << "module with address and reports";
    Select(3);
    EXPECT_EQ(Enabled(), QStringLiteral("01101")) << "module without address and reports";
    Select(1);
    SelectRow(0);
    // The digits depend on the last event, not only on what is selected. Choosing a row turns off
    // editing and deleting the module, giving "10011". The same row kept through a click on the
    // tree gives "11111", as the table of selection cases further down expects.
    EXPECT_EQ(Enabled(), QStringLiteral("10011")) << "row selected";
    window->ListView1->clearSelection();
    EXPECT_EQ(Enabled(), QStringLiteral("10010")) << "list selection emptied";
    // The row was just deselected, and without a selected row the deletion below would ask nothing
    // and leave the scripted answer unused.
    SelectRow(0);

    dialogs.ConfirmAnswers = {true};
    window->ADeleteMessageExecute();
    // The third digit stands for ADeleteEntry.
    EXPECT_EQ(Enabled().mid(2, 1), QStringLiteral("0")) << "report deleted";

    Select(2);
    dialogs.ConfirmAnswers = {true};
    window->ADeleteEntryExecute();
    // Digits two and three stand for AEditEntry and ADeleteEntry: with the module gone there is
    // nothing left for them to act on.
    EXPECT_EQ(Enabled().mid(1, 2), QStringLiteral("00")) << "module deleted";
}

TEST_F(MainWindowTest, MarkingDoneAndOpenAgainFollowsAutoHide) {
    ThreeModules();
    Select(1);
    for (bool autoHide : {false, true}) {
        State().Settings.AutoHide = autoHide;
        // The first round has set the mark already, so it is cleared to prove that the second
        // round sets it too.
        State().Changed = false;
        SelectRow(RowOf(QStringLiteral("t3")));
        window->ListView1DblClick();
        // Refers to the record in the register and is read again after the report was reopened.
        // This holds because a change of state leaves the record at its position.
        const TGetData& report = State().DatenBank[0].GetData[0];
        EXPECT_FALSE(report.IsAktiv());
        EXPECT_EQ(report.IsHidden(), autoHide);
        EXPECT_TRUE(State().Changed);
        // Both rounds share one line: without AutoHide the done report must still be listed, with
        // it the report must be gone from this filter.
        EXPECT_EQ(RowOf(QStringLiteral("t3")) >= 0, !autoHide) << "listed under Alle Meldungen";
        EXPECT_EQ(Picture(1), QStringLiteral("device-ok")) << "no open report left";

        // Open again, from the list that shows hidden reports too.
        window->CBTVFilter->setCurrentIndex(1);
        // The row is looked up anew, because under the other filter the same report may stand at a
        // different row number.
        SelectRow(RowOf(QStringLiteral("t3")));
        window->ListView1DblClick();
        EXPECT_TRUE(report.IsAktiv());
        EXPECT_FALSE(report.IsHidden());
        EXPECT_EQ(Picture(1), QStringLiteral("device-open"));
        // Back to the filter that both the next round and the code after the loop start from.
        window->CBTVFilter->setCurrentIndex(0);
    }
    // The report stays selected through the rebuild.
    SelectRow(RowOf(QStringLiteral("t1")));
    window->ListView1DblClick();
    EXPECT_EQ(window->SelectedRow(), RowOf(QStringLiteral("t1")));
}

TEST_F(MainWindowTest, ListMenuOffersWhatTheSelectedReportAllows) {
    ThreeModules();
    window->CBTVFilter->setCurrentIndex(1);
    Select(1);
    struct Case {
        const char* message;
        bool changeState;
        bool hide;
        const char* hideCaption;
    };
    // An open report cannot be hidden, and a hidden one cannot change between open and done before
    // it is shown again. A done, visible report allows both.
    const Case cases[] = {
        {"t3", true, false, "Eintrag ausblenden"},  // open
        {"t1", true, true, "Eintrag ausblenden"},   // done
        {"t2", false, true, "Eintrag einblenden"},  // hidden
    };
    for (const Case& c : cases) {
        SelectRow(RowOf(QString::fromUtf8(c.message)));
        // Called directly in place of opening the menu: it sets the entries for the current row,
        // so it has to run again after each change of the selection.
        window->PMListViewPopup();
        EXPECT_EQ(window->PMChangeState->isEnabled(), c.changeState) << c.message;
        EXPECT_EQ(window->PMHideGetData->isEnabled(), c.hide) << c.message;
        EXPECT_EQ(Caption(window->PMHideGetData->text()), QString::fromUtf8(c.hideCaption))
            << c.message;
    }
    window->ListView1->clearSelection();
    window->PMListViewPopup();
    EXPECT_FALSE(window->PMChangeState->isEnabled());
    EXPECT_FALSE(window->PMHideGetData->isEnabled());

    // Showing the hidden report again.
    SelectRow(RowOf(QStringLiteral("t2")));
    window->PMHideGetDataClick();
    // Index 1 is the register position of t2. It has nothing to do with the row in the list, which
    // depends on the filter.
    EXPECT_FALSE(State().DatenBank[0].GetData[1].IsHidden());
    EXPECT_TRUE(State().Changed);
    window->CBTVFilter->setCurrentIndex(0);
    EXPECT_EQ(Listed(), (QStringList{"t3", "t2", "t1"}));
}

TEST_F(MainWindowTest, DeletingOneReportAsksAndRemovesExactlyTheSelectedRecord) {
    ThreeModules();
    window->CBTVFilter->setCurrentIndex(3);  // done, not hidden: t1 only of the first module
    Select(1);
    ASSERT_EQ(Listed(), QStringList{"t1"});

    // Row 0 of the list is t1, which is entry 2 of the register. A deletion that took the row
    // number for a register position would remove t3, and the checks below would show it.
    SelectRow(0);
    dialogs.ConfirmAnswers = {false};
    window->ADeleteMessageExecute();
    // After "no" the register still has its three reports, and the data do not count as changed
    // either.
    EXPECT_EQ(State().DatenBank[0].GetDataCount(), 3);
    EXPECT_FALSE(State().Changed);

    dialogs.ConfirmAnswers = {true};
    window->ADeleteMessageExecute();
    EXPECT_EQ(dialogs.Asked.last(),
              QStringLiteral("Confirm: Sollen die ausgewählte Meldung wirklich gelöscht werden?"));
    const TDeviceData& device = State().DatenBank[0];
    ASSERT_EQ(device.GetDataCount(), 2);
    EXPECT_EQ(device.GetData[0].Message.Text(), QStringLiteral("t3"));
    EXPECT_EQ(device.GetData[1].Message.Text(), QStringLiteral("t2"));
    EXPECT_TRUE(State().Changed);
    EXPECT_EQ(Log(), QStringList{"Nachricht \"t1\" gelöscht"});
    EXPECT_TRUE(Listed().isEmpty());

    // The root selected, or no row: nothing is asked, nothing changes.
    Select(0);
    window->CBTVFilter->setCurrentIndex(0);
    // A row is selected here, so it is the selected root alone that keeps the command from
    // deleting. The call after Select(1) tries the opposite: a module, but no row.
    SelectRow(0);
    window->ADeleteMessageExecute();
    Select(1);
    window->ADeleteMessageExecute();
    EXPECT_EQ(device.GetDataCount(), 2);
}

TEST_F(MainWindowTest, DeletingAReportFindsItAgainWhenReportsArriveDuringTheQuestion) {
    ThreeModules();
    Select(1);
    SelectRow(RowOf(QStringLiteral("t1")));
    dialogs.ConfirmAnswers = {true};
    // Plays the part of a report that comes in while the question is open. Before it t1 is
    // register entry 2, afterwards entry 3. A position remembered from before the question would
    // hit t2, so the record has to be found again after the answer.
    dialogs.WhileAsking = [this] {
        // What the intake does for a known module.
        TDeviceData& device = State().DatenBank[0];
        device.InsertReport(MakeReport({"t4", 2, true, false}));
        // Rebuilds the list as well, so the row numbers from before the question are no longer
        // valid either.
        window->TreeView1Click();
    };
    window->ADeleteMessageExecute();
    QStringList remaining;
    for (const TGetData& report : State().DatenBank[0].GetData)
        remaining << report.Message.Text();
    EXPECT_EQ(remaining, (QStringList{"t4", "t3", "t2"}));
    EXPECT_EQ(Log(), QStringList{"Nachricht \"t1\" gelöscht"});
}

TEST_F(MainWindowTest, DeletingAllReportsOfAModule) {
    ThreeModules();
    Select(1);
    dialogs.ConfirmAnswers = {false};
    window->ADeleteMessagesExecute();
    EXPECT_EQ(State().DatenBank[0].GetDataCount(), 3);
    EXPECT_FALSE(State().Changed);

    // Any value other than the number of stored reports will do. It shows that the count of
    // received reports is independent of those still kept, and that deleting them does not reset
    // it.
    const qint32 received = State().DatenBank[0].ReceivedCount = 17;
    dialogs.ConfirmAnswers = {true};
    window->ADeleteMessagesExecute();
    EXPECT_EQ(dialogs.Asked.last(),
              QStringLiteral("Confirm: Sollen wirklich alle Nachrichten des ausgewählten "
                             "Messenger Moduls gelöscht werden?"));
    EXPECT_EQ(State().DatenBank[0].GetDataCount(), 0);
    EXPECT_EQ(State().DatenBank[0].ReceivedCount, received);
    EXPECT_TRUE(State().Changed);
    EXPECT_TRUE(Listed().isEmpty());
    // The open report t3 was what gave the node its "device-open" picture; with it gone the node
    // has to change over.
    EXPECT_EQ(Picture(1), QStringLiteral("device-ok"));
    EXPECT_EQ(Log(), QStringList{"Alle Nachrichten von Modul \"Tor\" wurden gelöscht"});

    // The root: no question.
    Select(0);
    window->ADeleteMessagesExecute();
    EXPECT_EQ(State().DatenBank[1].GetDataCount(), 2);
}

TEST_F(MainWindowTest, DeletingAModuleKeepsNodeAndRegisterInStep) {
    ThreeModules();
    Select(2);
    dialogs.ConfirmAnswers = {false};
    window->ADeleteEntryExecute();
    EXPECT_EQ(State().DatenBank.Count(), 3);

    dialogs.ConfirmAnswers = {true};
    window->ADeleteEntryExecute();
    EXPECT_EQ(dialogs.Asked.last(),
              QStringLiteral("Confirm: Soll das ausgewählte Messanger Modul mit allen "
                             "Nachrichten wirklich gelöscht werden?"));
    ASSERT_EQ(State().DatenBank.Count(), 2);
    ASSERT_EQ(Node(0)->childCount(), 2);
    // "Leer" moves up from position 3 to 2 in the tree and from entry 2 to 1 in the register. Node
    // and entry must move together, or the next command would act on the wrong module.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(window->DeviceOfNode(Node(i + 1)), &State().DatenBank[i]);
    EXPECT_EQ(Node(2)->text(0), QStringLiteral("Leer"));
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_TRUE(State().Changed);
    EXPECT_EQ(Log(), QStringList{"Modul \"Keller\", mit allen Nachrichten wurde gelöscht"});

    // Later captions still reach the right node.
    window->SetDeviceNodeCaption(1, QStringLiteral("Leer neu"));
    // The position counts register entries from 0, so 1 reached Node(2) above. With two modules
    // left, 2 lies just past the end; it and -1 must be ignored without touching a node.
    window->SetDeviceNodeCaption(2, QStringLiteral("nowhere"));
    window->SetDeviceNodeCaption(-1, QStringLiteral("nowhere"));
    EXPECT_EQ(Node(2)->text(0), QStringLiteral("Leer neu"));

    Select(0);
    window->ADeleteEntryExecute();  // the root: nothing asked
    EXPECT_EQ(State().DatenBank.Count(), 2);
}

TEST_F(MainWindowTest, NewNodeIsAddedLastSelectedAndGetsItsPictures) {
    ThreeModules();
    Select(0);
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Neu"), {}));
    // The caption is taken as given and need not match the name of the module. With true as last
    // argument the new node becomes the selected one, as SelectedDevice() confirms below.
    window->AddDeviceNode(device, QStringLiteral("Neu [New Device]"), true);
    device.InsertReport(MakeReport({"n1", 2, true, false}));
    // The report went straight into the register, so the list has to be filled again before it can
    // show it.
    window->TreeView1Click();
    ASSERT_EQ(Node(0)->childCount(), 4);
    EXPECT_EQ(Node(4)->text(0), QStringLiteral("Neu [New Device]"));
    EXPECT_EQ(window->SelectedDevice(), &device);
    EXPECT_EQ(Listed(), QStringList{"n1"});
    // The picture is read after the pending events have run, since the window may bring it up to
    // date from the event loop and not within the call.
    QCoreApplication::processEvents();
    EXPECT_EQ(Picture(4), QStringLiteral("device-open"));
}

TEST_F(MainWindowTest, TooltipsDescribeWhatIsUnderTheMouse) {
    ThreeModules();
    EXPECT_EQ(window->TreeView1Hint(Node(0)),
              QStringLiteral("Zum bearbeiten doppelklick auf einen Eintrag"));
    EXPECT_EQ(window->TreeView1Hint(nullptr),
              QStringLiteral("Zum bearbeiten doppelklick auf einen Eintrag"));
    EXPECT_TRUE(window->TreeView1Hint(Node(1)).contains(QStringLiteral("Geräte IP: 10.0.0.7\r\n")));
    Select(1);
    // Row 0 is t3: status 2, open and not hidden. The lines are separated by CR and LF, which the
    // comparison includes.
    EXPECT_EQ(window->ListView1Hint(0),
              QStringLiteral("Status:  Message\r\nAktiv: Aktiv\r\nSichtbar: eingeblendet\r\n"
                             "Zustellung: keine verzeichnet"));
    // Row 99 does not exist. The general hint comes back instead of an access past the end of the
    // list.
    EXPECT_EQ(window->ListView1Hint(99),
              QStringLiteral("Doppelklick um den aktuellen Status des Eintrags zu ändern"));
}

TEST_F(MainWindowTest, OpeningTheConfigurationPageNeedsAnAddress) {
    ThreeModules();
    // The three calls lead to one entry in Asked: "Tor" has an address, "Leer" has none and the
    // root is no module. The scripted dialogs record the address, so no browser is opened.
    Select(1);
    window->AOpenInWebbrowserExecute();
    Select(3);
    window->AOpenInWebbrowserExecute();
    Select(0);
    window->AOpenInWebbrowserExecute();
    EXPECT_EQ(dialogs.Asked, QStringList{"Url: http://10.0.0.7"});
    EXPECT_FALSE(State().Changed);
}

TEST_F(MainWindowTest, StatusBarShowsChangeMarkAndFile) {
    window->UpdateStatusBar();
    EXPECT_EQ(window->ChangedPanel->text(), QString());
    // The panel puts a blank before the file name, so without a file the blank alone remains.
    EXPECT_EQ(window->FilePanel->text(), QStringLiteral(" "));
    State().Changed = true;
    State().CurrentFile = QStringLiteral("/tmp/a.lkf");
    window->UpdateStatusBar();
    EXPECT_EQ(window->ChangedPanel->text(), QStringLiteral("Geändert"));
    EXPECT_EQ(window->FilePanel->text(), QStringLiteral(" /tmp/a.lkf"));
    EXPECT_EQ(window->SBMain->toolTip(), QStringLiteral("Versuche einen doppel Klick"));
}

TEST_F(MainWindowTest, NoticesBlinkUntilAcknowledged) {
    TTrayNotice& tray = *window->TrayIcon1;
    EXPECT_EQ(tray.State(), TTrayNotice::TState::AtRest);
    EXPECT_EQ(tray.Hint(), QStringLiteral("Larkwire Server"));
    EXPECT_EQ(tray.PictureName(), QStringLiteral("larkwire-app"));

    // The second notice comes while the first is not yet acknowledged. It replaces title and text
    // of the balloon, and the tray stays in its notifying state.
    for (const char* name : {"Tor", "Keller"})
        window->ShowNotice(QStringLiteral("Neue Nachricht von \"%1\"").arg(QString::fromUtf8(name)),
                           QStringLiteral("Nachrichtentext: Hallo"), 1);
    EXPECT_EQ(tray.State(), TTrayNotice::TState::Notifying);
    EXPECT_EQ(tray.Hint(),
              QStringLiteral("Larkwire Server\r\nEs liegen neue Benachrichtigungen vor!"));
    EXPECT_EQ(tray.BalloonTitle(), QStringLiteral("Neue Nachricht von \"Keller\""));
    EXPECT_EQ(tray.BalloonText(), QStringLiteral("Nachrichtentext: Hallo"));
    EXPECT_EQ(tray.BalloonKind(), 1);
    // While notifying, the picture alternates between two names, and which of them is up at this
    // moment depends on the timer. Either one is accepted.
    EXPECT_TRUE(tray.PictureName() == QStringLiteral("info-done") ||
                tray.PictureName() == QStringLiteral("notify-red"));

    window->TrayIcon1Click();  // a single click never acknowledges
    EXPECT_EQ(tray.State(), TTrayNotice::TState::Notifying);

    window->MIQuittMessage->trigger();
    EXPECT_EQ(tray.State(), TTrayNotice::TState::AtRest);
    EXPECT_EQ(tray.Hint(), QStringLiteral("Larkwire Server"));
    EXPECT_EQ(tray.PictureName(), QStringLiteral("larkwire"));
}

TEST_F(MainWindowTest, EachReportGetsItsBalloonAndOnlyMoreThanFiveASecondAreSummedUp) {
    window->show();
    TTrayNotice& tray = *window->TrayIcon1;
    qint64 now = 0;
    // Counts the limit of five a second in the test's own time, so a slow machine cannot shift the
    // numbers. The held notices do not wait for this clock: the test lets the event loop run with
    // "now" standing still, and their balloon still comes.
    tray.SetClock([&now] { return now; });
    QStringList balloons;
    QObject::connect(&tray, &TTrayNotice::BalloonShown,
                     [&](const QString& title, const QString& text) {
                         balloons << title + QStringLiteral(" | ") + text;
                     });
    // Each number makes a module of its own, so the title of a balloon tells exactly which report
    // it belongs to.
    auto arrive = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            Arrive(QStringLiteral("m%1").arg(i), QStringLiteral("M%1").arg(i),
                   QStringLiteral("t%1").arg(i));
    };
    // The balloons expected when each report of the range is announced by itself, in the order of
    // arrival and in the joined form recorded above.
    auto own = [](int from, int to) {
        QStringList expected;
        for (int i = from; i <= to; ++i)
            expected << QStringLiteral("Neue Nachricht von \"M%1\" | Nachrichtentext: t%1").arg(i);
        return expected;
    };
    const QString summed =
        QStringLiteral("Neue Nachrichten | %1 weitere Nachrichten sind eingegangen");

    // Two reports in a row: two balloons, each at once.
    arrive(1, 2);
    EXPECT_EQ(balloons, own(1, 2));

    // Within the same second three more still get their own; from the sixth on they are held
    // and come as one balloon when the second is over, saying how many.
    now += 500;
    // Ten reports, of which 3, 4 and 5 use up what is left of the five. Reports 6 to 12 are held,
    // which makes the 7 checked below.
    arrive(3, 12);
    EXPECT_EQ(balloons, own(1, 5));
    EXPECT_EQ(tray.HeldNotices(), 7);
    ASSERT_TRUE(RunUntil([&] { return balloons.size() == 6; }));
    EXPECT_EQ(balloons.last(), summed.arg(7));

    // The summing balloon opened a new second: four more of their own fit into it, the one
    // after them waits and, alone, comes as itself.
    arrive(13, 17);
    // Six balloons were shown before: five single ones and the sum. The sum counts as the first of
    // its second, so 13 to 16 fill it up to five and 17 has to wait.
    EXPECT_EQ(balloons.mid(6), own(13, 16));
    // 6 + 4 + 1 = 11: the last one is report 17, which is shown with its own text because nothing
    // else was held with it.
    ASSERT_TRUE(RunUntil([&] { return balloons.size() == 11; }));
    EXPECT_EQ(balloons.last(), own(17, 17).first());

    // A second later every report has its own balloon again.
    now += 1000;
    arrive(18, 19);
    EXPECT_EQ(balloons.mid(11), own(18, 19));
    EXPECT_EQ(tray.BalloonTitle(), QStringLiteral("Neue Nachricht von \"M19\""));
    EXPECT_EQ(tray.BalloonText(), QStringLiteral("Nachrichtentext: t19"));

    // Whether there is a system tray depends on the desktop the test runs on, so the pop-up is
    // checked only where it has to stand in.
    if (!tray.UsesSystemTray()) {
        // Without a system tray the pop-up shows the newest balloon.
        auto* popup = window->findChild<TNoticePopup*>();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->Text(), QStringLiteral("Nachrichtentext: t19"));
    }
}

TEST_F(MainWindowTest, FirstActivationRunsOnceFromTheFirstShow) {
    QSignalSpy activated(window.get(), &TFLarkwireServer::Activated);
    EXPECT_FALSE(State().Ready);
    window->show();
    // wait() runs the event loop and returns as soon as the signal comes; the 5000 ms are only the
    // limit for a slow machine.
    EXPECT_TRUE(activated.wait(5000));
    EXPECT_TRUE(State().Ready);
    window->activateWindow();
    window->hide();
    window->show();
    QCoreApplication::processEvents();
    // Called directly once more, on top of hiding and showing the window: later activations must
    // not repeat the work of the first one, nor its signal.
    window->FormActivate();
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(MainWindowTest, ClosingAsksAndFreesTheRegisterOnlyOnYes) {
    ThreeModules();
    Select(0);
    window->show();
    dialogs.ConfirmAnswers = {false};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.Asked.last(), QStringLiteral("Confirm: Programm schließen?"));
    EXPECT_EQ(State().DatenBank.Count(), 3);
    // After "no" nothing of the shutdown may have begun: no log line, no settings file, and the
    // register still complete.
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_FALSE(QFile::exists(dataDir.filePath(QStringLiteral("Larkwire.ini"))));
    // Changed between the two attempts, so the settings file found at the end must have been
    // written by the second close and from the current state.
    State().Settings.WebServerPort = 8081;

    dialogs.ConfirmAnswers = {true};
    EXPECT_TRUE(window->close());
    EXPECT_EQ(State().DatenBank.Count(), 0);
    // The window is still used after close(), so closing must not delete the object. The list has
    // to be empty by now, because the records its rows stood for have gone with the register.
    EXPECT_EQ(window->ListModel->rowCount(), 0);
    // The modules were never saved: they are kept for the next start.
    EXPECT_EQ(Log(), (QStringList{"Programm wurde beendet", "PushQueue wurde freigegeben",
                                  "EmailQueue wurde freigegeben", "DatenBank wurde freigegeben",
                                  QStringLiteral("Nicht gespeicherte Daten für den nächsten Start "
                                                 "als %1 aufbewahrt")
                                      .arg(TLarkwireEngine::UnsavedRegisterFile(State().DataDir)),
                                  "Programm beenden"}));
    const QByteArray ini = ReadFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")));
    EXPECT_TRUE(ini.contains("WebServerPort=8081")) << ini.constData();
}

TEST_F(MainWindowTest, TheSelectedReportStaysSelectedByRecordUntilItLeavesTheList) {
    struct Case {
        const char* name;
        int node;    // tree position
        int filter;  // CBTVFilter entry
        const char* picked;
        std::function<void()> change;
        const char* selected;  // afterwards; empty: nothing
        const char* enabled;   // Enabled() afterwards
    };
    // Reports that follow closely on one another are held for a later refresh; this forces it, so
    // the checks need not wait for a timer. The window is looked up when the lambda runs, and is
    // therefore the one made by the latest Restart().
    auto refresh = [this] { window->ArrivalView().RefreshNow(); };
    const Case cases[] = {
        {"reports arrive for the module", 1, 0, "t1",
         [&] {
             Arrive(QStringLiteral("id-Tor"), QStringLiteral("Tor"), QStringLiteral("t4"));
             Arrive(QStringLiteral("id-Tor"), QStringLiteral("Tor"), QStringLiteral("t5"));
             refresh();
         },
         "t1", "11111"},
        {"reports arrive above it under the root", 0, 0, "k1",
         [&] {
             // The rows of "Tor" and "Keller" that come in above k1 push it down. A selection kept
             // by row number would end up on another report.
             Arrive(QStringLiteral("id-Tor"), QStringLiteral("Tor"), QStringLiteral("t4"));
             Arrive(QStringLiteral("id-Keller"), QStringLiteral("Keller"), QStringLiteral("k3"));
             refresh();
         },
         "k1", "00001"},
        {"a new module takes the tree selection", 1, 0, "t1",
         [&] {
             Arrive(QStringLiteral("id-Neu"), QStringLiteral("Neu"), QStringLiteral("n1"));
             refresh();
         },
         "", "11110"},
        {"AfterSend marks it done", 1, 0, "t3",
         [&] {
             // Changes the register alone; the following click on the tree rebuilds the list from
             // it, and t3 must be found again as the same record.
             AfterSend(1);
             window->TreeView1Click();
         },
         "t3", "11111"},
        {"AfterSend marks it done under a filter of open reports", 1, 2, "t3",
         [&] {
             // Filter 2 lists open reports. Marking t3 done takes it out of the list, and the
             // selection must vanish with it instead of passing to a neighbour.
             AfterSend(1);
             window->TreeView1Click();
         },
         "", "11110"},
        {"AfterSend hides it", 0, 0, "t3",
         [&] {
             AfterSend(2);
             window->TreeView1Click();
         },
         "", "00000"},
        // The same as the dispatcher tells it: only that row changes.
        {"AfterSend marks it done in its row", 1, 0, "t3",
         [&] {
             AfterSend(1);
             window->ReportStateChanged(Tor(), 0);
         },
         "t3", "11111"},
        {"AfterSend marks it done in its row under a filter of open reports", 1, 2, "t3",
         [&] {
             AfterSend(1);
             window->ReportStateChanged(Tor(), 0);
         },
         "", "11110"},
        {"AfterSend hides its row", 0, 0, "t3",
         [&] {
             AfterSend(2);
             window->ReportStateChanged(Tor(), 0);
         },
         "", "00000"},
        {"it is deleted elsewhere", 1, 1, "t1",
         [&] {
             // Entry 2 is t1, the picked report itself. After the refill no row may be selected,
             // in particular not the one that took its place.
             Tor().RemoveReport(2);
             window->FillReportList(&Tor(), false);
         },
         "", "10010"},
        {"others are deleted elsewhere", 1, 1, "t2",
         [&] {
             // The higher position goes first: removing entry 0 before it would shift the rest and
             // make the 2 point past the end. What remains is t2, which filter 1 lists although it
             // is hidden.
             Tor().RemoveReport(2);
             Tor().RemoveReport(0);
             window->TreeView1Click();
         },
         "t2", "11111"},
        {"the filter leaves it out", 1, 0, "t3", [&] { window->CBTVFilter->setCurrentIndex(3); },
         "", "11110"},
    };
    for (const Case& c : cases) {
        // Each case starts from a new window and the untouched three modules, since the changes
        // delete, hide or add reports and would otherwise disturb the cases after them.
        Restart();
        window->CBTVFilter->setCurrentIndex(c.filter);
        Select(c.node);
        // Looked up only after filter and tree position are set, because both decide at which row
        // the report stands.
        const int row = RowOf(QString::fromLatin1(c.picked));
        ASSERT_GE(row, 0) << c.name;
        SelectRow(row);
        c.change();
        EXPECT_EQ(SelectedMessage(), QString::fromLatin1(c.selected)) << c.name;
        EXPECT_EQ(Enabled(), QString::fromLatin1(c.enabled)) << c.name;
        if (*c.selected)
            EXPECT_EQ(window->ListView1->selectionModel()->selectedRows().size(), 1) << c.name;
        else
            EXPECT_FALSE(window->ListView1->selectionModel()->hasSelection()) << c.name;
    }
}

TEST_F(MainWindowTest, AStateChangeMovesOnlyItsOwnRowAndEndsAsARebuiltListWould) {
    // Module A has one report of each kind that matters here: a4 is done, a2 is open but hidden,
    // and the rest are open. Under filter 2 it therefore begins with a5, a3 and a1.
    TDeviceData& a = Add(MakeDevice(QStringLiteral("A"), {{"a5", 2, true, false},
                                                          {"a4", 2, false, false},
                                                          {"a3", 2, true, false},
                                                          {"a2", 2, true, true},
                                                          {"a1", 2, true, false}}));
    TDeviceData& b =
        Add(MakeDevice(QStringLiteral("B"),
                       {{"b3", 2, true, false}, {"b2", 2, false, false}, {"b1", 2, true, false}}));
    window->BuildDeviceTree();
    // Open reports only: a report marked done leaves the list, one opened again comes back.
    window->CBTVFilter->setCurrentIndex(2);
    Select(0);
    // Checks from now on that the model announces its row changes consistently. In this mode a
    // violation is written as a Qt warning and does not stop the test.
    QAbstractItemModelTester tester(window->ListModel,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    // A reset would mean that the whole list was filled anew. The state change is expected to
    // insert or remove just the row concerned.
    QSignalSpy resets(window->ListModel, &QAbstractItemModel::modelReset);
    // The record is changed in a copy and put back with Replace, so the container itself takes
    // part in the change. The window is told afterwards, because it reads the new state from the
    // register.
    const auto setOpen = [this](TDeviceData& device, int position, bool open) {
        TGetData report = device.GetData[static_cast<size_t>(position)];
        report.SetAktiv(open);
        device.GetData.Replace(static_cast<size_t>(position), report);
        window->ReportStateChanged(device, position);
    };
    ASSERT_EQ(Listed(), (QStringList{"a5", "a3", "a1", "b3", "b1"}));
    // The steps build on one another and their order matters: b1 is marked done in the third step
    // and is missing from the lists of the two steps after it.
    const struct {
        const char* name;
        std::function<void()> change;
        QStringList listed;
    } steps[] = {
        {"the newest of the first module is done",
         [&] { setOpen(a, 0, false); },
         {"a3", "a1", "b3", "b1"}},
        {"and open again", [&] { setOpen(a, 0, true); }, {"a5", "a3", "a1", "b3", "b1"}},
        {"the oldest of the last module is done",
         [&] { setOpen(b, 2, false); },
         {"a5", "a3", "a1", "b3"}},
        {"a done one in the middle opens",
         [&] { setOpen(a, 1, true); },
         {"a5", "a4", "a3", "a1", "b3"}},
        {"a hidden one stays out", [&] { setOpen(a, 3, true); }, {"a5", "a4", "a3", "a1", "b3"}},
    };
    for (const auto& step : steps) {
        // The rebuild at the end of the previous step may have reset the model, which must not be
        // charged to this one.
        resets.clear();
        step.change();
        EXPECT_EQ(resets.count(), 0) << step.name;
        EXPECT_EQ(Listed(), step.listed) << step.name;
        // Builds the list from scratch and compares again, so moving single rows cannot drift away
        // from what a full rebuild would show.
        window->TreeView1Click();
        EXPECT_EQ(Listed(), step.listed) << step.name << " (rebuilt)";
    }
}

TEST_F(MainWindowTest, DeleteActsOnThePickedReportWhileReportsArrive) {
    // Deletes once with the list behind the register and once after it has caught up; the outcome
    // has to be the same.
    for (const bool refreshedFirst : {false, true}) {
        Restart();
        // One minute is far longer than the test takes, so the second report stays pending until
        // the test itself asks for a refresh.
        window->ArrivalView().SetRefreshInterval(60000);
        Select(1);
        SelectRow(RowOf(QStringLiteral("t3")));
        // The first report is shown at once, the second waits for the next refresh: the list
        // then lags behind the register, and its rows must still name their records.
        Arrive(QStringLiteral("id-Tor"), QStringLiteral("Tor"), QStringLiteral("t4"));
        Arrive(QStringLiteral("id-Tor"), QStringLiteral("Tor"), QStringLiteral("t5"));
        ASSERT_TRUE(window->ArrivalView().RefreshPending());
        if (refreshedFirst)
            window->ArrivalView().RefreshNow();
        // In the round without a refresh t3 is at row 1, below t4, while in the register t5 has
        // already pushed it to entry 2. Deleting by row number would remove t4 there.
        ASSERT_EQ(SelectedMessage(), QStringLiteral("t3"));
        dialogs.ConfirmAnswers = {true};
        window->ADeleteMessageExecute();
        QStringList remaining;
        for (const TGetData& report : Tor().GetData)
            remaining << report.Message.Text();
        EXPECT_EQ(remaining, (QStringList{"t5", "t4", "t2", "t1"})) << refreshedFirst;
        EXPECT_EQ(Log().first(), QStringLiteral("Nachricht \"t3\" gelöscht"));
    }
}

TEST_F(MainWindowTest, ArrivingReportsAreGatheredAndInsertedIntoTheListNotRefilled) {
    ThreeModules();
    TArrivalView& arrivals = window->ArrivalView();
    arrivals.SetRefreshInterval(60000);
    window->CBTVFilter->setCurrentIndex(6);  // open reports of status 2
    Select(0);
    SelectRow(RowOf(QStringLiteral("t3")));
    int resets = 0;
    int inserted = 0;
    QObject::connect(window->ListModel, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // The signal gives the first and last row of a block, both included, so a block from 3 to 5
    // counts as 3 rows.
    QObject::connect(
        window->ListModel, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QSignalSpy refreshed(&arrivals, &TArrivalView::Refreshed);

    const struct {
        const char* id;
        const char* name;
    } modules[] = {{"id-Tor", "Tor"}, {"id-Keller", "Keller"}, {"id-Leer", "Leer"}};
    // The reports go to the three modules in turn. Even numbers get status 2 and pass the filter,
    // odd ones get status 0 and do not, so 15 of the 30 reach the list.
    for (int i = 0; i < 30; ++i)
        Arrive(QString::fromLatin1(modules[i % 3].id), QString::fromLatin1(modules[i % 3].name),
               QStringLiteral("m%1").arg(i), i % 2 == 0 ? 2 : 0);
    // The first report is shown at once; the others wait for one refresh together.
    EXPECT_EQ(refreshed.count(), 1);
    // Row t3 from the start and m0, which was shown at once. The even reports after it are still
    // waiting, which the pending refresh confirms.
    EXPECT_EQ(Listed().size(), 2);
    EXPECT_TRUE(arrivals.RefreshPending());
    arrivals.RefreshNow();
    EXPECT_EQ(refreshed.count(), 2);

    EXPECT_EQ(resets, 0) << "the rows were added, not rebuilt";
    EXPECT_EQ(inserted, 15) << "only the reports the filter lets through";
    EXPECT_EQ(SelectedMessage(), QStringLiteral("t3"));
    const QStringList added = Listed();
    // "Alle Einträge" is sorted by time: the newest of every module first.
    EXPECT_EQ(added.mid(0, 6), (QStringList{"m28", "m26", "m24", "m22", "m20", "m18"}));
    window->TreeView1Click();
    EXPECT_EQ(Listed(), added) << "the same rows a rebuild gives";
    EXPECT_EQ(SelectedMessage(), QStringLiteral("t3"));
    // "Leer" had no reports at all before. It received m2, m5, m8 and so on, and their being open
    // must show in the tree as well.
    EXPECT_EQ(Picture(3), QStringLiteral("device-open")) << "tree pictures brought up to date";
}

// "Alle Einträge": the reports of every module by time, newest first, with the module named;
// a click on a header sorts by that column, and arrivals keep the order and the selection.
TEST_F(MainWindowTest, AllEntriesAreSortedByTimeWithTheModuleColumnAndEveryColumnSorts) {
    // The list is emptied before the register, so no row refers to a record while the records are
    // being dropped.
    window->ClearReportList();
    State().DatenBank.Clear();
    window->BuildDeviceTree();
    const QDateTime start(QDate(2024, 12, 14), QTime(9, 0, 0));
    const struct {
        const char* id;
        const char* name;
        const char* message;
        int minutes;
        int status;
    } arrivals[] = {
        {"tuer", "Haustuer", "Tür auf", 0, 2}, {"wasser", "Keller", "trocken", 1, 0},
        {"tuer", "Haustuer", "Tür zu", 2, 2},  {"batt", "", "Batterie schwach", 3, 1},
        {"wasser", "Keller", "Wasser!", 4, 2}, {"tuer", "Haustuer", "Tür auf", 5, 2},
    };
    // The minutes are added to a fixed start, so the times are one minute apart and known exactly:
    // the last report carries 09:05, which the time column is checked for below.
    for (const auto& a : arrivals)
        Arrive(QString::fromUtf8(a.id), QString::fromUtf8(a.name), QString::fromUtf8(a.message),
               a.status, start.addSecs(60 * a.minutes));
    Select(0);
    window->ArrivalView().RefreshNow();
    // Reads what the user sees, from the top row down, through the display role; the tests of the
    // order thus cover the cell texts as well.
    auto column = [&](int c) {
        QStringList texts;
        for (int row = 0; row < window->ListModel->rowCount(); ++row)
            texts << window->ListModel->index(row, c).data().toString();
        return texts;
    };
    using M = TReportListModel;
    EXPECT_FALSE(window->ListView1->isColumnHidden(M::ModuleColumn));
    EXPECT_EQ(window->ListModel->headerData(M::ModuleColumn, Qt::Horizontal, Qt::DisplayRole),
              QStringLiteral("Modul"));
    // The module without a name is named by its identifier.
    EXPECT_EQ(column(M::ModuleColumn),
              (QStringList{"Haustuer", "Keller", "batt", "Haustuer", "Keller", "Haustuer"}));
    EXPECT_EQ(column(M::MessageColumn), (QStringList{"Tür auf", "Wasser!", "Batterie schwach",
                                                     "Tür zu", "trocken", "Tür auf"}));
    EXPECT_EQ(column(M::TimeColumn).first(), QStringLiteral("14.12.2024 09:05:00"));

    QHeaderView* header = window->ListView1->horizontalHeader();
    // The clicks follow one another on the same header: the first on a column sorts upwards, a
    // second on the same column downwards, and another column starts upwards again. "batt" comes
    // before "Haustuer", so upper and lower case are not kept apart. The status sorts by its
    // number 0, 1, 2 and not by its text, where " Nachricht" would come before " System".
    const struct {
        int column;
        QStringList first;  // the column's texts afterwards, from the top
    } clicks[] = {
        {M::ModuleColumn, {"batt", "Haustuer", "Haustuer", "Haustuer", "Keller", "Keller"}},
        {M::ModuleColumn, {"Keller", "Keller", "Haustuer", "Haustuer", "Haustuer", "batt"}},
        {M::StatusColumn,
         {" Info", " System", " Nachricht", " Nachricht", " Nachricht", " Nachricht"}},
        {M::MessageColumn,
         {"Batterie schwach", "trocken", "Tür auf", "Tür auf", "Tür zu", "Wasser!"}},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.column);
        // A real click on the header, placed a few pixels inside the section so that it does not
        // land on the border with the column before it, where a mouse press would resize.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint(header->sectionViewportPosition(click.column) + 5, header->height() / 2));
        EXPECT_EQ(column(click.column), click.first);
    }
    // Within equal modules the newest report comes first.
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, Qt::NoModifier,
        QPoint(header->sectionViewportPosition(M::ModuleColumn) + 5, header->height() / 2));
    // The three reports of "Haustuer" are from 09:05, 09:02 and 09:00 and follow "batt" in that
    // order. The sort by message from before must not show through among equal modules.
    EXPECT_EQ(column(M::MessageColumn).mid(0, 4),
              (QStringList{"Batterie schwach", "Tür auf", "Tür zu", "Tür auf"}));

    // Sorted by module, a report arriving goes into its module's place; the selected row
    // keeps its report.
    SelectRow(RowOf(QStringLiteral("Wasser!")));
    // 600 seconds after the start is 09:10, the newest time in the list. By time the report would
    // go to the top; sorted by module it goes below "batt", as the first of "Haustuer".
    Arrive(QStringLiteral("tuer"), QStringLiteral("Haustuer"), QStringLiteral("Klingel"), 2,
           start.addSecs(600));
    window->ArrivalView().RefreshNow();
    EXPECT_EQ(column(M::MessageColumn), (QStringList{"Batterie schwach", "Klingel", "Tür auf",
                                                     "Tür zu", "Tür auf", "Wasser!", "trocken"}));
    // The new row came in above the selected one and moved it down, so the selection must have
    // followed its record.
    EXPECT_EQ(SelectedMessage(), QStringLiteral("Wasser!"));
    // A rebuild gives the same order: the sort belongs to the list, not to one filling.
    window->TreeView1Click();
    EXPECT_EQ(column(M::MessageColumn).first(2), (QStringList{"Batterie schwach", "Klingel"}));
    EXPECT_EQ(SelectedMessage(), QStringLiteral("Wasser!"));

    // One module selected: its reports, and no module column.
    Select(1);
    // With one module selected the column would repeat the same name in each row, so it is hidden
    // while the root's list shows it.
    EXPECT_TRUE(window->ListView1->isColumnHidden(M::ModuleColumn));
}

TEST_F(MainWindowTest, DeletingAModuleLeavesTreeListAndCommandsInStep) {
    for (const int position : {1, 2, 3}) {
        Restart();
        Select(position);
        // "Leer" at position 3 has no reports, so there is no row to select; the other two are
        // deleted with a row selected.
        if (window->ListModel->rowCount() > 0)
            SelectRow(0);
        dialogs.ConfirmAnswers = {true};
        window->ADeleteEntryExecute();
        // Deleting must not pass the selection on to a neighbouring node. A second delete would
        // otherwise hit a module that the user never chose.
        EXPECT_TRUE(window->TreeView1->selectedItems().isEmpty()) << position;
        EXPECT_EQ(window->TreeView1->currentItem(), nullptr) << position;
        EXPECT_TRUE(Listed().isEmpty()) << position;
        EXPECT_EQ(Enabled(), QStringLiteral("00000")) << position;

        // Reports of the remaining modules arriving afterwards leave them in step.
        for (int i = 0; i < State().DatenBank.Count(); ++i) {
            const TDeviceData& remaining = State().DatenBank[i];
            // Uses the module's own id, so the report goes to a known module. In contrast to one
            // from a new module, it must not take the tree selection.
            Arrive(remaining.DeviceID, remaining.DeviceName, QStringLiteral("neu"));
        }
        window->ArrivalView().RefreshNow();
        EXPECT_TRUE(window->TreeView1->selectedItems().isEmpty()) << position;
        EXPECT_TRUE(Listed().isEmpty()) << position;
        EXPECT_EQ(Enabled(), QStringLiteral("00000")) << position;
    }
}

TEST_F(MainWindowTest, ATrayClickRestoresTheWindowAsItWasBeforeMinimizing) {
    window->show();
    struct Case {
        bool maximized;
        bool minimized;
    };
    // Covers the four combinations: minimized from normal and from maximized size, and a click
    // while the window is not minimized, which must leave its size as it is.
    for (const Case c :
         {Case{false, true}, Case{true, true}, Case{true, false}, Case{false, false}}) {
        // The previous case may have left the window maximized; without this its state would carry
        // over into the next one.
        window->showNormal();
        if (c.maximized)
            window->showMaximized();
        if (c.minimized)
            window->showMinimized();
        // Lets the changes of state reach the window before they are checked, and before the click
        // has to work from them.
        QCoreApplication::processEvents();
        ASSERT_EQ(window->isMinimized(), c.minimized);
        window->TrayIcon1Click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isMinimized()) << c.maximized << c.minimized;
        EXPECT_EQ(window->isMaximized(), c.maximized) << c.maximized << c.minimized;
        EXPECT_TRUE(window->isVisible());
    }
}

}  // namespace

// A journal that cannot be written is shown at once in the status bar, the event log and the
// tray; reports are answered 503 with a German reason instead of a 200 that would be a lie,
// until the journal can be written again.
TEST_F(MainWindowTest, AJournalThatCannotBeWrittenIsShownAndReportsAreRefused) {
    using namespace std::chrono_literals;
    TJournal& journal = window->Engine().Journal();
    // Atomic, because the hook may be called from another thread while the test switches the fault
    // off.
    std::atomic<bool> failing{true};
    // Short, so the recovery is noticed within moments of the fault ending instead of after the
    // normal interval.
    journal.SetRetryInterval(10ms);
    // Returning false makes a commit count as failed, and the text put into error becomes the end
    // of the reason shown to the user. No real damage to the file is needed.
    journal.SetCommitHook([&failing](int, QString& error) {
        if (!failing)
            return true;
        error = QStringLiteral("Platte kaputt");
        return false;
    });
    TWebService& service = window->Engine().WebService();
    // With port 0 the system chooses a free one, and Port() tells which; it must therefore be
    // asked after the start.
    service.Start(0);
    const int port = service.Port();
    // The request runs on a thread of its own while this one keeps the event loop going. Waiting
    // for the answer directly would stop the loop, and with it whatever the window has to do on
    // this thread meanwhile.
    auto get = [&](const QString& target) {
        std::future<QByteArray> answer =
            std::async(std::launch::async, [port, target] { return HttpGetBytes(port, target); });
        EXPECT_TRUE(RunUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        return answer.get();
    };
    auto* panel = window->SBMain->findChild<QLabel*>(QStringLiteral("JournalPanel"));
    ASSERT_NE(panel, nullptr);
    // isHidden() and not isVisible(): the main window is never shown in this test, so its children
    // would count as not visible in either case. isHidden() tells whether the panel itself was
    // switched off.
    EXPECT_TRUE(panel->isHidden());

    const QByteArray refused = get(QStringLiteral("/?deviceid=m1&message=eins"));
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503")) << refused.constData();
    EXPECT_TRUE(
        refused.contains("Meldung nicht angenommen: das Journal kann nicht geschrieben werden"));
    // DataDir is followed directly by the file name, so it has to end with a separator. The same
    // text is expected in the panel, the log and the balloon.
    const QString reason = QStringLiteral(
                               "Das Journal \"%1Journal.sqlite\" kann nicht geschrieben werden: "
                               "Platte kaputt")
                               .arg(State().DataDir);
    // The answer to the request may arrive before the window has heard of the fault, so the panel
    // is waited for. The log and the tray are looked at after that.
    ASSERT_TRUE(RunUntil([&] { return !panel->isHidden(); }));
    EXPECT_EQ(panel->text(), reason);
    EXPECT_TRUE(Log().contains(reason));
    EXPECT_EQ(window->TrayIcon1->BalloonTitle(), QStringLiteral("Journal"));
    EXPECT_EQ(window->TrayIcon1->BalloonText(), reason);
    EXPECT_EQ(window->TrayIcon1->BalloonKind(), 3);
    // The fault lasts beyond the first failure: as long as commits fail, further reports are
    // refused as well.
    EXPECT_TRUE(get(QStringLiteral("/?deviceid=m1&message=zwei")).startsWith("HTTP/1.1 503"));

    failing = false;
    // No new report is sent before this point. The journal has to find out by its own retries that
    // it can write again, and the panel goes with it.
    ASSERT_TRUE(RunUntil([&] { return panel->isHidden(); }));
    EXPECT_TRUE(Log().contains(QStringLiteral("Das Journal wird wieder geschrieben")));
    // The same module that was refused twice is accepted now, so the refusals have left nothing
    // behind that blocks it.
    EXPECT_TRUE(get(QStringLiteral("/?deviceid=m1&message=drei")).startsWith("HTTP/1.1 200"));
    service.Stop();
}
