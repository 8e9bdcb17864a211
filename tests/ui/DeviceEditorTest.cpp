// The device editor "Datenerfassung", opened from the main window, through the dialog seam.

#include "core/TDeviceData.h"
#include "core/TextLines.h"
#include "intake/ReportIntake.h"
#include "notify/SendMail.h"
#include "persistence/RegisterFile.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "settings/TRecipientList.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/TRadioGroup.h"
#include "ui/common/TReportListModel.h"
#include "ui/editor/TEventListModel.h"
#include "ui/editor/UErfassung.h"
#include "ui/main/ULarkwireServer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// Types `text` key by key, umlauts included, as a keyboard would.
void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Only the letters a to z have a key code that follows from their place in the alphabet:
        // 'c' becomes 'C', two after 'A', so Key_A + 2 is Key_C. An 'ü', '@' or '.' goes out as
        // Key_unknown, and the widget gets the character from the event's text instead.
        const bool asciiLetter = c.unicode() < 128 && c.isLetter();
        const auto key =
            asciiLetter ? Qt::Key(Qt::Key_A + (c.toUpper().unicode() - u'A')) : Qt::Key_unknown;
        // Shift accompanies upper-case letters only, umlauts included. An '@' comes without a
        // modifier, which is enough because the text already carries the finished character.
        const Qt::KeyboardModifiers shift = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), shift);
    }
}

// Gives each test a main window with its own server state and an editor bound to that same state,
// both running in a temporary data directory. Questions and messages go to the scripted dialogs,
// so a test answers them in advance and reads them back afterwards.
class DeviceEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here leaves SetUp before window and editor exist. The test body is
        // then skipped, but TearDown still runs, where resetting the empty pointers is harmless.
        ASSERT_TRUE(dataDir.isValid());
        // Both variables are set before the window is constructed, so that whatever is read during
        // construction already finds the temporary directory instead of the user's own data.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        editor = std::make_unique<TFErfassung>(State(), dialogs, templates);
        // The window only gets a plain pointer; the fixture keeps ownership of the editor.
        window->SetEditorWindow(editor.get());
        // Drops any lines written while the window was starting, so that the tests can compare the
        // whole log with the messages of their own steps.
        QFile::remove(State().LogFile());
    }
    void TearDown() override {
        // The editor was built on the state that belongs to the window, so it has to go first.
        editor.reset();
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        // Answers are used up as questions are asked. One left over means that a command ran
        // without the confirmation the test expected of it.
        EXPECT_TRUE(dialogs.ConfirmAnswers.empty()) << "a scripted question was never asked";
    }

    TServerState& State() { return window->State(); }
    // Puts the module straight into the register, past the window's commands, so Changed stays as
    // it was and nothing is logged. The tree is rebuilt because Node() and Select() look the
    // module up there. The returned reference is the stored module, not a copy.
    TDeviceData& Add(std::unique_ptr<TDeviceData> device) {
        TDeviceData& added = State().DatenBank.Append(std::move(device));
        window->BuildDeviceTree();
        return added;
    }
    // The tree has one top-level item with the modules below it in register order, so a register
    // index is also the child index. An index without a node gives a null pointer, which Select()
    // would dereference.
    QTreeWidgetItem* Node(int registerIndex) {
        return window->TreeView1->topLevelItem(0)->child(registerIndex);
    }
    // Being the current item and being selected are separate states in Qt. Both are set, so that a
    // command finds the module whichever of the two it asks for.
    void Select(int registerIndex) {
        window->TreeView1->setCurrentItem(Node(registerIndex));
        Node(registerIndex)->setSelected(true);
    }

    // Opens the editor with `open`; once it shows, runs `whileOpen` and closes it with OK
    // or Abbrechen. Returns whether it showed.
    bool WhileOpen(const std::function<void()>& open, const std::function<void()>& whileOpen,
                   bool ok) {
        // Works because `open` blocks in the dialog's own event loop: the timer is queued first,
        // fires inside that loop, does the test's work and clicks the button that lets `open`
        // return. The lambda captures locals by reference, so it must have run before this method
        // ends.
        bool shown = false;
        QTimer::singleShot(0, editor.get(), [&] {
            shown = editor->isVisible();
            if (!shown)
                return;
            // A failed ASSERT inside `whileOpen` leaves only that lambda. The button below is
            // still clicked, so the dialog closes and the test does not hang.
            whileOpen();
            (ok ? editor->BOK : editor->BCancel)->click();
        });
        open();
        // If `open` returned without showing the editor, the queued lambda runs here, finds the
        // editor invisible and leaves `shown` false. Without this it would fire later and touch
        // variables that no longer exist.
        QCoreApplication::processEvents();  // a timer left over when nothing opened
        return shown;
    }
    // Calls the editor directly, without the window, for modules that need not be in the register.
    // The result is the editor's own answer, assigned once the dialog has closed; that it showed
    // at all is checked on the way.
    bool EditDevice(TDeviceData& device, const std::function<void()>& whileOpen, bool ok) {
        bool result = false;
        EXPECT_TRUE(WhileOpen([&] { result = editor->EditDevice(device); }, whileOpen, ok));
        return result;
    }
    // Replaces the earlier selection by the whole row and makes it the current one, as a click on
    // the row would.
    void SelectEvent(int row) {
        editor->LVEvents->selectionModel()->setCurrentIndex(
            editor->EventModel->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // A row or column outside the model gives an invalid index and so an empty string, not a
    // crash.
    QString EventCell(int row, int column, int role = Qt::DisplayRole) {
        return editor->EventModel->index(row, column).data(role).toString();
    }
    // The newest message comes first, so expected lists in the tests read backwards in time.
    QStringList Log() { return LogMessages(State().LogFile()); }

    // Members are destroyed in reverse order, so the directory, the dialogs and the templates
    // outlive the window and the editor that use them.
    QTemporaryDir dataDir;
    TScriptedDialogs dialogs;
    // The editor holds on to this list from its construction, so a test can fill or clear it later
    // and the next import sees the change.
    TRecipientList templates;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFErfassung> editor;
};

// Each version is opened in a fresh module and left with Abbrechen; only the picture, its hint and
// the click matter. Versions 2, -1 and 4 stand for values in between, below and above the known
// ones and must all end up as type 0.
TEST_F(DeviceEditorTest, ThePictureAndItsHintFollowTheHardwareVersionAndTheClickOpensItsDocument) {
    QTemporaryDir programDir;
    State().ProgramDir = programDir.path() + u'/';
    ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("Dokumentation")));
    const QString hv1 = programDir.filePath(
        QStringLiteral("Dokumentation/Techniche Beschreibung Larkwire HV1.pdf"));
    // The click only has to find the file. The scripted dialogs record the address instead of
    // opening it, so the content is never read as a document.
    WriteFileBytes(hv1, "%PDF-1.4");
    // No HV3 document is shipped: its click does nothing.

    const struct {
        int hardwareVersion;
        int type;
        const char* picture;
        const char* hint;
        // Only whether this is null counts; the expected address is built from `hv1`, not from the
        // text given here.
        const char* opened;  // the document the click opens, if any
    } cases[] = {
        {1, 1, "device-board", "Larkwire Modul", "HV1"},
        {2, 0, "device-unknown", "Unbekanntes Modul", nullptr},
        {3, 3, "device-rail", "Larkwire Rail Modul", nullptr},
        {-1, 0, "device-unknown", "Unbekanntes Modul", nullptr},
        {4, 0, "device-unknown", "Unbekanntes Modul", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardwareVersion);
        // The recorder is shared by all cases. Without clearing it, the address opened for version
        // 1 would still be there when version 2 expects an empty list.
        dialogs.Asked.clear();
        auto device = MakeDevice(QStringLiteral("M"), {}, c.hardwareVersion);
        EditDevice(
            *device,
            [&] {
                EXPECT_EQ(editor->ModuleType(), c.type);
                // The name is read from a property because a pixmap cannot be asked where it came
                // from. The check for a null pixmap below proves that a picture was really loaded
                // under that name.
                EXPECT_EQ(editor->IDeviceImage->property("pictureName").toString(),
                          QString::fromUtf8(c.picture));
                EXPECT_FALSE(editor->IDeviceImage->pixmap().isNull());
                EXPECT_EQ(editor->IDeviceImage->toolTip(), QString::fromUtf8(c.hint));
                QTest::mouseClick(editor->IDeviceImage, Qt::LeftButton);
            },
            false);
        EXPECT_EQ(dialogs.Asked,
                  c.opened ? QStringList{QStringLiteral("Url: ") + hv1} : QStringList());
    }
}

