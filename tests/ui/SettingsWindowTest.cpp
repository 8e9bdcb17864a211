// The settings window as the operator uses it: its pages and their fields through OK and
// Cancel, the recipient lists with their editor and files, the old backups, the test mail
// and test push, and the log viewer it opens.

#include "core/EventLog.h"
#include "core/GermanFormat.h"
#include "intake/TWebService.h"
#include "persistence/Backup.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/settings/SettingsTestSupport.h"
#include "ui/common/TRadioGroup.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/TCalendarDateEdit.h"
#include "ui/settings/TLogLinesModel.h"
#include "ui/settings/TLogView.h"
#include "ui/settings/UEditrecipients.h"
#include "ui/settings/UEinstellungen.h"
#include "ui/settings/ULog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <functional>

namespace {

// Always four bytes with the lowest first, whatever the byte order of the machine, as the list
// files store their numbers.
QByteArray Int32(qint32 value) {
    const qint32 little = qToLittleEndian(value);
    return QByteArray(reinterpret_cast<const char*>(&little), 4);
}

// Holds the plain texts; ListFile scrambles them. A checked entry is stored as -1 and an unchecked
// one as 0.
struct TEntry {
    QByteArray Name;
    QByteArray Contact;
    qint32 Aktiv;
};

// A list file laid out by hand: count, then per entry the scrambled texts behind their
// length bytes, zeros up to the end of each field and in the padding, the active flag.
QByteArray ListFile(std::initializer_list<TEntry> entries) {
    QByteArray file = Int32(static_cast<qint32>(entries.size()));
    for (const TEntry& entry : entries) {
        // Each record has 88 bytes: the name's length at 0 and its text from 1, the contact's
        // length at 31 and its text from 32, the flag at 84. A file with two entries is thus 4 + 2
        // * 88 = 180 bytes long.
        QByteArray record(88, '\0');
        record[0] = static_cast<char>(entry.Name.size());
        // The replaced range is as long as the plain text, so the later offsets hold only while
        // ScrambleText returns as many bytes as it gets.
        record.replace(1, entry.Name.size(), ScrambleText(entry.Name));
        record[31] = static_cast<char>(entry.Contact.size());
        record.replace(32, entry.Contact.size(), ScrambleText(entry.Contact));
        record.replace(84, 4, Int32(entry.Aktiv));
        file += record;
    }
    return file;
}

// Every settings field the dialog edits, as "Key=value", for comparing all at once.
QStringList Fields(const TSettingsData& s) {
    // Comparing texts makes a failure name the field that differs. A new setting has to be added
    // here, in Edited and in TypeIntoControls, or its loss goes unnoticed. CAFile and PushBaseURL,
    // which tests set directly, are not listed.
    return {QStringLiteral("WebServerPort=%1").arg(s.WebServerPort),
            QStringLiteral("PowerSupplyView=%1").arg(s.PowerSupplyView),
            QStringLiteral("AutoBackup=%1").arg(s.AutoBackup),
            QStringLiteral("AutoHide=%1").arg(s.AutoHide),
            QStringLiteral("SearchUpdates=%1").arg(s.SearchUpdates),
            QStringLiteral("LogAktiv=%1").arg(s.LogAktiv),
            QStringLiteral("RecoverWithoutQuestion=%1").arg(s.RecoverWithoutQuestion),
            QStringLiteral("OpenLastFile=%1").arg(s.OpenLastFile),
            QStringLiteral("RetryNotifications=%1").arg(s.RetryNotifications),
            QStringLiteral("ThinBackups=%1").arg(s.ThinBackups),
            QStringLiteral("NewModuleMailTo=") + s.NewModuleMailTo.join(u'|'),
            QStringLiteral("NewModulePush=%1").arg(s.NewModulePush),
            QStringLiteral("UserName=") + s.UserName,
            QStringLiteral("Password=") + s.Password,
            QStringLiteral("Host=") + s.Host,
            QStringLiteral("Port=%1").arg(s.Port),
            QStringLiteral("DeliverName=") + s.DeliverName,
            QStringLiteral("DeliverAdress=") + s.DeliverAdress,
            QStringLiteral("AfterSend=%1").arg(s.AfterSend),
            QStringLiteral("AckLinks=%1").arg(s.AckLinks),
            QStringLiteral("PublicAddress=") + s.PublicAddress};
}

// Gives a value to each field that Fields lists, for typing in through TypeIntoControls.
TSettingsData Edited() {
    TSettingsData s;
    s.WebServerPort = 8090;
    s.PowerSupplyView = 1;
    s.AutoBackup = false;
    s.AutoHide = true;
    s.SearchUpdates = true;
    s.LogAktiv = true;
    s.RecoverWithoutQuestion = false;
    s.OpenLastFile = false;
    s.RetryNotifications = false;
    s.ThinBackups = false;
    s.NewModuleMailTo = {QStringLiteral("haus@larkwire.test"),
                         QStringLiteral("anna@larkwire.test")};
    s.NewModulePush = true;
    s.UserName = QStringLiteral("Bärbel");
    // Contains blanks, "=", ";" and an umlaut, which a settings file could split, cut off or
    // encode wrongly.
    s.Password = QStringLiteral("Geheim = 1;ä");
    s.Host = QStringLiteral("smtp.larkwire.test");
    s.Port = 465;
    s.DeliverName = QStringLiteral("Larkwire Server Halle 2");
    s.DeliverAdress = QStringLiteral("server@larkwire.test");
    s.AckLinks = true;
    s.PublicAddress = QStringLiteral("https://alarm.larkwire.test:8417");
    s.AfterSend = 2;
    return s;
}

// The user's click on the check box of `row`.
void ClickCheckBox(QTableView* view, int row) {
    // The place of the check box depends on the widget style, so it is asked for instead of
    // assumed. The view must be shown and laid out first, otherwise visualRect has no useful
    // rectangle to start from.
    const QModelIndex index = view->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    // The style reserves room for a check box only if the option announces one; without the flag
    // the click would miss it.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = index.data().toString();
    const QRect box =
        view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

// Runs the real windows on a temporary data folder, with scripted answers in place of dialogs. A
// test calls Create itself, so it can put files in the folder first, and Activate when it needs
// the service running and the recipient lists loaded.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        // Both variables have to be set before Create. They keep the program's data and the
        // autostart entry inside the temporary folder, away from those of the user running the
        // tests.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    }
    void TearDown() override {
        // The settings window holds references to the main window and its engine, so it has to go
        // first.
        settings.reset();
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        // An answer left over is no error by itself. Without these checks a test would still pass
        // after the program stopped asking its question.
        EXPECT_TRUE(dialogs.ConfirmAnswers.empty()) << "a scripted question was never asked";
        EXPECT_TRUE(dialogs.InputAnswers.empty()) << "a scripted input was never asked for";
    }

    // The windows as the program makes them; the service takes any free port.
    void Create() {
        // Can run a second time in a test, after both windows were reset, to play a restart on the
        // same data folder.
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        State().Settings.WebServerPort = 0;
        settings =
            std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
        window->SetSettingsWindow(settings.get());
        // The viewer and the editor get the settings window as their parent and are deleted with
        // it. These plain pointers are therefore dangling after settings.reset() until Create sets
        // them again.
        viewer = new TFLog(State().DataDir, dialogs, settings.get());
        editor = new TFEditRecipients(settings.get());
        settings->SetLogViewer(viewer);
        settings->SetRecipientEditor(editor);
        // Drops what building the windows may have logged, so a test's log starts empty.
        QFile::remove(State().LogFile());
    }
    void Activate() {
        // The spy has to exist before show(), or a signal sent during show() would be missed. The
        // recipient lists are loaded by the time this returns.
        QSignalSpy activated(window.get(), &TFLarkwireServer::Activated);
        window->show();
        ASSERT_TRUE(activated.wait(5000));
    }
    // Opens the dialog as the menu does; `inside` runs while it is shown.
    void WithDialogOpen(const std::function<void()>& inside) {
        // Queued before the dialog opens and run by the dialog's own event loop, since
        // ASettingsExecute returns only after the dialog is closed. `inside` therefore has to end
        // by closing it, through OK, Abbrechen or another way out.
        QTimer::singleShot(0, settings.get(), inside);
        window->ASettingsExecute();
    }
    // `inside` runs once the recipient editor is shown.
    void WhenEditorOpens(const std::function<void(TFEditRecipients&)>& inside) {
        // Works like WithDialogOpen: call it before the action that opens the editor, because that
        // action blocks until the editor closes. `inside` has to close the editor.
        QTimer::singleShot(0, editor, [this, inside] {
            EXPECT_TRUE(editor->isVisible());
            inside(*editor);
        });
    }
    void EditorAnswers(const QString& name, const QString& contact, bool aktiv) {
        // Captures copies, as the lambda runs after this method has returned and its arguments may
        // be gone.
        WhenEditorOpens([=](TFEditRecipients& e) {
            e.ERecipientName->setText(name);
            e.EContact->setText(contact);
            e.CBrecipientAktiv->setChecked(aktiv);
            e.BOK->click();
        });
    }

    // Goes through the widgets and leaves the settings alone, so a test can tell typed values from
    // taken ones. Radio values must name an existing item, since the item itself is clicked.
    void TypeIntoControls(const TSettingsData& s) {
        settings->SEWebServerPort->setValue(s.WebServerPort);
        settings->RGPowerSupplyView->Item(s.PowerSupplyView)->click();
        settings->CBAutoBackup->setChecked(s.AutoBackup);
        settings->CBAutoHide->setChecked(s.AutoHide);
        settings->CBSearchUpdates->setChecked(s.SearchUpdates);
        settings->CBLogAktiv->setChecked(s.LogAktiv);
        settings->CBRecoverWithoutQuestion->setChecked(s.RecoverWithoutQuestion);
        settings->CBOpenLastFile->setChecked(s.OpenLastFile);
        settings->CBRetryNotifications->setChecked(s.RetryNotifications);
        settings->CBThinBackups->setChecked(s.ThinBackups);
        // One address a line, as the operator types them, with a stray blank line.
        settings->MNewModuleMailTo->setPlainText(s.NewModuleMailTo.join(QStringLiteral("\n\n ")));
        settings->CBNewModulePush->setChecked(s.NewModulePush);
        settings->EEMailUserName->setText(s.UserName);
        settings->EEMailPassword->setText(s.Password);
        settings->EEMailHost->setText(s.Host);
        settings->SEEMailPort->setValue(s.Port);
        settings->EEMailDeliverName->setText(s.DeliverName);
        settings->EEMailDeliverAdress->setText(s.DeliverAdress);
        settings->RGAfterSend->Item(s.AfterSend)->click();
        settings->CBAckLinks->setChecked(s.AckLinks);
        settings->EPublicAddress->setText(s.PublicAddress);
    }
    // Starts from default settings and lets the window write its controls into them, without
    // pressing OK. Fields that have no control keep their defaults.
    TSettingsData FromControls() const {
        TSettingsData s;
        settings->StoreControls(s);
        return s;
    }

    TServerState& State() { return window->State(); }
    // The messages come newest first, so first() is the latest entry.
    QStringList Log() { return LogMessages(State().LogFile()); }
    // The file name is appended without a separator, so DataDir has to end with one.
    QString ListPath(int kind) { return State().DataDir + RecipientListFileName(kind); }
    QStringList Names(const QTableView* view) {
        QStringList names;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            names << view->model()->index(row, 0).data().toString();
        return names;
    }
    // selectedRows() reports a row only when all its columns are selected, which is why Select
    // below asks for whole rows. Without a selection the result is -1.
    int SelectedRow(const QTableView* view) {
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Selects from code, replacing any earlier selection. Tests about the operator's click on a
    // row send a mouse click instead.
    void Select(QTableView* view, int row) {
        view->selectionModel()->setCurrentIndex(
            view->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Members are destroyed in reverse order, so the folder and the scripted dialogs outlive the
    // windows that use them.
    QTemporaryDir dataDir;
    TScriptedDialogs dialogs;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFEinstellungen> settings;
    TFLog* viewer = nullptr;
    TFEditRecipients* editor = nullptr;
};

// ---- pages, OK and Cancel --------------------------------------------------------------

TEST_F(SettingsWindowTest, CreationSetsTheBackupDateTheFirstPageAndTheExampleAddress) {
    // Activate is left out on purpose: these values have to come from construction alone, before
    // the main window is shown.
    Create();
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("Einstellungen"));
    QStringList pages;
    for (int i = 0; i < settings->PCEinstellungen->count(); ++i)
        pages << settings->PCEinstellungen->tabText(i);
    EXPECT_EQ(pages, (QStringList{"Algemeines", "Server", "E-Mail", "Simlepush", "Backup"}));
    EXPECT_EQ(settings->PCEinstellungen->currentWidget(), settings->TSAlgemeines);
    EXPECT_EQ(settings->DEBackupDate->date(), QDate::currentDate().addDays(-14));
    EXPECT_FALSE(settings->TestMailAddress().isEmpty());
    EXPECT_EQ(settings->EEMailPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(settings->SEEMailPort->minimum(), 1);
    EXPECT_EQ(settings->SEEMailPort->maximum(), 65535);
    EXPECT_EQ(settings->EDeviceName->text(), QStringLiteral("Test Message Modul"));
    EXPECT_EQ(settings->EMessageText->text(), QStringLiteral("Das ist ein Test"));
    EXPECT_TRUE(settings->EAPIKey->text().isEmpty());
    EXPECT_EQ(settings->BDeleteOldBackups->text(), QStringLiteral("Ausgewählte Dateien löschen "));
    // Nothing is selected yet, so the actions that need a selection start disabled.
    EXPECT_FALSE(settings->BDeleteOldBackups->isEnabled());
    EXPECT_FALSE(settings->MIEditEMailRecipient->isEnabled());
    EXPECT_FALSE(settings->MIDeleteSimplePushRecipient->isEnabled());
    EXPECT_EQ(settings->LVEMailRecipients->columnWidth(0), 200);
    EXPECT_EQ(settings->LVSimplepush->columnWidth(0), 255);
}

TEST_F(SettingsWindowTest, EveryFieldRoundTripsThroughOkTheSettingsFileAndARestart) {
    Create();
    Activate();
    // Replaces the 0 that Create set, so the dialog has a real port to show. The service is
    // already running and is not moved by this.
    State().Settings.WebServerPort = 8088;
    const TSettingsData before = State().Settings;
    const TSettingsData edited = Edited();
    WithDialogOpen([&] {
        // The order matters: first the controls must show the old fields, then typing must leave
        // the settings alone, and only after that may OK take the values.
        EXPECT_EQ(Fields(FromControls()), Fields(before)) << "the controls show the fields";
        TypeIntoControls(edited);
        EXPECT_EQ(Fields(State().Settings), Fields(before)) << "nothing is taken before OK";
        settings->BOK->click();
    });
    EXPECT_EQ(Fields(State().Settings), Fields(edited));

    // OK wrote the file at once; the password is stored, but never readable.
    const QString iniPath = State().DataDir + QStringLiteral("Larkwire.ini");
    // Reads the raw bytes, because reading through the settings class would hide how the password
    // is stored.
    const QByteArray file = ReadFileBytes(iniPath);
    EXPECT_FALSE(file.contains(edited.Password.toUtf8())) << file.constData();
    EXPECT_TRUE(file.contains("Host=smtp.larkwire.test"));
    // The line breaks at both ends pin the whole line. The addresses were typed with an empty line
    // and a leading blank between them, and both must be gone: two addresses joined by a comma,
    // with no empty entry.
    EXPECT_TRUE(file.contains("\nNewModuleMailTo=haus@larkwire.test,anna@larkwire.test\n"));
    EXPECT_TRUE(file.contains("\nNewModulePush=1\n"));
    EXPECT_TRUE(
        file.contains("\n[Operator]\nAckLinks=1\nPublicAddress=https://alarm.larkwire.test:8417\n"))
        << file.constData();
    EXPECT_TRUE(dialogs.Asked.filter(QStringLiteral("Warning: ")).isEmpty());

    // A restart reads it back, and the dialog shows it again.
    settings.reset();
    // Same order as in TearDown, settings window first. Create then builds new windows, which read
    // the file that OK wrote.
    window.reset();
    Create();
    TSettingsData restarted = State().Settings;
    restarted.WebServerPort = edited.WebServerPort;  // the test gives the service a free port
    EXPECT_EQ(Fields(restarted), Fields(edited));
    WithDialogOpen([&] {
        EXPECT_EQ(settings->EEMailPassword->text(), edited.Password);
        EXPECT_EQ(settings->MNewModuleMailTo->toPlainText(),
                  QStringLiteral("haus@larkwire.test\nanna@larkwire.test"));
        settings->BAbbrechen->click();
    });
    EXPECT_EQ(ReadFileBytes(iniPath), file) << "Cancel writes nothing";

    // A file that cannot be written is said, and the fields keep what OK took.
    ASSERT_TRUE(QFile::remove(iniPath));
    // A folder now has the name of the settings file. The folder inside keeps it from being empty,
    // so it can't simply be removed or replaced by a file.
    ASSERT_TRUE(QDir().mkpath(iniPath + QStringLiteral("/inside")));
    WithDialogOpen([&] {
        settings->CBAutoHide->setChecked(false);
        settings->BOK->click();
    });
    // The new value counts for the running program although saving failed; the operator gets a
    // single warning about the file.
    EXPECT_FALSE(State().Settings.AutoHide);
    const QStringList warnings = dialogs.Asked.filter(QStringLiteral("Warning: "));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(
        QStringLiteral("Warning: Die Einstellungen konnten nicht gespeichert werden: ")))
        << warnings[0].toStdString();
}

TEST_F(SettingsWindowTest, StartingWithTheSessionWritesAndRemovesTheAutostartEntryOnOk) {
    Create();
    Activate();
    // Lies under the XDG_CONFIG_HOME set in SetUp.
    const QString entry =
        dataDir.filePath(QStringLiteral("config/autostart/larkwire-server.desktop"));
    struct Step {
        const char* name;
        bool check;
        bool ok;  // OK or Abbrechen
        bool entryAfter;
    };
    // The steps build on each other: each one starts with the entry as the last one left it. "left
    // checked" shows that a second OK keeps the entry, and "unchecked, then cancelled" that Cancel
    // doesn't remove it.
    const Step steps[] = {
        {"checked, then cancelled", true, false, false},
        {"checked and OK", true, true, true},
        {"left checked", true, true, true},
        {"unchecked, then cancelled", false, false, true},
        {"unchecked and OK", false, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Taken before the dialog opens, because the check box has to reflect the file on disk and
        // not a stored setting.
        const bool before = QFileInfo::exists(entry);
        WithDialogOpen([&] {
            EXPECT_EQ(settings->CBAutostart->isChecked(), before) << "the box shows the entry";
            EXPECT_EQ(settings->CBAutostart->text(), QStringLiteral("Mit der Anmeldung starten"));
            settings->CBAutostart->setChecked(step.check);
            (step.ok ? settings->BOK : settings->BAbbrechen)->click();
        });
        EXPECT_EQ(QFileInfo::exists(entry), step.entryAfter);
        if (step.entryAfter) {
            const QString text = QString::fromUtf8(ReadFileBytes(entry));
            // Pins the whole Exec line: the path of this very program, then the switch, then the
            // end of the line.
            EXPECT_TRUE(text.contains(QStringLiteral("Exec=") +
                                      QCoreApplication::applicationFilePath() +
                                      QStringLiteral(" --minimized\n")))
                << text.toStdString();
        }
    }
    EXPECT_TRUE(Log().contains(QStringLiteral("Autostart-Eintrag angelegt: ") + entry));
    EXPECT_TRUE(Log().contains(QStringLiteral("Autostart-Eintrag entfernt: ") + entry));
}

TEST_F(SettingsWindowTest, CancelEscAndTheCloseButtonChangeNothingAndPutThePortBack) {
    Create();
    Activate();
    // Create asked for any free port, so the actual number is known only after the service has
    // started.
    const int port = settings->WebService().Port();
    const struct {
        const char* name;
        std::function<void()> cancel;
    } ways[] = {
        {"Abbrechen", [&] { settings->BAbbrechen->click(); }},
        {"Esc", [&] { QTest::keyClick(settings->EEMailHost, Qt::Key_Escape); }},
        {"close button", [&] { settings->close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Each way out starts with an empty log, so the three entries counted below belong to this
        // round alone.
        QFile::remove(State().LogFile());
        const TSettingsData before = State().Settings;
        bool cancelled = false;
        WithDialogOpen([&] {
            TypeIntoControls(Edited());
            // The service moved to another port from the open window.
            settings->BServerdiensStoppen->click();
            // Overwrites the 8090 typed just before, which may be in use on the test machine, with
            // a port that is free. The start button takes the port from this field.
            settings->SEWebServerPort->setValue(FreeLoopbackPort());
            settings->BServerdiensStarten->click();
            // Proves that the service really moved; otherwise the check after Cancel would pass
            // without anything having been put back.
            EXPECT_NE(settings->WebService().Port(), port);
            way.cancel();
            cancelled = true;
        });
        // The checks run after the dialog has closed. The flag shows that the steps inside did
        // run, since an untouched window would satisfy most of them too.
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(settings->isVisible());
        EXPECT_EQ(Fields(State().Settings), Fields(before));
        EXPECT_TRUE(settings->WebService().IsActive());
        EXPECT_EQ(settings->WebService().Port(), port) << "Cancel puts the port back";
        // Opening, then the service's stop and start; Cancel itself logs nothing.
        const QStringList log = Log();
        // Newest first, so log[2] is the opening. Putting the port back restarts the service, yet
        // it must add no fourth entry.
        ASSERT_EQ(log.size(), 3) << log.join(u'|').toStdString();
        EXPECT_EQ(log[2], QStringLiteral("Programm Einstellungen geöffnet"));
        EXPECT_EQ(log[1], QStringLiteral("Der Webserverdienst wurde gestoppt!"));
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("Der Webserverdienst wurde aktiviert")));
    }
}

// Two switches are at work: the opening is logged by the old value, the change by the new one.
// From on to off leaves just "geöffnet", from off to on just "geändert".
TEST_F(SettingsWindowTest, OkLogsTheChangeOnlyWithTheNewLogSwitchOn) {
    Create();
    Activate();
    const struct {
        bool before;
        bool after;
        QStringList log;  // newest first
    } cases[] = {
        {true, true, {"Programm Einstellungen geändert", "Programm Einstellungen geöffnet"}},
        {true, false, {"Programm Einstellungen geöffnet"}},
        {false, true, {"Programm Einstellungen geändert"}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(c.before).arg(c.after).toStdString());
        QFile::remove(State().LogFile());
        State().Settings.LogAktiv = c.before;
        WithDialogOpen([&] {
            settings->CBLogAktiv->setChecked(c.after);
            settings->BOK->click();
        });
        EXPECT_EQ(State().Settings.LogAktiv, c.after);
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(SettingsWindowTest, ARadioValueNoItemStandsForIsKeptUntilOneIsPicked) {
    Create();
    // Neither 7 nor -3 belongs to a radio item, so both groups show no choice. OK must not write
    // that -1 back: 7 survives, while AfterSend becomes 1 because an item was clicked.
    State().Settings.PowerSupplyView = 7;
    State().Settings.AfterSend = -3;
    WithDialogOpen([&] {
        EXPECT_EQ(settings->RGPowerSupplyView->ItemIndex(), -1);
        EXPECT_EQ(settings->RGAfterSend->ItemIndex(), -1);
        settings->RGAfterSend->Item(1)->click();
        settings->BOK->click();
    });
    EXPECT_EQ(State().Settings.PowerSupplyView, 7);
    EXPECT_EQ(State().Settings.AfterSend, 1);
}

// ---- recipient lists -------------------------------------------------------------------

TEST_F(SettingsWindowTest, EMailTemplatesAddEditDeleteAndToggleWriteTheFileByteForByte) {
    Create();
    Activate();
    const QString path = ListPath(EMailRecipients);
    settings->show();
    settings->PCEinstellungen->setCurrentWidget(settings->TSEMail);
    // Counts the save messages in the log. The file's bytes can't show an extra save with the same
    // content, but this count can.
    const auto saves = [&] {
        return Log().filter(QStringLiteral("RecipentList wurde gespeichert: ") + path).size();
    };

    // Add: the editor comes empty, active, with the add caption and the focus on the name.
    WhenEditorOpens([&](TFEditRecipients& e) {
        EXPECT_EQ(e.windowTitle(), QStringLiteral(" Empfänger Daten"));
        EXPECT_EQ(e.LRecipientName->text(), QStringLiteral("Empfänger Name"));
        EXPECT_EQ(e.LContact->text(), QStringLiteral("E-MailAdresse"));
        EXPECT_TRUE(e.ERecipientName->text().isEmpty());
        EXPECT_TRUE(e.EContact->text().isEmpty());
        EXPECT_TRUE(e.CBrecipientAktiv->isChecked());
        EXPECT_EQ(e.focusWidget(), e.ERecipientName);
        // The limits keep the texts inside their record fields, at one byte a character: 29 bytes
        // from offset 1 end before the contact's length at 31, and 49 bytes from offset 32 end
        // before the flag at 84.
        EXPECT_EQ(e.ERecipientName->maxLength(), 29);
        EXPECT_EQ(e.EContact->maxLength(), 49);
        e.ERecipientName->setText(QStringLiteral("Werkstatt"));
        e.EContact->setText(QStringLiteral("werk@larkwire.test"));
        e.BOK->click();
    });
    // Returns only after the editor was closed, which the lambda queued above takes care of.
    settings->MIAddEMailRecipient->trigger();
    EditorAnswers(QStringLiteral("anna"), QStringLiteral("anna@larkwire.test"), false);
    settings->MIAddEMailRecipient->trigger();
    // Sorted without regard to case: by character code the capital W would come before the small
    // a. The file has the same order as the list.
    EXPECT_EQ(Names(settings->LVEMailRecipients), (QStringList{"anna", "Werkstatt"}));
    EXPECT_EQ(ReadFileBytes(path), ListFile({{"anna", "anna@larkwire.test", 0},
                                             {"Werkstatt", "werk@larkwire.test", -1}}));
    EXPECT_EQ(saves(), 2);

    // A cancelled editor changes nothing and saves nothing.
    WhenEditorOpens([](TFEditRecipients& e) {
        // Typed text together with close() instead of OK: the values must be dropped even though
        // the fields were filled.
        e.ERecipientName->setText(QStringLiteral("verworfen"));
        e.close();
    });
    settings->MIAddEMailRecipient->trigger();
    EXPECT_EQ(Names(settings->LVEMailRecipients), (QStringList{"anna", "Werkstatt"}));
    EXPECT_EQ(saves(), 2);

    // Edit: the entry's values and the edit caption; a rename moves it.
    Select(settings->LVEMailRecipients, 0);
    WhenEditorOpens([](TFEditRecipients& e) {
        EXPECT_EQ(e.LContact->text(), QStringLiteral("E-Mail Adresse"));
        EXPECT_EQ(e.ERecipientName->text(), QStringLiteral("anna"));
        EXPECT_EQ(e.EContact->text(), QStringLiteral("anna@larkwire.test"));
        EXPECT_FALSE(e.CBrecipientAktiv->isChecked());
        e.ERecipientName->setText(QStringLiteral("Zentrale"));
        e.CBrecipientAktiv->setChecked(true);
        e.BOK->click();
    });
    settings->MIEditEMailRecipient->trigger();
    // The new name moves the entry from row 0 to row 1. The selection has to follow the entry, or
    // the next edit or delete would hit Werkstatt.
    EXPECT_EQ(Names(settings->LVEMailRecipients), (QStringList{"Werkstatt", "Zentrale"}));
    EXPECT_EQ(SelectedRow(settings->LVEMailRecipients), 1) << "the edited entry stays selected";
    EXPECT_EQ(ReadFileBytes(path), ListFile({{"Werkstatt", "werk@larkwire.test", -1},
                                             {"Zentrale", "anna@larkwire.test", -1}}));
    EXPECT_EQ(saves(), 3);

    // The user's check box click saves at once.
    QCoreApplication::processEvents();
    ClickCheckBox(settings->LVEMailRecipients, 0);
    EXPECT_EQ(ReadFileBytes(path), ListFile({{"Werkstatt", "werk@larkwire.test", 0},
                                             {"Zentrale", "anna@larkwire.test", -1}}));
    EXPECT_EQ(saves(), 4);

    // Delete asks; No keeps the entry, Yes removes and saves.
    Select(settings->LVEMailRecipients, 1);
    // Answers are used up in order: the first delete gets No, the second Yes.
    dialogs.ConfirmAnswers = {false, true};
    settings->MIDeleteEMailRecipient->trigger();
    EXPECT_EQ(Names(settings->LVEMailRecipients), (QStringList{"Werkstatt", "Zentrale"}));
    settings->MIDeleteEMailRecipient->trigger();
    EXPECT_EQ(Names(settings->LVEMailRecipients), QStringList{"Werkstatt"});
    EXPECT_EQ(
        dialogs.Asked.filter(QStringLiteral("Confirm: ")),
        QStringList(2, QStringLiteral(
                           "Confirm: Sollen der ausgewählte Eintrag wirklich gelöscht werden?")));
    EXPECT_EQ(ReadFileBytes(path), ListFile({{"Werkstatt", "werk@larkwire.test", 0}}));
    EXPECT_EQ(saves(), 5);

    // Edit and delete with nothing selected do nothing.
    settings->LVEMailRecipients->clearSelection();
    // Calls the handlers directly, because the menu actions may be disabled without a selection
    // and would then never reach them.
    settings->MIEditEMailRecipientClick();
    settings->MIDeleteEMailRecipientClick();
    EXPECT_EQ(saves(), 5);
    settings->hide();
}

TEST_F(SettingsWindowTest, PushListFillsTheKeyFieldAndLoadingIsNoToggle) {
    ASSERT_TRUE(QDir().mkpath(dataDir.path()));
    // Stored out of order on purpose: a save during loading would write anna first and so change
    // the bytes compared below.
    const QByteArray stored = ListFile({{"Bert", "key-b", 0}, {"anna", "key-a", -1}});
    WriteFileBytes(dataDir.filePath(QStringLiteral("SimplipushRecipentList.dat")), stored);
    Create();
    Activate();
    // Loading sorted the entries and saved nothing.
    EXPECT_EQ(Names(settings->LVSimplepush), (QStringList{"anna", "Bert"}));
    EXPECT_EQ(settings->SimplepushRecipients()[0].ContactText(), QStringLiteral("key-a"));
    EXPECT_EQ(ReadFileBytes(ListPath(SimplepushRecipients)), stored);
    EXPECT_FALSE(Log().join(u'\n').contains(QStringLiteral("gespeichert")));

    settings->show();
    settings->PCEinstellungen->setCurrentWidget(settings->TSSimplepush);
    QCoreApplication::processEvents();
    // Clicks the second column, so the test also shows that a click beside the name selects the
    // entry and fills in the key.
    const QRect second =
        settings->LVSimplepush->visualRect(settings->LVSimplepush->model()->index(1, 1));
    QTest::mouseClick(settings->LVSimplepush->viewport(), Qt::LeftButton, Qt::NoModifier,
                      second.center());
    EXPECT_EQ(settings->EAPIKey->text(), QStringLiteral("key-b"));

    // The popup offers edit and delete exactly with a selection.
    settings->PMSimplepushRecipientListPopup();
    EXPECT_TRUE(settings->MIAddSimplePushRecipient->isEnabled());
    EXPECT_TRUE(settings->MIEditSimplePushRecipient->isEnabled());
    EXPECT_TRUE(settings->MIDeleteSimplePushRecipient->isEnabled());
    settings->LVSimplepush->clearSelection();
    settings->PMSimplepushRecipientListPopup();
    EXPECT_TRUE(settings->MIAddSimplePushRecipient->isEnabled());
    EXPECT_FALSE(settings->MIEditSimplePushRecipient->isEnabled());
    EXPECT_FALSE(settings->MIDeleteSimplePushRecipient->isEnabled());

    // Editing a push entry writes its new key into the test field too.
    Select(settings->LVSimplepush, 0);
    WhenEditorOpens([](TFEditRecipients& e) {
        EXPECT_EQ(e.LContact->text(), QStringLiteral("API-Key"));
        e.EContact->setText(QStringLiteral("key-neu"));
        e.BOK->click();
    });
    settings->MIEditSimplePushRecipient->trigger();
    EXPECT_EQ(settings->EAPIKey->text(), QStringLiteral("key-neu"));
    EXPECT_EQ(ReadFileBytes(ListPath(SimplepushRecipients)),
              ListFile({{"anna", "key-neu", -1}, {"Bert", "key-b", 0}}));

    // The push sender sees the list as it stands: unchecking stops pushes to anna.
    ClickCheckBox(settings->LVSimplepush, 0);
    // Index 0 is still anna, as list and rows share one order. The flag is off in memory as well
    // as in the file.
    EXPECT_FALSE(settings->SimplepushRecipients()[0].IsAktiv());
    EXPECT_EQ(ReadFileBytes(ListPath(SimplepushRecipients)),
              ListFile({{"anna", "key-neu", 0}, {"Bert", "key-b", 0}}));
    settings->hide();
}

TEST_F(SettingsWindowTest, TheListKeysAddEditAndDeleteOnlyInTheList) {
    Create();
    Activate();
    settings->show();
    settings->PCEinstellungen->setCurrentWidget(settings->TSSimplepush);
    // The keys act on the focused widget of the active window, as a window manager gives it
    // back after the editor closes.
    const auto focus = [&](QWidget* widget) {
        settings->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(settings.get()));
        widget->setFocus();
        EXPECT_TRUE(RunUntil([&] { return widget->hasFocus(); }, 5000));
    };
    QTableView* list = settings->LVSimplepush;

    // focus() runs the event loop, so it has to come before the editor's answer is queued. The
    // other way round, the queued lambda would run while no editor is open.
    focus(list);
    EditorAnswers(QStringLiteral("Erika"), QStringLiteral("k1"), true);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(Names(list), QStringList{"Erika"});
    // The editor took the focus when it opened, so the list needs it back before the next key.
    focus(list);
    Select(list, 0);
    WhenEditorOpens([](TFEditRecipients& e) {
        EXPECT_EQ(e.ERecipientName->text(), QStringLiteral("Erika"));
        e.close();
    });
    QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier);
    focus(list);
    dialogs.ConfirmAnswers = {true};
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(Names(list).isEmpty());

    // In an edit of the same page the keys keep their usual meaning.
    settings->EAPIKey->setText(QStringLiteral("abc"));
    // Ctrl+A adds a recipient in the list but selects the text here, so the list's shortcut must
    // not apply to the whole page.
    focus(settings->EAPIKey);
    QTest::keyClick(settings->EAPIKey, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(settings->EAPIKey->selectedText(), QStringLiteral("abc"));
    EXPECT_FALSE(editor->isVisible());
    settings->hide();
}

TEST_F(SettingsWindowTest, AClickOnAMailTemplateProposesItsAddressForTheTestMail) {
    ASSERT_TRUE(QDir().mkpath(dataDir.path()));
    WriteFileBytes(dataDir.filePath(QStringLiteral("MailRecipentList.dat")),
                   ListFile({{"Dora", "dora@larkwire.test", -1}}));
    Create();
    Activate();
    const QString example = settings->TestMailAddress();
    // A null string plays the operator's Cancel in the input box.
    dialogs.InputAnswers = {QString()};  // Cancel: nothing is sent
    // The box is recorded as title, label and proposed text. Before any template is clicked, the
    // proposal is the example address.
    settings->BSendTestMailClick();
    EXPECT_EQ(dialogs.Asked.last(),
              QStringLiteral("Input: E-Mail Empfänger|E-Mail Adresse|") + example);

    settings->show();
    QCoreApplication::processEvents();
    // The page has to be the visible one and laid out before the row has a position to click on.
    settings->PCEinstellungen->setCurrentWidget(settings->TSEMail);
    QCoreApplication::processEvents();
    const QRect row =
        settings->LVEMailRecipients->visualRect(settings->LVEMailRecipients->model()->index(0, 1));
    QTest::mouseClick(settings->LVEMailRecipients->viewport(), Qt::LeftButton, Qt::NoModifier,
                      row.center());
    EXPECT_EQ(settings->TestMailAddress(), QStringLiteral("dora@larkwire.test"));
    settings->hide();
    EXPECT_FALSE(settings->NetworkTestRunning());
}

TEST_F(SettingsWindowTest, AListFileThatCannotBeReadIsReportedAndLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(dataDir.path()));
    // Claims 2147483647 entries, about 189 GB at 88 bytes each, in a file of about one megabyte.
    // The loader has to notice the mismatch and report it.
    QByteArray garbage = Int32(0x7FFFFFFF);
    // Computed filler instead of random bytes, so that each run reads the same file.
    for (int i = 0; garbage.size() < 1024 * 1024; ++i)
        garbage += QByteArray::number(i * 7919);
    const QString pushFile = dataDir.filePath(QStringLiteral("SimplipushRecipentList.dat"));
    WriteFileBytes(pushFile, garbage);
    WriteFileBytes(dataDir.filePath(QStringLiteral("MailRecipentList.dat")),
                   ListFile({{"Dora", "dora@larkwire.test", -1}}));
    Create();
    Activate();

    EXPECT_TRUE(settings->SimplepushRecipients().IsEmpty());
    EXPECT_EQ(Names(settings->LVEMailRecipients), QStringList{"Dora"}) << "the other list loads";
    const QStringList failures =
        Log().filter(QStringLiteral("Fehler beim laden der RecipentList: "));
    // One failure gives one text in three places: the log, the tray notice and the label on the
    // list's page.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(pushFile)) << failures[0].toStdString();
    EXPECT_EQ(window->TrayIcon1->BalloonText(), failures[0]);
    // Uses isHidden() because the settings window isn't shown here: isVisible() would be false for
    // both labels, whatever their own state.
    EXPECT_FALSE(settings->LSimplepushFailure->isHidden());
    EXPECT_EQ(settings->LSimplepushFailure->text(), failures[0]);
    EXPECT_TRUE(settings->LEMailRecipientsFailure->isHidden());
    // Loading must not overwrite a file it couldn't read; the operator may still want to rescue
    // it.
    EXPECT_EQ(ReadFileBytes(pushFile), garbage);

    // Once the operator changes the list, it is written and the notice on the page goes.
    EditorAnswers(QStringLiteral("Erika"), QStringLiteral("k1"), true);
    settings->MIAddSimplePushRecipient->trigger();
    EXPECT_EQ(ReadFileBytes(pushFile), ListFile({{"Erika", "k1", -1}}));
    EXPECT_TRUE(settings->LSimplepushFailure->isHidden());
}

TEST_F(SettingsWindowTest, AFailedSaveIsShownLoggedAndKeptOnThePage) {
    Create();
    Activate();
    // A folder standing where the list file belongs.
    ASSERT_TRUE(QDir().mkpath(ListPath(EMailRecipients) + QStringLiteral("/inside")));
    EditorAnswers(QStringLiteral("Dora"), QStringLiteral("dora@larkwire.test"), true);
    settings->MIAddEMailRecipient->trigger();

    const QStringList warnings = dialogs.Asked.filter(QStringLiteral("Warning: "));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(
        warnings[0].startsWith(QStringLiteral("Warning: Fehler beim speichern der RecipentList: ")))
        << warnings[0].toStdString();
    // Box, log and page label carry the same message, compared with the prefix under which the
    // scripted dialogs record a warning.
    EXPECT_EQ(QStringLiteral("Warning: ") + Log().first(), warnings[0]);
    EXPECT_EQ(QStringLiteral("Warning: ") + settings->LEMailRecipientsFailure->text(), warnings[0]);
    EXPECT_EQ(Names(settings->LVEMailRecipients), QStringList{"Dora"})
        << "the entry stays in the list for another try";
}

// ---- old backups -----------------------------------------------------------------------

TEST_F(SettingsWindowTest, BackupPageListsOldBackupsAndDeletesTheSelectedOnes) {
    Create();
    Activate();
    const QString folder = BackupFolder(State());
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime now = QDateTime::currentDateTime();
    // Chosen around the default limit of 14 days: the first two are older, the third is not.
    const QDateTime ages[] = {now.addDays(-30), now.addDays(-20), now.addDays(-3)};
    QStringList paths;
    for (const QDateTime& written : ages) {
        const QString path = BackupFileName(State(), written);
        WriteFileBytes(path, "LKF");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // A file just written would carry the present time. Setting it back makes the file's time
        // agree with the one its name was built from.
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
        paths << path;
    }
    const auto lines = [&] {
        QStringList texts;
        for (int row = 0; row < settings->LBOldBackups->count(); ++row)
            texts << settings->LBOldBackups->item(row)->text();
        // Sorted so that the comparison doesn't depend on the order in which the window lists the
        // files.
        texts.sort();
        return texts;
    };
    const auto line = [&](int i) {
        return QFileInfo(paths[i]).fileName() + QStringLiteral("    vom    ") +
               FormatDateTimeShort(ages[i]);
    };

    WithDialogOpen([&] {
        // The default date: older than two weeks.
        EXPECT_EQ(lines(), (QStringList{line(0), line(1)}));
        EXPECT_FALSE(settings->BDeleteOldBackups->isEnabled());
        // Tomorrow: every backup.
        settings->DEBackupDate->setDate(QDate::currentDate().addDays(1));
        EXPECT_EQ(lines(), (QStringList{line(0), line(1), line(2)}));
        settings->LBOldBackups->selectAll();
        EXPECT_TRUE(settings->BDeleteOldBackups->isEnabled());

        // With the answer No, both the list and the files must stay as they were.
        dialogs.ConfirmAnswers = {false};
        settings->BDeleteOldBackups->click();
        EXPECT_EQ(settings->LBOldBackups->count(), 3);
        EXPECT_TRUE(QFileInfo::exists(paths[0]));

        // One of the three selected files vanishes before the deletion. It must not stop the
        // others, and it is not counted: the box speaks of 2.
        ASSERT_TRUE(QFile::remove(paths[1]));  // gone meanwhile
        dialogs.ConfirmAnswers = {true};
        settings->BDeleteOldBackups->click();
        EXPECT_EQ(settings->LBOldBackups->count(), 0);
        EXPECT_FALSE(settings->BDeleteOldBackups->isEnabled());
        settings->BAbbrechen->click();
    });
    for (const QString& path : paths)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(dialogs.Asked,
              (QStringList{"Confirm: Sollen die ausgewählten Dateien wirklich gelöscht werden?",
                           "Confirm: Sollen die ausgewählten Dateien wirklich gelöscht werden?",
                           QStringLiteral("Information: 2 Datien wurden gelöcht!")}));
    const QStringList log = Log();
    // Each selected path gets its own line, the vanished one included, hence 3. The summary line
    // doesn't match the filter, because it says "wurden" and not "wurde".
    EXPECT_EQ(log.filter(QStringLiteral(" wurde gelöscht")).size(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("2 Backup Datei wurden gelöscht")));
    for (const QString& path : paths)
        EXPECT_TRUE(log.contains(QStringLiteral("Backup Datei \"%1\" wurde gelöscht").arg(path)));

    // Showing the window again lists the folder anew.
    WriteFileBytes(paths[0], "LKF");
    {
        // The inner scope closes the file before the dialog looks at the folder again.
        QFile file(paths[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(ages[0], QFileDevice::FileModificationTime));
    }
    WithDialogOpen([&] {
        EXPECT_EQ(lines(), QStringList{line(0)});
        settings->BAbbrechen->click();
    });
}

// ---- test mail and test push -----------------------------------------------------------

class SettingsNetworkTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        // The base class has to set the environment first; the certificates are needed only on top
        // of it.
        SettingsWindowTest::SetUp();
        QString error;
        certificates = &TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates->CaFile.isEmpty()) << error.toStdString();
    }
    // The server shows a certificate from the shared test set. The tests put the matching CA file
    // into the settings, so that the client can verify it.
    bool StartSmtp() {
        TSmtpServerOptions options;
        options.CertFile = certificates->ServerCert;
        options.KeyFile = certificates->ServerKey;
        return smtp.Start(options);
    }
    // Types a working mail account into the window, as the operator would before saving.
    void TypeAccount(const QString& password) {
        settings->EEMailHost->setText(QStringLiteral("127.0.0.1"));
        settings->SEEMailPort->setValue(smtp.Port());
        settings->EEMailUserName->setText(QStringLiteral("larkwire"));
        settings->EEMailPassword->setText(password);
        settings->EEMailDeliverName->setText(QStringLiteral("Larkwire Server"));
        settings->EEMailDeliverAdress->setText(QStringLiteral("server@larkwire.test"));
    }
    // The result arrives as an event, so the test keeps the event loop running until the window
    // reports that no network test is left.
    bool WaitForResult() {
        return RunUntil([&] { return !settings->NetworkTestRunning(); });
    }

    // Points to a shared set that the fixture doesn't own.
    const TTestCertificates* certificates = nullptr;
    TSmtpServer smtp;
    TPushServer push;
};

TEST_F(SettingsNetworkTest, TestMailGoesWithTheTypedValuesToTheRememberedAddress) {
    ASSERT_TRUE(StartSmtp()) << smtp.Failure().toStdString();
    Create();
    // Set directly in the state, after Create has built it, since TypeAccount has no control for
    // it. The account itself is typed only into the window.
    State().Settings.CAFile = certificates->CaFile;
    const TSettingsData before = State().Settings;
    TypeAccount(QStringLiteral("Geheim-123"));

    dialogs.InputAnswers = {QStringLiteral("dora@larkwire.test")};
    settings->BSendTestMail->click();
    // The click returns while the mail is still being sent, so the locked button can be seen here,
    // before WaitForResult.
    EXPECT_FALSE(settings->BSendTestMail->isEnabled()) << "one test mail at a time";
    ASSERT_TRUE(WaitForResult());
    EXPECT_TRUE(settings->BSendTestMail->isEnabled());
    EXPECT_EQ(dialogs.Asked.last(), QStringLiteral("Information: Email sent successfully!"));

    const std::vector<TReceivedMail> mails = smtp.Received();
    ASSERT_EQ(mails.size(), 1u);
    // The envelope is checked apart from the header: the recipient comes from the input box and
    // the sender from the typed address.
    EXPECT_EQ(mails[0].RcptTos, QStringList{"dora@larkwire.test"});
    EXPECT_EQ(mails[0].MailFrom, QStringLiteral("server@larkwire.test"));
    EXPECT_EQ(mails[0].Subject, QStringLiteral("Larkwire Server Test E-Mail Versand"));
    EXPECT_EQ(mails[0].Header(QStringLiteral("Reply-To")),
              QStringLiteral("<server@larkwire.test>"));
    EXPECT_EQ(QString::fromUtf8(mails[0].BodyLf()),
              QStringLiteral("Diese E-Mail wurde vom Programm \"%1\" versendet!")
                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    EXPECT_TRUE(mails[0].Authenticated);
    // The mail used the typed values, but without OK they must not reach the settings.
    EXPECT_EQ(Fields(State().Settings), Fields(before)) << "typed values are not taken";
    EXPECT_TRUE(Log().isEmpty()) << "the settings test mail logs nothing";

    // The next test mail proposes the address typed last; a wrong password is shown.
    settings->EEMailPassword->setText(QStringLiteral("falsch"));
    dialogs.InputAnswers = {QStringLiteral("dora@larkwire.test")};
    settings->BSendTestMail->click();
    ASSERT_TRUE(WaitForResult());
    // The last record is the result and the one before it the input box, which now proposes the
    // address used for the first mail.
    EXPECT_EQ(dialogs.Asked[dialogs.Asked.size() - 2],
              QStringLiteral("Input: E-Mail Empfänger|E-Mail Adresse|dora@larkwire.test"));
    EXPECT_TRUE(dialogs.Asked.last().startsWith(
        QStringLiteral("Warning: Email Client can not authenticate: ")))
        << dialogs.Asked.last().toStdString();
    EXPECT_TRUE(dialogs.Asked.last().endsWith(
        QStringLiteral("\nHinweis: Der Mailserver hat die Anmeldung abgelehnt: bitte "
                       "Benutzername und Kennwort prüfen.")))
        << "what to check, on a line of its own";
    // Still the first mail alone: after the refused login nothing was delivered.
    EXPECT_EQ(smtp.Received().size(), 1u);
}

TEST_F(SettingsNetworkTest, AWindowGoneWhileTheTestMailRunsIsNoHarm) {
    ASSERT_TRUE(StartSmtp()) << smtp.Failure().toStdString();
    Create();
    State().Settings.CAFile = certificates->CaFile;
    TypeAccount(QStringLiteral("Geheim-123"));
    dialogs.InputAnswers = {QStringLiteral("dora@larkwire.test")};
    settings->BSendTestMail->click();
    // Makes sure the mail is under way; otherwise the window would be destroyed idle and the test
    // would prove nothing.
    ASSERT_TRUE(settings->NetworkTestRunning());
    // The main window has to drop its pointer before the settings window is gone.
    window->SetSettingsWindow(nullptr);
    settings.reset();  // waits for the mail; its result has nowhere to go
    // Delivers whatever the finished mail may have queued, which must not reach the destroyed
    // window or open a box.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.Asked.filter(QStringLiteral("Information:")).size(), 0);
}

TEST_F(SettingsNetworkTest, TestPushSendsTheThreeFieldsAndShowsTheVerdict) {
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    Create();
    // Sends the push to the local test server in place of the configured service.
    State().Settings.PushBaseURL = push.BaseUrl();
    settings->EAPIKey->setText(QStringLiteral("k1"));
    settings->EMessageText->setText(QStringLiteral("Tür / offen?"));
    settings->BSendSimplepush->click();
    EXPECT_FALSE(settings->BSendSimplepush->isEnabled());
    ASSERT_TRUE(WaitForResult());
    EXPECT_TRUE(settings->BSendSimplepush->isEnabled());
    EXPECT_EQ(dialogs.Asked, QStringList{"Information: Nachricht wurde versendet"});
    // Key, device name and message are the path segments. The "/" and "?" of the message have to
    // be encoded as %2F and %3F, or they would start a new segment and a query; the "ü" becomes
    // its two UTF-8 bytes, %C3%BC.
    EXPECT_EQ(push.Paths(),
              QStringList{"/send/k1/Test%20Message%20Modul/T%C3%BCr%20%2F%20offen%3F"});

    settings->EAPIKey->setText(QStringLiteral("error"));  // the stand-in refuses this key
    settings->BSendSimplepush->click();
    ASSERT_TRUE(WaitForResult());
    // Nothing listens on this port, so the connection itself fails. The operator sees the same box
    // as for a refused key.
    State().Settings.PushBaseURL = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
    settings->BSendSimplepush->click();
    ASSERT_TRUE(WaitForResult());
    EXPECT_EQ(dialogs.Asked, (QStringList{"Information: Nachricht wurde versendet",
                                          "Information: Versand fehlgeschlagen",
                                          "Information: Versand fehlgeschlagen"}));
    EXPECT_TRUE(Log().isEmpty()) << "a test push logs nothing";

    // Without a key nothing goes out, and the box says why.
    State().Settings.PushBaseURL = push.BaseUrl();
    // Remembers the number of requests, to show afterwards that the push without a key added none.
    const qsizetype requests = push.Paths().size();
    settings->EAPIKey->clear();
    // No waiting here: the missing key is noticed within the click, before any network test
    // starts.
    settings->BSendSimplepush->click();
    EXPECT_EQ(dialogs.Asked.last(), QStringLiteral("Information: Versand fehlgeschlagen: kein "
                                                   "API-Key eingetragen (ein Klick auf einen "
                                                   "Eintrag der Empfänger Liste setzt seinen Key "
                                                   "ein)"));
    EXPECT_EQ(push.Paths().size(), requests);
}

// ---- the log viewer --------------------------------------------------------------------

TEST_F(SettingsWindowTest, LogViewerShowsEveryLineWrittenBeforeItOpensAndReloads) {
    Create();
    // With batching on, written lines may not have reached the file yet. The viewer has to show
    // them all the same, so opening it must include lines still held back.
    SetLogBatching(true);
    QStringList written;
    for (int i = 0; i < 300; ++i) {
        const QString line = QStringLiteral("Zeile %1 für Geräte").arg(i);
        State().Log(line);
        // Prepended because the viewer lists the newest line first.
        written.prepend(line);
    }
    settings->BOpenLogfile->click();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->isModal());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Logdatei"));
    EXPECT_EQ(viewer->minimumSize(), QSize(600, 400));
    EXPECT_EQ(viewer->LogFileName, State().LogFile());
    EXPECT_EQ(viewer->MLog->toolTip(), State().LogFile());
    QStringList shown = viewer->Text().split(u'\n');
    // Cuts off the time stamp: in "15.12.2024 09:05:03: eins" the first ": " is at position 19, so
    // the message starts at 21. The colons inside the time have no blank behind them.
    for (QString& line : shown)
        line = line.mid(line.indexOf(QStringLiteral(": ")) + 2);
    EXPECT_EQ(shown, written);

    State().Log(QStringLiteral("danach"));
    // The viewer shows the log as it was when opened; a new line appears only after the reload
    // action.
    EXPECT_EQ(viewer->Lines().LineCount(), 300) << "nothing reloads by itself";
    viewer->MIRelaod->trigger();
    EXPECT_EQ(viewer->Lines().LineCount(), 301);
    EXPECT_TRUE(viewer->Lines().Line(0).endsWith(QStringLiteral(": danach")));
    // Batching is not part of the fixture's state, so it has to be switched off here or later
    // tests would run with it.
    SetLogBatching(false);
    viewer->close();
}

TEST_F(SettingsWindowTest, LogViewerShowsTheArchivesOfTheLog) {
    Create();
    // Small enough that 100 lines spread over several files.
    SetLogMaxSize(2000);
    QStringList written;
    for (int i = 0; i < 100; ++i) {
        const QString line = QStringLiteral("Eintrag %1 für das Archiv").arg(i);
        State().Log(line);
        written.prepend(line);
    }
    // Ends the small limit before anything is viewed, so it affects neither the viewer part nor
    // later tests.
    SetLogMaxSize(0);
    const QStringList archives = LogArchives(State().LogFile());
    // Needs at least two archives; with a single one their order couldn't go wrong.
    ASSERT_GE(archives.size(), 2);
    viewer->show();
    ASSERT_EQ(viewer->CBLogFile->count(), 1 + archives.size());
    EXPECT_EQ(viewer->LogFileName, State().LogFile());
    EXPECT_TRUE(viewer->MIDelete->isEnabled());

    // Each archive shows its own lines; together with the log they are every line once.
    QStringList shown;
    const auto messages = [&] {
        QStringList lines = viewer->Text().split(u'\n');
        for (QString& line : lines)
            line = line.mid(line.indexOf(QStringLiteral(": ")) + 2);
        return lines;
    };
    // Collects the log first and then the archives in the order of the list. The result equals
    // `written` only if the archives run from newest to oldest and no line is lost or doubled
    // between files.
    shown += messages();
    for (int i = 1; i <= archives.size(); ++i) {
        viewer->ShowFile(i);
        // Entry 0 is the log itself, so entry i stands for archive i - 1.
        EXPECT_EQ(viewer->LogFileName, archives[i - 1]);
        EXPECT_EQ(viewer->MLog->toolTip(), archives[i - 1]);
        EXPECT_FALSE(viewer->MIDelete->isEnabled()) << "an archive is never changed";
        shown += messages();
    }
    EXPECT_EQ(shown, written);

    // Chosen in the list, an archive shows at once.
    viewer->ShowFile(0);
    viewer->CBLogFile->setCurrentIndex(1);
    // Setting the index from code doesn't emit activated(), which Qt sends for a choice by the
    // user, so the test emits it itself.
    emit viewer->CBLogFile->activated(1);
    EXPECT_EQ(viewer->LogFileName, archives.first());
    viewer->close();
    viewer->show();
    EXPECT_EQ(viewer->LogFileName, State().LogFile()) << "opened again, the log itself";
    viewer->close();
}

TEST_F(SettingsWindowTest, LogViewerDeletesOnlyOnYesAndSaysWhenThereIsNothing) {
    Create();
    State().Log(QStringLiteral("eins"));
    viewer->show();
    ASSERT_EQ(viewer->Lines().LineCount(), 1);
    // Compared byte for byte after the No, so even a rewritten file would be noticed.
    const QByteArray before = ReadFileBytes(State().LogFile());

    dialogs.ConfirmAnswers = {false, true};
    viewer->MIDelete->trigger();
    EXPECT_EQ(ReadFileBytes(State().LogFile()), before);
    EXPECT_EQ(viewer->Lines().LineCount(), 1);
    viewer->MIDelete->trigger();
    // The whole file is gone, not just emptied, and the viewer shows its notice instead of lines.
    EXPECT_FALSE(QFileInfo::exists(State().LogFile()));
    EXPECT_EQ(viewer->Text(), QStringLiteral("Kein Daten vorhanden!"));
    EXPECT_EQ(
        dialogs.Asked,
        QStringList(2, QStringLiteral("Confirm: Soll die Logdatei wirklich gelöscht werden?")));

    // Without a file the question is asked, and nothing else happens.
    dialogs.ConfirmAnswers = {true};
    // TearDown checks that this answer was used, which proves that the question came up without a
    // file too.
    viewer->MIDelete->trigger();
    EXPECT_EQ(viewer->Text(), QStringLiteral("Kein Daten vorhanden!"));

    // A log that cannot be deleted says so.
    ASSERT_TRUE(QDir().mkpath(State().LogFile() + QStringLiteral("/inside")));
    viewer->MIRelaod->trigger();
    dialogs.ConfirmAnswers = {true};
    viewer->MIDelete->trigger();
    EXPECT_TRUE(dialogs.Asked.last().startsWith(QStringLiteral("Warning: Die Logdatei")))
        << dialogs.Asked.last().toStdString();
    viewer->close();
}

TEST_F(SettingsWindowTest, LogViewerTakesInputWhileTheSettingsWindowIsOpenAndCopiesLines) {
    Create();
    // Logged in reverse, so that the newest-first view reads eins, zwei, drei below the entry for
    // opening the settings.
    for (const char* line : {"drei", "zwei", "eins"})
        State().Log(QString::fromLatin1(line));
    // Declared outside the lambda because the clipboard is compared after the dialog has closed.
    QStringList expected;
    WithDialogOpen([&] {
        settings->BOpenLogfile->click();
        QCoreApplication::processEvents();
        ASSERT_TRUE(viewer->isVisible());
        // Newest first: "Programm Einstellungen geöffnet", "eins", "zwei", "drei".
        ASSERT_EQ(viewer->Lines().LineCount(), 4);
        // Takes the full lines with their time stamps, as the copy contains them too.
        expected = QStringList{viewer->Lines().Line(1), viewer->Lines().Line(2)};
        // Real mouse clicks, which a window blocked by the modal dialog would not get.
        QTest::mouseClick(viewer->MLog->viewport(), Qt::LeftButton, Qt::NoModifier,
                          viewer->MLog->visualRect(viewer->Lines().index(1)).center());
        // Shift extends the selection from the clicked line to this one, so two lines are copied.
        QTest::mouseClick(viewer->MLog->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          viewer->MLog->visualRect(viewer->Lines().index(2)).center());
        QTest::keyClick(viewer->MLog, Qt::Key_C, Qt::ControlModifier);
        settings->BAbbrechen->click();
    });
    // Also fails if the steps inside the dialog stopped before the lines were taken.
    ASSERT_EQ(expected.size(), 2);
    EXPECT_TRUE(expected[0].endsWith(QStringLiteral(": eins")));
    EXPECT_TRUE(expected[1].endsWith(QStringLiteral(": zwei")));
    EXPECT_EQ(QApplication::clipboard()->text(), expected.join(u'\n'));
    viewer->close();
}

TEST_F(SettingsWindowTest, LogViewerShowsALargeLogLineByLine) {
    Create();
    // Builds the file's bytes directly, with CR LF line ends, instead of logging 100000 times.
    QByteArray content;
    const int lines = 100000;
    for (int i = 0; i < lines; ++i)
        content += "15.12.2024 09:05:03: Geräteeintrag \"Modul " + QByteArray::number(i) +
                   "\", neue Meldung empfangen\r\n";
    ASSERT_TRUE(QDir().mkpath(State().DataDir));
    WriteFileBytes(State().LogFile(), content);
    viewer->show();
    // The line break at the end of the file must not count as one more, empty line, and the text
    // compared next must come without its CR.
    ASSERT_EQ(viewer->Lines().LineCount(), lines);
    EXPECT_EQ(viewer->Lines().Line(lines - 1),
              QStringLiteral("15.12.2024 09:05:03: Geräteeintrag \"Modul 99999\", neue Meldung "
                             "empfangen"));
    // The longest line fits into the column: the scroll bar reaches its end.
    EXPECT_GE(viewer->MLog->columnWidth(0),
              viewer->MLog->fontMetrics().horizontalAdvance(viewer->Lines().Line(lines - 1)));
    // Closing frees the lines and showing reads the file again, so the count goes from 100000 to 0
    // and back.
    viewer->close();
    EXPECT_EQ(viewer->Lines().LineCount(), 0) << "a closed viewer keeps no copy of the log";
    viewer->show();
    EXPECT_EQ(viewer->Lines().LineCount(), lines);
    viewer->close();
}

}  // namespace
