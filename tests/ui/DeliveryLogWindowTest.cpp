// The window "Zustellprotokoll" over the program's database: opened from the menu "Ansicht"
// and from the report list's menu, filtered by module, result and report, read page by page;
// and the report list's tooltip naming what became of a report's notifications.

#include "core/DateTimeValue.h"
#include "notify/TDeliveryStore.h"
#include "notify/TNotifyDispatcher.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/TReportListModel.h"
#include "ui/delivery/TDeliveryLogModel.h"
#include "ui/delivery/UZustellprotokoll.h"
#include "ui/main/ULarkwireServer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

namespace {

// Exercises the delivery log window and the report list's tooltip on a real main window whose data
// lies in a temporary directory. The fixture fills the register with two modules; each test then
// writes delivery records with chosen times into the dispatcher's store, flushes it, and reads the
// outcome back through the window's model or the hint text. A record is tied to its report by the
// module's identifier and the report's receive time, which is why Tor's two reports must not share
// a time. All times are counted from this constant, so every expected text can be worked out by
// hand.
const QDateTime kReported(QDate(2025, 2, 3), QTime(4, 5, 6));

class DeliveryLogWindowTest : public ::testing::Test {
protected:
    // Both variables are set before the window is built, so whatever it reads from them during
    // construction already points into the temporary directory.
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        State().Ready = true;
        // Two modules; Tor's two reports came a minute apart.
        auto tor = MakeDevice(QStringLiteral("Tor"), {{"Wasser"}, {"Frost"}});
        // Reports are held newest first: index 0 ("Wasser") gets 04:06:06 and index 1 ("Frost")
        // 04:05:06. An entry is changed by copying it, altering the copy and putting it back with
        // Replace.
        for (int i = 0; i < 2; ++i) {
            TGetData report = tor->GetData[i];
            report.Received = DateTimeToDays(kReported.addSecs(i == 0 ? 60 : 0));
            tor->GetData.Replace(i, report);
        }
        // The order of appending fixes the positions the tests use: Tor is 0, Keller is 1. The
        // tree is built afterwards, since SelectModule looks for the nodes there.
        State().DatenBank.Append(std::move(tor));
        State().DatenBank.Append(MakeDevice(QStringLiteral("Keller"), {{"Rauch"}}));
        window->BuildDeviceTree();
    }
    // The window goes first, while the scripted dialogs it refers to and its data directory still
    // exist.
    void TearDown() override {
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    TServerState& State() { return window->State(); }
    TDeviceData& Module(int index) { return State().DatenBank[index]; }
    TDeliveryStore& Store() { return *window->Dispatcher().DeliveryStore(); }

    // `report` is an index into the module's reports and must be in range. Copying that report's
    // receive time is what links the record to it; `when` is the time of the attempt and
    // independent of that.
    void Record(const TDeviceData& device, int report, TDeliveryChannel channel,
                const QString& recipients, int attempt, TDeliveryResult result,
                const QString& answer, const QDateTime& when) {
        TDeliveryRecord record;
        record.Time = when;
        record.DeviceID = device.DeviceID;
        record.DeviceName = device.DeviceName;
        record.ReportReceived = device.GetData[static_cast<size_t>(report)].Received;
        record.Channel = channel;
        record.Recipients = recipients;
        record.Attempt = attempt;
        record.Result = result;
        record.Answer = answer;
        Store().Record(record);
    }

    // Modules are the children of the first top-level node, in register order. The node is made
    // current and also selected explicitly.
    void SelectModule(int position) {
        QTreeWidgetItem* node = window->TreeView1->topLevelItem(0)->child(position);
        window->TreeView1->setCurrentItem(node);
        node->setSelected(true);
    }
    // Searches the rows the list currently shows, so the module has to be selected first. Gives -1
    // if no row carries the text.
    int RowOf(const QString& message) {
        for (int row = 0; row < window->ListModel->rowCount(); ++row)
            if (window->ListModel->RecordAt(row)->Message.Text() == message)
                return row;
        return -1;
    }
    void SelectRow(int row) {
        window->ListView1->selectionModel()->setCurrentIndex(
            window->ListModel->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // "<module id> <result> <attempt>" of every row the window shows, fetching to the end.
    QStringList Shown() {
        TDeliveryLogModel* model = window->DeliveryLogWindow()->Model;
        // Loads everything that matches the filter, so checks on single pages have to come before
        // the first call of Shown().
        while (model->canFetchMore({}))
            model->fetchMore({});
        QStringList rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            const TDeliveryRecord* record = model->RecordAt(row);
            // Gives for example "id-Tor versendet 2" for the second, successful attempt of Tor.
            rows << QStringLiteral("%1 %2 %3")
                        .arg(record->DeviceID, DeliveryResultText(record->Result))
                        .arg(record->Attempt);
        }
        return rows;
    }

    // Declared first and therefore destroyed last, after the window and the dialogs.
    QTemporaryDir dataDir;
    TScriptedDialogs dialogs;
    std::unique_ptr<TFLarkwireServer> window;
};

// Texts keep their mnemonic sign, which is why the test looks for "&Zustellprotokoll" with the
// ampersand.
QStringList ActionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

}  // namespace

TEST_F(DeliveryLogWindowTest, ListsNewestFirstFiltersAndOpensOnTheSelectedReport) {
    const TDeviceData& tor = Module(0);
    const TDeviceData& keller = Module(1);
    const QString refused = QStringLiteral("451 4.3.0 Postfach voruebergehend nicht erreichbar");
    QDateTime when = kReported;
    // The assignment inside the argument moves the clock on for the next call. Tor's attempts fall
    // at 04:05:07, 04:06:07 and 04:06:37, and Keller's 450 follow a second apart up to 04:14:07,
    // so recording order is also time order.
    Record(tor, 1, TDeliveryChannel::Mail, QStringLiteral("anna@larkwire.test"), 1,
           TDeliveryResult::Refused, refused, when = when.addSecs(1));
    Record(tor, 0, TDeliveryChannel::Push, QStringLiteral("Bert"), 1, TDeliveryResult::Failed,
           QStringLiteral("Connection refused"), when = when.addSecs(60));
    Record(tor, 1, TDeliveryChannel::Mail, QStringLiteral("anna@larkwire.test"), 2,
           TDeliveryResult::Sent, QString(), when = when.addSecs(30));
    // More than a page of Keller's records.
    for (int i = 0; i < 450; ++i)
        Record(keller, 0, TDeliveryChannel::Mail, QStringLiteral("k@larkwire.test"), 1,
               TDeliveryResult::Sent, QString(), when = when.addSecs(1));
    ASSERT_TRUE(Store().Flush());

    EXPECT_TRUE(ActionTexts(window->MAnsicht).contains(QStringLiteral("&Zustellprotokoll")));
    window->MIDeliveryLog->trigger();
    TFZustellprotokoll* log = window->DeliveryLogWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->windowTitle(), QStringLiteral("Zustellprotokoll"));
    // One page to begin with; the rest as the view scrolls down.
    QCoreApplication::processEvents();
    // Pending events have been processed, so a fetch started by the view itself would show here.
    // The check needs a page smaller than the 453 records.
    EXPECT_EQ(log->Model->rowCount(), TDeliveryLogModel::kPageSize);
    EXPECT_TRUE(log->Model->canFetchMore({}));
    log->LVDeliveries->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_GT(log->Model->rowCount(), TDeliveryLogModel::kPageSize);
    // Stays attached until the test ends, so the filter changes and the new record below run under
    // its checks too. It may fetch rows itself and is therefore created only after the paging
    // checks.
    QAbstractItemModelTester tester(log->Model,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

    QStringList all = Shown();
    ASSERT_EQ(all.size(), 453);
    EXPECT_EQ(all.first(), QStringLiteral("id-Keller versendet 1"));
    // Rows 0 to 449 are Keller's; the last three are Tor's in the reverse of the order they were
    // recorded.
    EXPECT_EQ(all.mid(450), QStringList({QStringLiteral("id-Tor versendet 2"),
                                         QStringLiteral("id-Tor fehlgeschlagen 1"),
                                         QStringLiteral("id-Tor abgelehnt 1")}));
    // The very first record: attempted at 04:05:07 for the report of 04:05:06. The one second
    // between them shows that the two time columns are not mixed up.
    const QModelIndex oldest = log->Model->index(452, 0);
    EXPECT_EQ(oldest.siblingAtColumn(TDeliveryLogModel::TimeColumn).data().toString(),
              QStringLiteral("03.02.2025 04:05:07"));
    EXPECT_EQ(oldest.siblingAtColumn(TDeliveryLogModel::ModuleColumn).data().toString(),
              QStringLiteral("Tor [id-Tor]"));
    EXPECT_EQ(oldest.siblingAtColumn(TDeliveryLogModel::ReportColumn).data().toString(),
              QStringLiteral("03.02.2025 04:05:06"));
    EXPECT_EQ(oldest.siblingAtColumn(TDeliveryLogModel::ChannelColumn).data().toString(),
              QStringLiteral("E-Mail"));
    EXPECT_EQ(oldest.siblingAtColumn(TDeliveryLogModel::ResultColumn).data().toString(),
              QStringLiteral("abgelehnt"));
    EXPECT_EQ(oldest.siblingAtColumn(TDeliveryLogModel::AnswerColumn).data().toString(), refused);

    // By module, by result, and both.
    log->CBModule->setCurrentIndex(log->CBModule->findData(tor.DeviceID));
    EXPECT_EQ(Shown(), all.mid(450));
    log->CBResult->setCurrentIndex(log->CBResult->findText(QStringLiteral("fehlgeschlagen")));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("id-Tor fehlgeschlagen 1")});
    // Index 0 lifts the module filter while the result filter stays. The outcome is the same
    // single row because no Keller record failed.
    log->CBModule->setCurrentIndex(0);
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("id-Tor fehlgeschlagen 1")});
    log->CBResult->setCurrentIndex(log->CBResult->findText(QStringLiteral("versendet")));
    // Keller's 450 plus Tor's successful second attempt.
    EXPECT_EQ(Shown().size(), 451);

    // From the report list's menu on Tor's older report: its attempts only.
    SelectModule(0);
    // "Frost" is the report of 04:05:06, to which the two mail attempts belong; the push belongs
    // to "Wasser".
    SelectRow(RowOf(QStringLiteral("Frost")));
    window->PMListViewPopup();
    EXPECT_TRUE(ActionTexts(window->PMListView).contains(window->PMDeliveryLog->text()));
    ASSERT_TRUE(window->PMDeliveryLog->isEnabled());
    window->PMDeliveryLog->trigger();
    EXPECT_EQ(window->DeliveryLogWindow(), log) << "the one window, filtered anew";
    // The result filter still stood at "versendet". The refused attempt appears only because
    // opening from a report sets that filter back to its first entry.
    EXPECT_EQ(Shown(), QStringList({QStringLiteral("id-Tor versendet 2"),
                                    QStringLiteral("id-Tor abgelehnt 1")}));
    EXPECT_EQ(log->CBModule->currentData().toString(), tor.DeviceID);
    EXPECT_EQ(log->CBResult->currentIndex(), 0);
    EXPECT_FALSE(log->LReport->isHidden());
    EXPECT_EQ(log->LReport->text(), QStringLiteral("Meldung vom 03.02.2025 04:05:06"));
    // A record written while it is shown comes in on top.
    Record(tor, 1, TDeliveryChannel::ReminderMail, QStringLiteral("anna@larkwire.test"), 1,
           TDeliveryResult::Sent, QString(), when.addSecs(600));
    ASSERT_TRUE(Store().Flush());
    // Called directly, so the test need not wait for the window to look for new records on its
    // own.
    log->Model->FetchNewer();
    // The attempt number tells the new record from the former top row, which read "id-Tor
    // versendet 2".
    EXPECT_EQ(Shown().first(), QStringLiteral("id-Tor versendet 1"));
    EXPECT_EQ(log->Model->index(0, TDeliveryLogModel::ChannelColumn).data().toString(),
              QStringLiteral("Erinnerung (E-Mail)"));
    // Back to every report of the module.
    log->BAllReports->click();
    EXPECT_TRUE(log->LReport->isHidden());
    // Tor's three first records and the reminder. The module filter stays in force; without it
    // there would be 454 rows.
    EXPECT_EQ(Shown().size(), 4);

    // Without a selected report the menu entry is off.
    window->ListView1->clearSelection();
    // The popup handler is run again because it is what sets the entry's enabled state from the
    // selection.
    window->PMListViewPopup();
    EXPECT_FALSE(window->PMDeliveryLog->isEnabled());
}