TEST_F(DeviceEditorTest, ShowsTheModuleWithTheVoltageOnRedOutsideItsRange) {
    // Hardware version 1: range 3,00 V to 3,35 V.
    const struct {
        const char* name;
        std::initializer_list<TReportFields> reports;
        // The newest report decides, and it stands first: 3.2 followed by an older 2.0 stays
        // normal, 3.4 followed by 3.2 turns red. The limits themselves are outside, so exactly 3.0
        // is red too.
        bool red;
    } cases[] = {
        {"newest in range", {{"", 0, true, false, 3.2}, {"", 0, true, false, 2.0}}, false},
        {"newest too high", {{"", 0, true, false, 3.4}, {"", 0, true, false, 3.2}}, true},
        {"newest too low", {{"", 0, true, false, 2.9}}, true},
        {"on the limit", {{"", 0, true, false, 3.0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = MakeDevice(QStringLiteral("Tor"), c.reports);
        // The text is the same in each case while the reported voltages differ, so the colour can
        // only come from the reports, not from the text in the field.
        device->VDDText = QStringLiteral("3,20 V");
        device->WIFIText = QStringLiteral("80 %");
        EditDevice(
            *device,
            [&] {
                EXPECT_EQ(editor->EVDD->text(), QStringLiteral("3,20 V"));
                EXPECT_EQ(editor->EWIFIQuality->text(), QStringLiteral("80 %"));
                const QColor base = editor->EVDD->palette().color(QPalette::Base);
                EXPECT_EQ(base == QColor(255, 0, 0), c.red) << base.name().toStdString();
                EXPECT_EQ(editor->EVDD->toolTip(),
                          QStringLiteral("Letze vom Modul übertragene Spannung\nErlaubter "
                                         "Spannungsbereich (3,00V - 3,35V)"));
            },
            false);
    }
}

// A module sends its voltage with a point; the editor shows it with the comma of every other
// voltage in the program, and keeps what the module sent.
TEST_F(DeviceEditorTest, TheVoltageAsSentShowsWithADecimalCommaAndIsKeptAsSent) {
    // The comma is for display only. "3.227 V" shows as "3,227 V", a text that already has a comma
    // or no fraction stays as it is, and two points make it something other than a number, which
    // is left alone.
    const struct {
        const char* sent;
        const char* shown;
    } cases[] = {
        {"3.227 V", "3,227 V"},
        {"3,3 V", "3,3 V"},
        {"-1 V", "-1 V"},
        {"1.234.5 V", "1.234.5 V"},  // not one number: as it came
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        auto device = MakeDevice(QStringLiteral("Tor"), {{"", 0, true, false, 3.2}});
        device->VDDText = QString::fromUtf8(c.sent);
        // Closed with OK on purpose: that is the path that writes fields back, and it must not
        // replace the module's point by the comma on display.
        EXPECT_TRUE(EditDevice(
            *device, [&] { EXPECT_EQ(editor->EVDD->text(), QString::fromUtf8(c.shown)); }, true));
        EXPECT_EQ(device->VDDText, QString::fromUtf8(c.sent));
    }
}

TEST_F(DeviceEditorTest, AModuleWithoutReportsShowsAndWritesBackEmptyVoltageAndWifi) {
    auto device = MakeDevice(QStringLiteral("Leer"), {}, 3);
    // Both texts are filled although the module has no reports, to show that the editor goes by
    // the reports and not by what is still stored.
    device->VDDText = QStringLiteral("12,00 V");  // left over from deleted reports
    device->WIFIText = QStringLiteral("55 %");
    device->HSVersion.clear();
    device->DeviceIP = QStringLiteral("10.0.0.9");
    EXPECT_TRUE(EditDevice(
        *device,
        [&] {
            EXPECT_TRUE(editor->EVDD->text().isEmpty());
            EXPECT_TRUE(editor->EWIFIQuality->text().isEmpty());
            // No report means no voltage to judge, so the field must not count as out of range.
            EXPECT_NE(editor->EVDD->palette().color(QPalette::Base), QColor(255, 0, 0));
            EXPECT_TRUE(editor->EVDD->toolTip().endsWith(
                QStringLiteral("Erlaubter Spannungsbereich (11,00V - 25,00V)")));
            // The placeholder, with its leading blank, appears for an empty version, and OK stores
            // it in the module like any typed text.
            EXPECT_EQ(editor->EHSVersion->text(), QStringLiteral(" -unknown-"));
            EXPECT_EQ(editor->EDeviceIP->text(), QStringLiteral("10.0.0.9"));
        },
        true));
    // With OK the empty fields replace the leftovers "12,00 V" and "55 %", whereas the address,
    // which does not depend on reports, comes through unchanged.
    EXPECT_TRUE(device->VDDText.isEmpty());
    EXPECT_TRUE(device->WIFIText.isEmpty());
    EXPECT_EQ(device->HSVersion, QStringLiteral(" -unknown-"));
    EXPECT_EQ(device->DeviceIP, QStringLiteral("10.0.0.9"));
}

TEST_F(DeviceEditorTest, OkWritesEveryControlBackAlsoDisabledOnesAndCancelWritesNothing) {
    // The module sits in the register and is edited through the window's command, because the
    // Changed mark and the log lines belong to that path.
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Tor"), {{"", 0, true, false, 3.2}}));
    device.Description = QStringLiteral("alt");
    device.EMailAktiv = true;
    device.FixEmailText = true;
    device.RecipientType = 2;
    device.PingState = QStringLiteral(" Zeitüberschreitung");
    device.EmailAdress = {QStringLiteral("anna@larkwire.test")};
    Select(0);

    // Runs twice, first closed with Abbrechen and then with OK. The checks at its start therefore
    // also prove, on the second run, that the first one left addresses and addressing untouched
    // and that the editor opens on its first page again.
    auto typeEverything = [&] {
        EXPECT_EQ(editor->PCDatenerfassung->currentWidget(), editor->TSDeviceData);
        EXPECT_EQ(editor->EPingstate->text(), QStringLiteral(" Zeitüberschreitung"));
        // The memo ends each address with a line break, the last one too. Further down the text is
        // set without a final break, and both forms must give the same kind of list.
        EXPECT_EQ(editor->MEmailAdress->toPlainText(), QStringLiteral("anna@larkwire.test\n"));
        EXPECT_EQ(editor->RGERecipientType->ItemIndex(), 2);
        editor->EDescription->setText(QStringLiteral("Hoftor"));
        editor->ELocation->setText(QStringLiteral("Einfahrt"));
        editor->CBPingDeviceIP->setChecked(true);
        editor->CBSimplipush->setChecked(true);
        editor->EEmailBetreff->setText(QStringLiteral("Tor offen"));
        editor->MEmailText->setPlainText(QStringLiteral("Bitte schließen"));
        editor->MEmailAdress->setPlainText(QStringLiteral("b@larkwire.test\nc@larkwire.test"));
        // This click has to come before mail is switched off, since a disabled button ignores
        // click().
        editor->RGERecipientType->Item(1)->click();
        // Switched off last: every mail control is disabled but keeps its value.
        editor->CBEMailAktiv->setChecked(false);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 editor->MEmailAdress, editor->EEmailBetreff, editor->CBFixEmailText,
                 editor->BSendTestMail, editor->RGERecipientType, editor->MEmailText})
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        // Push messages and the ping are independent of the mail switch and stay available.
        EXPECT_TRUE(editor->CBSimplipush->isEnabled());
        EXPECT_TRUE(editor->CBPingDeviceIP->isEnabled());
    };

    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); }, typeEverything, false));
    EXPECT_EQ(device.Description, QStringLiteral("alt"));
    EXPECT_TRUE(device.EMailAktiv);
    EXPECT_EQ(device.EmailAdress, QStringList{QStringLiteral("anna@larkwire.test")});
    // Neither opening the editor nor typing into it counts as a change; only OK does.
    EXPECT_FALSE(State().Changed);

    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); }, typeEverything, true));
    EXPECT_EQ(device.Description, QStringLiteral("Hoftor"));
    EXPECT_EQ(device.Location, QStringLiteral("Einfahrt"));
    EXPECT_TRUE(device.PingDeviceIP);
    EXPECT_TRUE(device.PushAktiv);
    EXPECT_FALSE(device.EMailAktiv);
    EXPECT_TRUE(device.FixEmailText);
    EXPECT_EQ(device.EmailBetreff, QStringLiteral("Tor offen"));
    EXPECT_EQ(device.EmailText, QStringLiteral("Bitte schließen"));
    // Each line of the memo becomes one entry, so two lines give a list of two addresses although
    // mail was off and the memo disabled.
    EXPECT_EQ(device.EmailAdress,
              QStringList({QStringLiteral("b@larkwire.test"), QStringLiteral("c@larkwire.test")}));
    EXPECT_EQ(device.RecipientType, 1);
    // The state the ping last left, with its leading blank, must survive OK although the editor
    // shows it in a field.
    EXPECT_EQ(device.PingState, QStringLiteral(" Zeitüberschreitung"));
    EXPECT_EQ(device.HardwareVersion, 1);
    EXPECT_TRUE(State().Changed);
    // Newest first: both openings are logged, but only the run with OK adds the line about the
    // edit. The messages name the module by its name "Tor", not by the new description "Hoftor".
    EXPECT_EQ(Log(), (QStringList{"Eintrag \"Tor\" wurde Bearbeitet",
                                  "Eintrag \"Tor\" zur Bearbeitung geöffet",
                                  "Eintrag \"Tor\" zur Bearbeitung geöffet"}));
}

TEST_F(DeviceEditorTest, EnablingFollowsTheTwoMailSwitches) {
    auto device = MakeDevice(QStringLiteral("M"), {});
    EditDevice(
        *device,
        [&] {
            // recipients, subject, own-text switch, test button, addressing, own text
            auto states = [&] {
                // Gathers the six controls into one string of digits in the order listed above, so
                // a failure shows at a glance which of them is wrong. "101110" means that subject
                // and own text are off.
                QString s;
                for (QWidget* control : std::initializer_list<QWidget*>{
                         editor->MEmailAdress, editor->EEmailBetreff, editor->CBFixEmailText,
                         editor->BSendTestMail, editor->RGERecipientType, editor->MEmailText})
                    s += control->isEnabled() ? u'1' : u'0';
                return s;
            };
            // The mail switch rules over everything. With mail on, the second switch decides only
            // about subject and own text; with mail off, its setting makes no difference, as the
            // last case shows.
            const struct {
                bool mail;
                bool ownText;
                const char* enabled;
            } cases[] = {
                {false, false, "000000"},
                {true, false, "101110"},
                {true, true, "111111"},
                {false, true, "000000"},
            };
            for (const auto& c : cases) {
                editor->CBEMailAktiv->setChecked(c.mail);
                editor->CBFixEmailText->setChecked(c.ownText);
                EXPECT_EQ(states(), QString::fromUtf8(c.enabled))
                    << "mail " << c.mail << ", own text " << c.ownText;
            }
        },
        false);
}

TEST_F(DeviceEditorTest, MailSwitchedOnWithoutAMailServerWarns) {
    auto device = MakeDevice(QStringLiteral("M"), {});
    for (const QString& host : {QString(), QStringLiteral("smtp.larkwire.test")}) {
        SCOPED_TRACE(host.toStdString());
        // Changed in the live state between two openings, so the editor must look at the current
        // settings and not at those of its construction.
        State().Settings.Host = host;
        EditDevice(
            *device,
            [&] {
                // A label on a hidden tab page is never visible, whatever its own state. Without
                // turning to its page the check after switching mail on could not succeed.
                editor->PCDatenerfassung->setCurrentWidget(editor->TSSendMessages);
                // Starting from off makes the next call a real change, which the toggle signal
                // needs: setChecked() with the value already set emits nothing.
                editor->CBEMailAktiv->setChecked(false);
                EXPECT_FALSE(editor->LNoMailServer->isVisible());
                editor->CBEMailAktiv->setChecked(true);
                EXPECT_EQ(editor->LNoMailServer->isVisible(), host.isEmpty());
                EXPECT_TRUE(editor->LNoMailServer->text().startsWith(
                    QStringLiteral("Kein Mailserver eingestellt")));
            },
            false);
    }
}