TEST_F(DeliveryLogWindowTest, TheReportListsTooltipNamesTheDeliveryState) {
    const TDeviceData& tor = Module(0);
    // Two attempts for the same channel and recipient: the tooltip names only the later one, at
    // 04:05:06 plus 35 s, which is 04:05:41.
    Record(tor, 1, TDeliveryChannel::Mail, QStringLiteral("anna@larkwire.test"), 1,
           TDeliveryResult::Refused, QStringLiteral("451 4.3.0 später"), kReported.addSecs(5));
    Record(tor, 1, TDeliveryChannel::Mail, QStringLiteral("anna@larkwire.test"), 2,
           TDeliveryResult::Sent, QString(), kReported.addSecs(35));
    Record(tor, 0, TDeliveryChannel::Push, QStringLiteral("Bert"), 1, TDeliveryResult::Failed,
           QStringLiteral("Connection refused"), kReported.addSecs(65));
    ASSERT_TRUE(Store().Flush());
    SelectModule(0);

    EXPECT_EQ(window->ListView1Hint(RowOf(QStringLiteral("Frost"))),
              QStringLiteral("Status:  Info\r\nAktiv: Aktiv\r\nSichtbar: eingeblendet\r\n"
                             "Zustellung:\r\nE-Mail an anna@larkwire.test: versendet am "
                             "03.02.2025 04:05:41"));
    // A failed delivery also names the attempt and the peer's answer, which the successful one
    // above does not. 04:05:06 plus 65 s gives 04:06:11.
    EXPECT_EQ(window->ListView1Hint(RowOf(QStringLiteral("Wasser"))),
              QStringLiteral("Status:  Info\r\nAktiv: Aktiv\r\nSichtbar: eingeblendet\r\n"
                             "Zustellung:\r\nPush an Bert: fehlgeschlagen am 03.02.2025 04:06:11 "
                             "(1. Versuch: Connection refused)"));
    SelectModule(1);
    EXPECT_EQ(window->ListView1Hint(0),
              QStringLiteral("Status:  Info\r\nAktiv: Aktiv\r\nSichtbar: eingeblendet\r\n"
                             "Zustellung: keine verzeichnet"));
}