TEST_F(DeviceEditorTest, EveryMailFieldHasItsCaptionRightAboveIt) {
    auto device = MakeDevice(QStringLiteral("M"), {});
    EditDevice(
        *device,
        [&] {
            // Widgets on a page get their final places only when the page is shown and the pending
            // layout events have run, so both have to happen before anything is measured.
            editor->PCDatenerfassung->setCurrentWidget(editor->TSSendMessages);
            QCoreApplication::processEvents();
            const struct {
                QWidget* control;
                const char* caption;
            } cases[] = {
                {editor->MEmailAdress, "Empfängeradressen"},
                {editor->EEmailBetreff, "Betreff"},
                {editor->MEmailText, "Eigener Nachrichtentext"},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.caption);
                // Label and field may have different parents. Mapping both to the editor's
                // coordinates makes their positions comparable.
                const QRect control(c.control->mapTo(editor.get(), QPoint(0, 0)),
                                    c.control->size());
                const QLabel* above = nullptr;
                for (const QLabel* label : editor->findChildren<QLabel*>()) {
                    const QRect place(label->mapTo(editor.get(), QPoint(0, 0)), label->size());
                    // A caption counts if it ends less than 20 pixels above the field and starts
                    // within 10 pixels of its left edge. A label at y 100 with height 16 ends at
                    // 115; a field at 120 gives a gap of 5 and passes, one at 140 gives 25 and
                    // fails.
                    if (label->isVisible() && label->text() == QString::fromUtf8(c.caption) &&
                        place.bottom() < control.top() && control.top() - place.bottom() < 20 &&
                        qAbs(place.left() - control.left()) < 10)
                        above = label;
                }
                EXPECT_NE(above, nullptr) << "no caption right above the field";
            }
        },
        false);
}

TEST_F(DeviceEditorTest, CancelLeavesChangedAsItWas) {
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Tor"), {{"t1"}}));
    // Both starting values are needed: Abbrechen must neither set the mark nor clear one that an
    // earlier change has left.
    for (const bool changedBefore : {false, true}) {
        SCOPED_TRACE(changedBefore);
        State().Changed = changedBefore;
        Select(0);
        // Turning to another page is the only thing done while the dialog is open, which must not
        // pass for an edit.
        EXPECT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                              [&] { editor->PCDatenerfassung->setCurrentIndex(2); }, false));
        EXPECT_EQ(State().Changed, changedBefore);
        EXPECT_EQ(device.GetData.front().IsAktiv(), true);
    }
}

TEST_F(DeviceEditorTest, ServerLogListsEveryReportAndItsCommandsActAtOnce) {
    TDeviceData& device = Add(MakeDevice(
        QStringLiteral("Tor"),
        {{"neu", 2, true, false, 3.2, 87}, {"versteckt", 0, false, true}, {"alt", 1, false}}));
    // A report is changed by altering a copy and putting it back with Replace(). The address and
    // URL given here differ from the test reports' defaults, so the columns cannot pass by
    // accident.
    TGetData newest = device.GetData[0];
    newest.ReqIP.Assign(QStringLiteral("10.0.0.7"));
    newest.URL.Assign(QStringLiteral("/x"));
    device.GetData.Replace(0, newest);
    Select(0);
    ASSERT_TRUE(WhileOpen(
        [&] { window->AEditEntryExecute(); },
        [&] {
            // Watches the model while the commands refill it and checks its signals and indexes
            // after each change. In this mode a violation is printed as a warning and does not
            // fail the test by itself.
            QAbstractItemModelTester tester(
                editor->EventModel, QAbstractItemModelTester::FailureReportingMode::Warning);
            ASSERT_EQ(editor->EventModel->rowCount(), 3) << "hidden reports are listed too";
            const QStringList row0{
                " offen", "14.12.2024 09:05:03", "3,20 V", "87 %", "10.0.0.7", "/x", "GET"};
            for (int column = 0; column < TEventListModel::ColumnCount; ++column)
                EXPECT_EQ(EventCell(0, column), row0.value(column)) << column;
            EXPECT_EQ(EventCell(1, 0), QStringLiteral(" erledigt"));
            // Kind 2 and open gives "device-open", kind 1 and done gives "system-done". A hidden
            // report shows "hidden" in place of either.
            EXPECT_EQ(EventCell(0, 0, TReportListModel::PictureNameRole),
                      QStringLiteral("device-open"));
            EXPECT_EQ(EventCell(0, 0, TReportListModel::StatePictureNameRole),
                      QStringLiteral("battery-ok"));
            EXPECT_EQ(EventCell(1, 0, TReportListModel::PictureNameRole), QStringLiteral("hidden"));
            EXPECT_EQ(EventCell(2, 0, TReportListModel::PictureNameRole),
                      QStringLiteral("system-done"));
            QStringList headers;
            for (int column = 0; column < TEventListModel::ColumnCount; ++column)
                headers << editor->EventModel->headerData(column, Qt::Horizontal, Qt::DisplayRole)
                               .toString();
            EXPECT_EQ(headers, (QStringList{"Status", "Zeitinformation", "Betriebsspannung",
                                            "WIFI-Qualität", "ReqIP", "URL", "ReqCommand"}));

            // Without a selected row the commands do nothing.
            editor->LVEventsDblClick();
            editor->PMHideGetDataClick();
            EXPECT_FALSE(State().Changed);

            SelectEvent(0);
            // The command works on the module itself, not on a copy kept for OK, which is why the
            // report is already done while the dialog is still open.
            editor->LVEventsDblClick();  // open -> done
            EXPECT_FALSE(device.GetData[0].IsAktiv());
            EXPECT_EQ(EventCell(0, 0), QStringLiteral(" erledigt"));
            // The command fills the list anew, which would lose the selection if the editor did
            // not set it again.
            EXPECT_EQ(editor->SelectedRow(), 0) << "the report stays selected";
            EXPECT_TRUE(State().Changed);
            // This report came in hidden, so the same command that hides a visible report shows it
            // here.
            SelectEvent(1);
            editor->PMHideGetDataClick();  // shown again
            EXPECT_FALSE(device.GetData[1].IsHidden());
            SelectEvent(2);
            editor->PMChangeStateClick();  // done -> open
            EXPECT_TRUE(device.GetData[2].IsAktiv());
        },
        false));
    // Abbrechen: the report commands stay done, and so does the mark.
    EXPECT_FALSE(device.GetData[0].IsAktiv());
    EXPECT_FALSE(device.GetData[1].IsHidden());
    EXPECT_TRUE(device.GetData[2].IsAktiv());
    EXPECT_TRUE(State().Changed);
    // The main window shows the new states once the dialog is closed.
    EXPECT_EQ(window->ListModel->rowCount(), 3);
    // The newest report is done by now and only "alt" is open, yet the module's node still has to
    // show the picture for open.
    EXPECT_EQ(Node(0)->data(0, TReportListModel::PictureNameRole).toString(),
              QStringLiteral("device-open"));
    EXPECT_EQ(editor->EventModel->rowCount(), 0) << "no rows left behind after closing";
}

TEST_F(DeviceEditorTest, WithAutoHideADoneReportIsHiddenAndStaysListedWithPicture11) {
    // With this setting, marking a report done also hides it, and opening it again shows it again.
    // Three double clicks thus go from open to done and hidden, back to open, and end at done and
    // hidden.
    State().Settings.AutoHide = true;
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Tor"), {{"neu", 0, true}}));
    Select(0);
    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                          [&] {
                              SelectEvent(0);
                              editor->LVEventsDblClick();
                              EXPECT_EQ(editor->EventModel->rowCount(), 1);
                              EXPECT_EQ(EventCell(0, 0, TReportListModel::PictureNameRole),
                                        QStringLiteral("hidden"));
                              EXPECT_EQ(EventCell(0, 0), QStringLiteral(" erledigt"));
                              // And back: open and shown.
                              editor->LVEventsDblClick();
                              EXPECT_EQ(EventCell(0, 0, TReportListModel::PictureNameRole),
                                        QStringLiteral("info-open"));
                              editor->LVEventsDblClick();
                          },
                          false));
    // The last double click stands although the dialog was left with Abbrechen: report commands
    // are not part of what Abbrechen discards.
    EXPECT_FALSE(device.GetData[0].IsAktiv());
    EXPECT_TRUE(device.GetData[0].IsHidden());
}

TEST_F(DeviceEditorTest, PopupEntriesFollowTheSelectedReport) {
    TDeviceData& device =
        Add(MakeDevice(QStringLiteral("Tor"),
                       {{"offen", 0, true}, {"erledigt", 0, false}, {"versteckt", 0, true, true}}));
    (void)device;
    Select(0);
    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                          [&] {
                              // An open report can be marked but not hidden, a done one can be
                              // both, and a hidden one can only be shown again. Without a
                              // selection, row -1, both entries are off and the caption is not
                              // checked.
                              const struct {
                                  int row;
                                  bool changeState;
                                  bool hide;
                                  const char* hideCaption;
                              } cases[] = {
                                  {-1, false, false, nullptr},
                                  {0, true, false, "Eintrag ausblenden"},
                                  {1, true, true, "Eintrag ausblenden"},
                                  {2, false, true, "Eintrag einblenden"},
                              };
                              for (const auto& c : cases) {
                                  SCOPED_TRACE(c.row);
                                  if (c.row < 0)
                                      editor->LVEvents->clearSelection();
                                  else
                                      SelectEvent(c.row);
                                  // Called directly instead of opening the menu, which would block
                                  // the test in an event loop of its own. This is the step that
                                  // brings the entries in line with the selection.
                                  editor->PMLVEventPopup();
                                  EXPECT_EQ(editor->PMChangeState->isEnabled(), c.changeState);
                                  EXPECT_EQ(editor->PMHideGetData->isEnabled(), c.hide);
                                  if (c.hideCaption) {
                                      EXPECT_EQ(Caption(editor->PMHideGetData->text()),
                                                QString::fromUtf8(c.hideCaption));
                                  }
                              }
                          },
                          false));
}

TEST_F(DeviceEditorTest, RowsKeepTheirReportsWhenAReportArrivesWhileOpen) {
    TDeviceData& device =
        Add(MakeDevice(QStringLiteral("Tor"), {{"zwei", 0, true}, {"eins", 0, true}}));
    Select(0);
    ASSERT_TRUE(WhileOpen(
        [&] { window->AEditEntryExecute(); },
        [&] {
            // New reports go to the front of the module's list, so "eins" moves from position 1 to
            // 2 while the open editor still shows it in row 1.
            device.InsertReport(MakeReport({"drei", 0, true}));
            SelectEvent(1);
            EXPECT_EQ(editor->EventModel->RecordAt(1)->Message.Text(), QStringLiteral("eins"));
            // The command must look for the report behind the row. Taking row 1 as a position in
            // the module would hit "zwei", which has moved there in the meantime.
            editor->LVEventsDblClick();
            ASSERT_EQ(editor->EventModel->rowCount(), 3) << "the refill shows the new report";
            // After the refill "eins" stands in row 2, and the selection has to move along with it
            // instead of staying on row 1.
            EXPECT_EQ(editor->EventModel->RecordAt(editor->SelectedRow())->Message.Text(),
                      QStringLiteral("eins"));
        },
        false));
    EXPECT_TRUE(device.GetData[0].IsAktiv());
    EXPECT_TRUE(device.GetData[1].IsAktiv());
    EXPECT_FALSE(device.GetData[2].IsAktiv()) << "\"eins\" was marked, not the row's new record";
}

TEST_F(DeviceEditorTest, LettersTypedIntoTheRecipientsArriveInLowerCase) {
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Tor"), {}));
    device.EMailAktiv = true;
    Select(0);
    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                          [&] {
                              // The keys have to arrive at a memo that is shown, so its page is
                              // brought to the front first.
                              editor->PCDatenerfassung->setCurrentWidget(editor->TSSendMessages);
                              editor->MEmailAdress->setFocus();
                              Type(editor->MEmailAdress, QStringLiteral("Anna.Müller@Example.COM"));
                              QTest::keyClick(editor->MEmailAdress, Qt::Key_Return);
                              Type(editor->MEmailAdress, QStringLiteral("BERT@x.ÄÖÜ"));
                              EXPECT_EQ(editor->MEmailAdress->toPlainText(),
                                        QStringLiteral("anna.müller@example.com\nbert@x.äöü"));
                          },
                          true));
    EXPECT_EQ(device.EmailAdress, QStringList({QStringLiteral("anna.müller@example.com"),
                                               QStringLiteral("bert@x.äöü")}));
}

TEST_F(DeviceEditorTest, ImportsReplaceTheMemoBySortedAddressesWithoutDuplicates) {
    // Of these five, only those marked true are imported, so Carl's address stays out. The two
    // spellings of Bert's address differ in case alone and count as one; the one added first
    // remains.
    templates.Add(TRecipientData(QStringLiteral("Zoe"), QStringLiteral("zoe@larkwire.test"), true));
    templates.Add(
        TRecipientData(QStringLiteral("Anna"), QStringLiteral("Bert@larkwire.test"), true));
    templates.Add(
        TRecipientData(QStringLiteral("Bert"), QStringLiteral("bert@LARKWIRE.test"), true));
    templates.Add(
        TRecipientData(QStringLiteral("Carl"), QStringLiteral("carl@larkwire.test"), false));
    templates.Add(
        TRecipientData(QStringLiteral("Dora"), QStringLiteral("ärger@larkwire.test"), true));
    // The modules together hold x, b, B, a and c. Sorted and without regard to case that leaves a,
    // b, c and x, again with the spelling met first.
    Add(MakeDevice(QStringLiteral("A"), {})).EmailAdress = {QStringLiteral("x@larkwire.test"),
                                                            QStringLiteral("b@larkwire.test")};
    Add(MakeDevice(QStringLiteral("B"), {})).EmailAdress = {QStringLiteral("B@larkwire.test"),
                                                            QStringLiteral("a@larkwire.test")};
    TDeviceData& edited = Add(MakeDevice(QStringLiteral("C"), {}));
    edited.EmailAdress = {QStringLiteral("c@larkwire.test")};
    Select(2);
    ASSERT_TRUE(WhileOpen(
        [&] { window->AEditEntryExecute(); },
        [&] {
            editor->MEmailAdress->setPlainText(QStringLiteral("getippt@larkwire.test\n"));
            // The typed address disappears because an import replaces the memo instead of adding
            // to it. "ärger" comes before "Bert", so the order is that of the alphabet; by
            // character code it would come last.
            editor->MIImportEMailVorlagen->trigger();
            EXPECT_EQ(
                editor->MEmailAdress->toPlainText(),
                QStringLiteral("ärger@larkwire.test\nBert@larkwire.test\nzoe@larkwire.test\n"));
            // The edited module's stored addresses count, not the memo's.
            editor->MEmailAdress->setPlainText(QStringLiteral("getippt@larkwire.test\n"));
            editor->MIImportEMailKopieren->trigger();
            EXPECT_EQ(editor->MEmailAdress->toPlainText(),
                      QStringLiteral("a@larkwire.test\nb@larkwire.test\nc@larkwire.test\n"
                                     "x@larkwire.test\n"));
        },
        false));
    EXPECT_EQ(edited.EmailAdress, QStringList{QStringLiteral("c@larkwire.test")})
        << "imports change the module only with OK";

    // Nothing to import: the memo is emptied.
    templates.Clear();
    // Cleared in the register directly, the edited module included, since its own stored addresses
    // would otherwise still be found by the second import.
    for (int i = 0; i < State().DatenBank.Count(); ++i)
        State().DatenBank[i].EmailAdress.clear();
    ASSERT_TRUE(
        WhileOpen([&] { window->AEditEntryExecute(); },
                  [&] {
                      editor->MEmailAdress->setPlainText(QStringLiteral("getippt@larkwire.test"));
                      editor->MIImportEMailVorlagen->trigger();
                      EXPECT_TRUE(editor->MEmailAdress->toPlainText().isEmpty());
                      editor->MEmailAdress->setPlainText(QStringLiteral("getippt@larkwire.test"));
                      editor->MIImportEMailKopieren->trigger();
                      EXPECT_TRUE(editor->MEmailAdress->toPlainText().isEmpty());
                  },
                  false));
}

TEST_F(DeviceEditorTest, ANewEntryGetsARandomIdentifierAndANodeOnlyWithOk) {
    // With Abbrechen the module never reaches the register or the tree and the mark stays off, but
    // the log line about the new entry has already been written by then.
    ASSERT_TRUE(WhileOpen([&] { window->ANewEntry->trigger(); },
                          [&] {
                              EXPECT_EQ(editor->EDeviceID->text().size(), 32);
                              EXPECT_TRUE(editor->EDeviceName->text().isEmpty());
                              EXPECT_EQ(editor->EventModel->rowCount(), 0);
                          },
                          false));
    EXPECT_EQ(State().DatenBank.Count(), 0);
    EXPECT_EQ(window->TreeView1->topLevelItem(0)->childCount(), 0);
    EXPECT_FALSE(State().Changed);
    EXPECT_EQ(Log(), QStringList{"Neuen Modul Eintrag manuell erzeugt"});

    QStringList identifiers;
    // Two entries are made right after each other, so identifiers drawn from the clock alone could
    // be equal.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WhileOpen([&] { window->ANewEntryExecute(); },
                              [&] { editor->EDescription->setText(QStringLiteral("Hand")); },
                              true));
    ASSERT_EQ(State().DatenBank.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TDeviceData& device = State().DatenBank[i];
        identifiers << device.DeviceID;
        EXPECT_EQ(device.DeviceID.size(), 32);
        // Only ASCII digits and letters may occur. The ranges are compared by hand because
        // isLetter() would let umlauts through.
        for (const QChar c : device.DeviceID)
            EXPECT_TRUE(c.isDigit() || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'));
        EXPECT_EQ(device.Description, QStringLiteral("Hand"));
        EXPECT_EQ(device.HSVersion, QStringLiteral(" -unknown-"));
        // The name was left empty, so the node's text starts with the blank that otherwise follows
        // the name.
        EXPECT_EQ(Node(i)->text(0), QStringLiteral(" [") + device.DeviceID + u']');
    }
    EXPECT_NE(identifiers[0], identifiers[1]) << "made in the same millisecond, still different";
    // The entry made last is selected in the tree after OK.
    EXPECT_EQ(window->SelectedDevice(), &State().DatenBank[1]);
    EXPECT_TRUE(State().Changed);
}

TEST_F(DeviceEditorTest, OpensFromTheActionAndTheTreeOnceTheRequestBeingServedIsOver) {
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Tor"), {}));
    // An empty identifier shows that opening the editor fills it in by itself, even before
    // anything is confirmed.
    device.DeviceID.clear();

    // No module selected: nothing.
    EXPECT_FALSE(WhileOpen([&] { window->AEditEntryExecute(); }, [] {}, false));
    Select(0);
    EXPECT_TRUE(WhileOpen([&] { window->AEditEntry->trigger(); }, [] {}, false));
    EXPECT_TRUE(
        WhileOpen([&] { emit window->TreeView1->itemDoubleClicked(Node(0), 0); }, [] {}, false));
    EXPECT_EQ(&editor->Device(), &device);
    // A module without identifier gets one when the editor opens, even with Abbrechen.
    EXPECT_EQ(device.DeviceID.size(), 32);
    // One line for each of the two openings; the attempt without a selected module wrote none.
    EXPECT_EQ(Log().size(), 2);

    // While a module's request is being served the editor does not open at once, but as soon
    // as the request is over, or, while requests go on, after a short wait all the same.
    int opened = 0;
    // WhileOpen() cannot serve here, because the command returns before the editor opens. This
    // timer looks every 10 ms instead, also runs inside the dialog's event loop, and there counts
    // the opening and closes the editor.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, editor.get(), [&] {
        if (editor->isVisible()) {
            ++opened;
            editor->BCancel->click();
        }
    });
    closer.start(10);
    const struct {
        const char* name;
        std::function<void()> ask;
        bool requestEnds;
    } cases[] = {
        {"the action, the request ends", [&] { window->AEditEntry->trigger(); }, true},
        {"the double click, the request ends",
         [&] { emit window->TreeView1->itemDoubleClicked(Node(0), 0); }, true},
        {"the action, requests go on", [&] { window->AEditEntry->trigger(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened = 0;
        const qsizetype lines = Log().size();
        // Pretends that one request is being served, without any network connection.
        State().ActiveConnections = 1;
        c.ask();
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(Log().size(), lines) << "nothing opened yet";
        if (c.requestEnds)
            State().ActiveConnections = 0;
        // The delayed opening happens inside this event loop. In the third case the count of
        // requests is still 1, so only the end of the waiting time can open the editor.
        EXPECT_TRUE(RunUntil([&] { return opened == 1; }));
        // Reset for the case in which requests went on, so that neither the next case nor the
        // teardown finds the program busy.
        State().ActiveConnections = 0;
        // Exactly one more line means exactly one opening, not one for the wait and another for
        // the end of the request.
        EXPECT_EQ(Log().size(), lines + 1);
    }
}

TEST_F(DeviceEditorTest, TheProgramEndingWhileTheEditorIsOpenLeavesNothingBehindIt) {
    // The end of the program (a termination signal, the tray's "Programm schließen") frees
    // the modules while the dialog is still open; OK afterwards must not reach them.
    const struct {
        const char* name;
        bool newEntry;
    } cases[] = {{"editing a module", false}, {"a module entered by hand", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Add(MakeDevice(QStringLiteral("Tor"), {{"eins"}}));
        Select(0);
        const bool shown = WhileOpen(
            [&] { c.newEntry ? window->ANewEntryExecute() : window->AEditEntryExecute(); },
            [&] {
                // This text is the tracer: should OK still write the fields after the end, it
                // would turn up in the description checked below.
                editor->EDescription->setText(QStringLiteral("nach dem Ende"));
                // Empties the register in the middle of the dialog. WhileOpen() then clicks OK,
                // which now has no module left to write to.
                window->CloseWithoutQuestions();
            },
            true);
        EXPECT_TRUE(shown);
        EXPECT_EQ(State().DatenBank.Count(), 0);
        EXPECT_FALSE(Log().contains(QStringLiteral("Eintrag \"Tor\" wurde Bearbeitet")));
        // The editor must still be able to answer for a device after the register's modules are
        // gone, so it cannot go on pointing at the freed one.
        EXPECT_NE(editor->Device().Description, QStringLiteral("nach dem Ende"));
        // The next case starts with a fresh program.
        editor.reset();
        window.reset();
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        editor = std::make_unique<TFErfassung>(State(), dialogs, templates);
        window->SetEditorWindow(editor.get());
        QFile::remove(State().LogFile());
    }
}

TEST_F(DeviceEditorTest, TheTestMailGoesToTheRealServerWhileTheDialogStaysOpen) {
    QString error;
    // Without certificates the test stops here and shows the reason, since the server below needs
    // a certificate and key to start.
    const TTestCertificates& certificates = TTestCertificates::Get(&error);
    ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
    TSmtpServerOptions options;
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    TSmtpServer server;
    ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
    TSettingsData& settings = State().Settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = server.Port();
    settings.UserName = QStringLiteral("larkwire");
    settings.Password = QStringLiteral("Geheim-123");
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    settings.CAFile = certificates.CaFile;

    TDeviceData& device = Add(
        MakeDevice(QStringLiteral("Tor"), {{"zwei", 2, true, false, 3.2267}, {"eins", 0, false}}));
    device.DeviceIP = QStringLiteral("10.0.0.7");
    device.EMailAktiv = true;
    Select(0);
    // Results are zero or greater, so -1 means that no answer has come yet and the wait below can
    // tell the two apart.
    int result = -1;
    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                          [&] {
                              // The module itself has no stored addresses. That the mail arrives
                              // at both proves that the test mail uses what stands in the dialog,
                              // before any OK.
                              editor->MEmailAdress->setPlainText(
                                  QStringLiteral("anna@larkwire.test\nbert@larkwire.test\n"));
                              editor->RGERecipientType->Item(1)->click();  // CC
                              // Connected before the click, so that the result cannot be missed
                              // however soon it comes.
                              QObject::connect(editor.get(), &TFErfassung::TestMailDone,
                                               [&result](int r) { result = r; });
                              // The click returns while the mail is still on its way: the button
                              // stays off until the result arrives through the event loop, which
                              // RunUntil() keeps turning.
                              editor->BSendTestMail->click();
                              EXPECT_FALSE(editor->BSendTestMail->isEnabled())
                                  << "one test mail at a time";
                              ASSERT_TRUE(RunUntil([&] { return result >= 0; }));
                              EXPECT_TRUE(editor->isVisible()) << "the dialog stays open";
                              EXPECT_TRUE(editor->BSendTestMail->isEnabled());
                          },
                          false));
    EXPECT_EQ(result, SendMailOk);
    EXPECT_EQ(dialogs.Asked, QStringList{QStringLiteral("Information: Email sent successfully!")});

    const std::vector<TReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].RcptTos, QStringList({QStringLiteral("anna@larkwire.test"),
                                             QStringLiteral("bert@larkwire.test")}));
    EXPECT_FALSE(mails[0].Header(QStringLiteral("Cc")).isNull());
    EXPECT_EQ(mails[0].Subject, QStringLiteral("Larkwire Server Test E-Mail Gerätedaten: Tor"));
    const QStringList lines = QString::fromUtf8(mails[0].BodyLf()).split(u'\n');
    // Secures the highest index used below, lines[18], before the lines are read.
    ASSERT_GE(lines.size(), 19);
    EXPECT_EQ(lines[2], QStringLiteral("Geraete ID: id-Tor"));
    EXPECT_EQ(lines[4], QStringLiteral("Geraete-IP: 10.0.0.7"));
    EXPECT_EQ(lines[14], QStringLiteral("Zeitstempel                   Statustext  Batterie   RqIP "
                                        "       URL  RdCommand"));
    EXPECT_EQ(lines[14].size(), 79);
    EXPECT_EQ(lines[15], QString(87, u'-'));
    // The table keeps the digits of the voltage as reported: 3.2267 gives "3,2267V" and 3.2 gives
    // "3,2V", unlike the list in the editor with its two fixed decimals. Kind 2 reads "Message",
    // kind 0 "Info", and the done report is listed as well.
    EXPECT_EQ(lines[16],
              QStringLiteral("14.12.2024 09:05:03,   Message,  3,2267V, 192.168.1.20,  /  GET"));
    EXPECT_EQ(lines[17],
              QStringLiteral("14.12.2024 09:05:03,   Info,  3,2V, 192.168.1.20,  /  GET"));
    EXPECT_EQ(lines[18], QString());
    // Logged whatever the result, with the memo's text (its line breaks as blanks).
    EXPECT_TRUE(ReadFileBytes(State().LogFile())
                    .contains(": Test E-Mail wurde an anna@larkwire.test  bert@larkwire.test   "
                              "versendet\r\n"));
    EXPECT_FALSE(State().Changed) << "sending a test mail changes nothing";
}

TEST_F(DeviceEditorTest, AFailedTestMailShowsItsWarning) {
    State().Settings.Host = QStringLiteral("127.0.0.1");
    // Nothing listens on this port, so the connection is refused and the test need not wait for a
    // timeout.
    State().Settings.Port = ClosedPort();
    State().Settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    TDeviceData& device = Add(MakeDevice(QStringLiteral("Tor"), {}));
    device.EMailAktiv = true;
    device.EmailAdress = {QStringLiteral("anna@larkwire.test")};
    Select(0);
    int result = -1;
    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                          [&] {
                              QObject::connect(editor.get(), &TFErfassung::TestMailDone,
                                               [&result](int r) { result = r; });
                              // Calls the handler directly instead of clicking the button; the
                              // result still comes later through the signal.
                              editor->BSendTestMailClick();
                              ASSERT_TRUE(RunUntil([&] { return result >= 0; }));
                          },
                          true));
    // A server that cannot be reached is reported with the same result as a failed login. The hint
    // at the end of the message tells the user the difference.
    EXPECT_EQ(result, SendMailLoginFailed);
    ASSERT_EQ(dialogs.Asked.size(), 1);
    // Only the beginning and the end are compared. The part in between describes the error in
    // other words and is left open.
    EXPECT_TRUE(dialogs.Asked[0].startsWith(
        QStringLiteral("Warning: Email Client can not authenticate: ")));
    EXPECT_TRUE(dialogs.Asked[0].endsWith(QStringLiteral(
        "\nHinweis: Unter diesem SMTP Host und Port nimmt niemand Verbindungen an: bitte "
        "beides prüfen (implizites TLS meist auf Port 465).")))
        << dialogs.Asked[0].toStdString();
    EXPECT_TRUE(
        Log().contains(QStringLiteral("Test E-Mail wurde an anna@larkwire.test   versendet")));
}

}  // namespace

namespace {

// Writes the register to memory in its file format. Comparing two such images covers everything
// the format stores without naming each field, so it also notices a field added to the format
// later.
QByteArray RegisterImage(const TDatenBank& datenBank) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WriteRegister(buffer, datenBank));
    return buffer.data();
}

}  // namespace

// Every command of the window and the editor that changes the register reaches the journal
// in its order: after a crash, the journal gives back the register as the commands left it.
TEST_F(DeviceEditorTest, EveryCommandOnTheRegisterIsJournalled) {
    int second = 0;
    // Stores a report the way a module's request would, through preparation and the engine's
    // commands, but without the network. Going through the commands matters: adding to the
    // register directly would leave no trace in the journal.
    auto arrive = [&](const QString& deviceId, const QString& message) {
        TReportRequest request;
        request.Document = QStringLiteral("/");
        request.RemoteIP = QStringLiteral("192.168.1.30");
        request.Command = QStringLiteral("GET");
        request.Params = {QStringLiteral("deviceid=") + deviceId, QStringLiteral("wifi=70"),
                          QStringLiteral("hsversion=1.2"), QStringLiteral("message=") + message};
        const TPreparedReport prepared = PrepareReport(request);
        // The counter sets the reports one second apart, from 08:00:01 on, so their order is fixed
        // and does not depend on the clock.
        window->Engine().Commands().StoreReport(
            request, prepared.Values, QDateTime(QDate(2024, 5, 1), QTime(8, 0)).addSecs(++second));
    };
    for (const char* message : {"a1", "a2", "a3", "a4"})
        arrive(QStringLiteral("A"), QString::fromLatin1(message));
    for (const char* message : {"b1", "b2"})
        arrive(QStringLiteral("B"), QString::fromLatin1(message));
    arrive(QStringLiteral("C"), QStringLiteral("c1"));
    // The reports did not come through the window, so the tree has to be rebuilt before Select()
    // can find the three modules.
    window->BuildDeviceTree();

    // The report list: done, hidden, one deleted; all of a module deleted.
    Select(0);
    // The newest report stands first, so row 1 is "a3". It is marked done and then hidden, the
    // first two of the four state changes counted at the end.
    window->ListView1->selectionModel()->setCurrentIndex(
        window->ListModel->index(1, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window->ListView1DblClick();
    window->PMHideGetDataClick();
    window->ListView1->selectionModel()->setCurrentIndex(
        window->ListModel->index(2, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // One answer for the one question the deletion asks; the next deletion gets its own.
    dialogs.ConfirmAnswers = {true};
    window->ADeleteMessageExecute();
    Select(1);
    dialogs.ConfirmAnswers = {true};
    window->ADeleteMessagesExecute();
    // The editor: its report commands, and OK with another identifier.
    Select(0);
    ASSERT_TRUE(WhileOpen([&] { window->AEditEntryExecute(); },
                          [&] {
                              // Row 0 is "a4", which becomes done. Row 1 is "a3", hidden above but
                              // still listed in the editor, and is shown again. These are the
                              // third and fourth state changes.
                              SelectEvent(0);
                              editor->LVEventsDblClick();
                              SelectEvent(1);
                              editor->PMHideGetDataClick();
                              // Changes the key by which reports find their module. The journal
                              // has to carry the edit in such a way that later reports under the
                              // new identifier reach the same module after a recovery.
                              editor->EDeviceID->setText(QStringLiteral("A-neu"));
                              editor->ELocation->setText(QStringLiteral("Halle 2"));
                          },
                          true));
    arrive(QStringLiteral("A-neu"), QStringLiteral("a5"));
    // A module entered by hand, then the first module deleted: every position moves.
    ASSERT_TRUE(WhileOpen([&] { window->ANewEntryExecute(); },
                          [&] { editor->EDescription->setText(QStringLiteral("Hand")); }, true));
    Select(0);
    dialogs.ConfirmAnswers = {true};
    window->ADeleteEntryExecute();
    // With the first module gone, C has moved from position 2 to 1. A journal entry replayed
    // against the old position would put this report into the wrong module.
    arrive(QStringLiteral("C"), QStringLiteral("c2"));
    // A, B and C plus the entry made by hand are four, less the deleted one three. Had "a5" not
    // found the renamed module, a further one would have been created and remained here.
    ASSERT_EQ(State().DatenBank.Count(), 3);

    // What kill -9 would leave behind.
    TJournal& journal = window->Engine().Journal();
    // Entries are written to disk behind the commands' back, so the copy has to wait until the
    // last one handed out has arrived there.
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    QTemporaryDir crashed;
    // SQLite in this mode keeps recent commits in the "-wal" file until they are moved into the
    // database. A copy of the main file alone could lack the latest entries. The window stays
    // open, so nothing has been tidied up by a regular close.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        ASSERT_TRUE(QFile::copy(journal.File() + suffix,
                                crashed.filePath(QStringLiteral("Journal.sqlite")) + suffix));
    const TJournalRecovery recovery = RecoverJournal(crashed.path() + u'/');
    ASSERT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered)
        << recovery.LogLine().toStdString();
    EXPECT_EQ(recovery.EntriesLeftOut, 0) << recovery.ErrorText.toStdString();
    // Two changes from the report list and two from the editor. The deleted reports are not
    // counted here.
    EXPECT_EQ(recovery.Counts.StatesChanged, 4);
    // Only OK on the module renamed to "A-neu" counts as an edit; the module entered by hand does
    // not.
    EXPECT_EQ(recovery.Counts.ModulesEdited, 1);
    EXPECT_EQ(recovery.Counts.ModulesDeleted, 1);
    ASSERT_NE(recovery.Register, nullptr);
    // Both sides go through the same writer, so equal bytes mean the same modules and reports in
    // the same order with the same stored values.
    EXPECT_EQ(RegisterImage(*recovery.Register), RegisterImage(State().DatenBank));
}
