/*
 * Runs the file commands and the backups against real files in a temporary folder and checks four
 * things afterwards: the dialogs shown, the register in memory, the files on disk and the log. The
 * fixture's commands, backups and view work on one shared server state, so what one step leaves in
 * it is what the next one starts from. Answers to dialogs are queued before a command runs, and
 * the questions it asked are compared in order. Tests that depend on a backup's name fix the clock
 * first.
 */
#include "core/Clock.h"
#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "persistence/RegisterFile.h"
#include "persistence/TAutoBackup.h"
#include "persistence/TBackupBeforeReplace.h"
#include "persistence/TFileCommands.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Compared character for character with the recorded questions, so the spelling must follow the
// program's texts. The part before the colon is the kind of dialog, the rest its text or title.
const QString Prompt =
    QStringLiteral("Confirm: Die Daten wurde geändert, soll diese gespeichert werden?");
const QString OpenTitle = QStringLiteral("Open: Datei öffnen");
const QString SaveAsTitle = QStringLiteral("Save: Datie speichern unter ...");

// GoogleTest builds a new fixture for each test, so folder, state, queued answers and recorded
// calls don't carry over between tests. Tests that loop over cases have to reset them by hand.
class FileCommands : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The backup folder is not made
    // here, because creating it belongs to the code under test.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(state.DataDir));
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("files"))));
    }
    // The fixed time is static, not part of the fixture, so without the reset it would carry over
    // into the next test of the process.
    void TearDown() override { TClock::Reset(); }

    QString Path(const QString& name) const { return dir.filePath(name); }
    // The newest message comes first; the tests that read log[0] or first() rely on that.
    QStringList Log() const { return LogMessages(state.LogFile()); }

    // A register file on disk holding `devices` sample devices.
    QString RegisterOnDisk(const QString& name, int devices) {
        // Filled apart from the state, so putting a file on disk touches neither the operator's
        // register nor the changed flag. The write below is checked with EXPECT because ASSERT
        // can't be used in a function that returns a value.
        TDatenBank datenBank;
        FillSampleRegister(datenBank, devices);
        const QString path = Path(QStringLiteral("files/") + name);
        EXPECT_TRUE(WriteRegisterFile(path, datenBank));
        return path;
    }

    // The operator's unsaved work: two devices, changed.
    void UnsavedWork() {
        FillSampleRegister(state.DatenBank, 2);
        state.Changed = true;
    }

    // Members are built in this order and destroyed in reverse. The folder must come before the
    // state, which takes its paths from it, and the state before the commands built on it; the
    // folder is then removed last.
    QTemporaryDir dir;
    TServerState state{dir.path() + QStringLiteral("/data/"), dir.path() + QStringLiteral("/")};
    TScriptedDialogs dialogs;
    TRegisterCommands registerCommands{state};
    // Notes the updates a view gets, such as "resync: 3" for a register of three devices. An empty
    // list means that the register was not replaced.
    TRecordingView view{registerCommands};
    TFileCommands commands{state, dialogs, registerCommands};
};

// The result is not "was it saved" but "may the caller discard the register". No gives true
// although nothing is written and Changed stays set; a cancelled or failed save gives false, so
// that New and Open stop.
TEST_F(FileCommands, SavePromptSavesOrGivesUpAndSaysWhetherTheCallerMayGoOn) {
    struct Case {
        const char* name;
        bool changed;
        QString currentFile;  // relative to the test folder; "" for none
        std::deque<bool> confirm;
        std::deque<QString> saveAs;  // relative; "" cancels
        QStringList asked;
        bool mayGoOn;
        QString savedTo;  // relative; "" when nothing may be written
        bool changedAfter;
        bool warns = false;  // the save warning follows the questions
    };
    // "blocker" is a plain file, so no file can be created beneath it and the save has to fail. It
    // lies outside "files", which is emptied before each case, and therefore lasts through the
    // loop.
    const QString blocked = QStringLiteral("blocker/inside.lkf");
    WriteFileBytes(Path(QStringLiteral("blocker")), "plain file");
    const Case cases[] = {
        {"unchanged", false, QStringLiteral("files/a.lkf"), {}, {}, {}, true, {}, false},
        {"No", true, QStringLiteral("files/a.lkf"), {false}, {}, {Prompt}, true, {}, true},
        {"Yes with a file",
         true,
         QStringLiteral("files/a.lkf"),
         {true},
         {},
         {Prompt},
         true,
         QStringLiteral("files/a.lkf"),
         false},
        {"Yes without a file",
         true,
         {},
         {true},
         {QStringLiteral("files/b.lkf")},
         {Prompt, SaveAsTitle},
         true,
         QStringLiteral("files/b.lkf"),
         false},
        {"Yes, save as cancelled",
         true,
         {},
         {true},
         {QString()},
         {Prompt, SaveAsTitle},
         false,
         {},
         true},
        {"Yes, save fails", true, blocked, {true}, {}, {Prompt}, false, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty folder; otherwise a file saved by an earlier case would
        // be counted as written by this one.
        QDir(Path(QStringLiteral("files"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("files"))));
        state.DatenBank.Clear();
        FillSampleRegister(state.DatenBank, 2);
        state.Changed = c.changed;
        // An empty name must stay empty: Path("") would yield the temporary folder itself, which
        // is not "no file". The same goes for the answers below, where an empty string means
        // cancelled.
        state.CurrentFile = c.currentFile.isEmpty() ? QString() : Path(c.currentFile);
        dialogs.Asked.clear();
        dialogs.ConfirmAnswers = c.confirm;
        dialogs.SaveAnswers.clear();
        for (const QString& answer : c.saveAs)
            dialogs.SaveAnswers.push_back(answer.isEmpty() ? QString() : Path(answer));

        EXPECT_EQ(commands.SavePrompt(), c.mayGoOn);
        QStringList asked = c.asked;
        // The warning ends with a reason that isn't fixed here, so just its beginning is checked.
        // The text actually shown then joins the expected list, and the comparison below still
        // checks the number and order of the dialogs. The size is asserted first because index 1
        // is read next.
        if (c.warns) {
            ASSERT_EQ(dialogs.Asked.size(), 2);
            EXPECT_TRUE(dialogs.Asked[1].startsWith(
                QStringLiteral("Warning: Fehler beim speichern der Daten ")));
            asked << dialogs.Asked[1];
        }
        EXPECT_EQ(dialogs.Asked, asked);
        EXPECT_EQ(state.Changed, c.changedAfter);
        // Listing the folder instead of testing for one name also catches a file written where
        // none was expected, or a second one beside the register.
        const QStringList written = QDir(Path(QStringLiteral("files"))).entryList(QDir::Files);
        if (c.savedTo.isEmpty()) {
            EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();
        } else {
            EXPECT_EQ(written, QStringList(QFileInfo(c.savedTo).fileName()));
            // Read back from disk, so a save that reports success but writes an incomplete
            // register fails. For "Yes without a file" the chosen name must also have become the
            // current file.
            TRegisterReadResult saved = ReadRegisterFile(Path(c.savedTo));
            EXPECT_TRUE(saved.IsComplete());
            EXPECT_EQ(saved.Devices.size(), 2u);
            EXPECT_EQ(state.CurrentFile, Path(c.savedTo));
        }
    }
}

TEST_F(FileCommands, NewAndOpenStopWhenTheChangesCouldNotBeKept) {
    const QString other = RegisterOnDisk(QStringLiteral("other.lkf"), 3);
    struct Case {
        const char* name;
        // A pointer to the member function lets both commands go through identical checks.
        bool (TFileCommands::*command)();
    };
    for (const Case& c :
         {Case{"new", &TFileCommands::NewFile}, Case{"open", &TFileCommands::OpenFile}}) {
        SCOPED_TRACE(c.name);
        state.DatenBank.Clear();
        UnsavedWork();
        state.CurrentFile.clear();
        dialogs.Asked.clear();
        view.Calls.clear();
        // With no current file, Yes leads to the save dialog, and cancelling that makes the save
        // prompt return false. The command must then stop before it touches the register.
        dialogs.ConfirmAnswers = {true};
        dialogs.SaveAnswers = {QString()};  // "Speichern unter" cancelled
        dialogs.OpenAnswers = {other};      // must not be asked

        EXPECT_FALSE((commands.*c.command)());
        // The open dialog's title is missing from the list, which shows that Open settles the
        // unsaved changes before it asks for a file.
        EXPECT_EQ(dialogs.Asked, QStringList({Prompt, SaveAsTitle}));
        EXPECT_EQ(state.DatenBank.Count(), 2);
        EXPECT_TRUE(state.Changed);
        EXPECT_TRUE(view.Calls.isEmpty());
        dialogs.OpenAnswers.clear();
    }
    EXPECT_TRUE(Log().isEmpty());
}

TEST_F(FileCommands, NewFileEmptiesTheRegisterOnceTheOperatorGaveTheChangesUp) {
    UnsavedWork();
    state.CurrentFile = Path(QStringLiteral("files/old.lkf"));
    dialogs.ConfirmAnswers = {false};
    EXPECT_TRUE(commands.NewFile());
    EXPECT_EQ(dialogs.Asked, QStringList(Prompt));
    EXPECT_EQ(state.DatenBank.Count(), 0);
    // Were the old name kept, the next save would write the new, empty register over old.lkf.
    EXPECT_TRUE(state.CurrentFile.isEmpty());
    EXPECT_FALSE(state.Changed);
    EXPECT_EQ(view.Calls, QStringList(QStringLiteral("resync: 0")));
    EXPECT_EQ(Log(), QStringList(QStringLiteral("Neue Datei erstellt")));
}

TEST_F(FileCommands, OpenAsksForAnExistingFileAndLoadsIt) {
    const QString path = RegisterOnDisk(QStringLiteral("three.lkf"), 3);
    state.Settings.CurrentDir = Path(QStringLiteral("start"));

    dialogs.OpenAnswers = {QString()};  // cancelled: nothing happens
    EXPECT_FALSE(commands.OpenFile());
    // A reference, not a copy: it shows whichever file dialog came last, so these checks have to
    // stand before the next command that opens one.
    const TFileDialogOptions& options = dialogs.LastFileDialog;
    EXPECT_EQ(options.Title, QStringLiteral("Datei öffnen"));
    EXPECT_EQ(options.Filter, QStringLiteral("Messenger Datei (*.lkf)|*.lkf|Messenger Backup Datei "
                                             "(*.lkfb)|*.lkfb|Alle Dateien (*.*)|*.*"));
    EXPECT_EQ(options.DefaultExt, QStringLiteral(".lkf"));
    EXPECT_TRUE(options.FileName.isEmpty());
    EXPECT_EQ(options.InitialDir, Path(QStringLiteral("start")));
    EXPECT_TRUE(options.FileMustExist);
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_EQ(state.Settings.CurrentDir, Path(QStringLiteral("start")));
    EXPECT_TRUE(Log().isEmpty());

    // Answering No to the save prompt gives the unsaved devices up for the file's.
    UnsavedWork();
    dialogs.Asked.clear();
    dialogs.ConfirmAnswers = {false};
    dialogs.OpenAnswers = {path};
    EXPECT_TRUE(commands.OpenFile());
    EXPECT_EQ(dialogs.Asked, QStringList({Prompt, OpenTitle}));
    // Built with the same sample count as the file, so the loaded devices are compared by content
    // and not just by number.
    TDatenBank expected;
    FillSampleRegister(expected, 3);
    ExpectSameStoredRegister(state.DatenBank, expected);
    EXPECT_EQ(state.CurrentFile, path);
    EXPECT_FALSE(state.Changed);
    EXPECT_EQ(state.Settings.CurrentDir, Path(QStringLiteral("files")));  // no trailing "/"
    // Two updates: the view is told of the emptied register first and of the three loaded devices
    // afterwards.
    EXPECT_EQ(view.Calls, QStringList({QStringLiteral("resync: 0"), QStringLiteral("resync: 3")}));
    EXPECT_EQ(Log(), QStringList(QStringLiteral("Datei %1 geöffnet").arg(path)));
}

TEST_F(FileCommands, SaveAndSaveAsWriteTheRegisterAndLogIt) {
    UnsavedWork();
    state.Settings.CurrentDir = Path(QStringLiteral("start"));
    state.CurrentFile = Path(QStringLiteral("files/current.lkf"));
    EXPECT_TRUE(commands.CanSave());
    EXPECT_TRUE(commands.SaveFile());
    EXPECT_FALSE(state.Changed);
    // The current file is still set, so it is the cleared changed flag that turns saving off.
    EXPECT_FALSE(commands.CanSave());
    EXPECT_TRUE(ReadRegisterFile(state.CurrentFile).IsComplete());
    EXPECT_TRUE(dialogs.Asked.isEmpty());

    state.Changed = true;
    dialogs.SaveAnswers = {QString()};  // cancelled: nothing changes
    EXPECT_FALSE(commands.SaveFileAs());
    const TFileDialogOptions& options = dialogs.LastFileDialog;
    EXPECT_EQ(options.Title, QStringLiteral("Datie speichern unter ..."));
    EXPECT_EQ(options.Filter,
              QStringLiteral("Messenger Datei (*.lkf)|*.lkf|Alle Dateien (*.*)|*.*"));
    EXPECT_EQ(options.DefaultExt, QStringLiteral(".lkf"));
    // The dialog proposes the full path of the current file, while its starting folder comes from
    // the settings.
    EXPECT_EQ(options.FileName, Path(QStringLiteral("files/current.lkf")));
    EXPECT_EQ(options.InitialDir, Path(QStringLiteral("start")));
    EXPECT_TRUE(options.OverwritePrompt);
    EXPECT_EQ(state.CurrentFile, Path(QStringLiteral("files/current.lkf")));
    EXPECT_TRUE(state.Changed);

    const QString other = Path(QStringLiteral("files/other.lkf"));
    dialogs.SaveAnswers = {other};
    EXPECT_TRUE(commands.SaveFileAs());
    EXPECT_EQ(state.CurrentFile, other);
    EXPECT_FALSE(state.Changed);
    // Unlike Open, saving under another name leaves the remembered folder as it was.
    EXPECT_EQ(state.Settings.CurrentDir, Path(QStringLiteral("start")));
    // The devices were not touched between the two saves, Changed was merely set by hand, so both
    // files must match byte for byte.
    EXPECT_EQ(ReadFileBytes(other), ReadFileBytes(Path(QStringLiteral("files/current.lkf"))));
    // The register names the recipients: readable by the user only, like every other file.
    EXPECT_EQ(FileMode(other), 0600);
    EXPECT_EQ(FileMode(Path(QStringLiteral("files/current.lkf"))), 0600);

    // A failed save is logged as a failure, not as saved.
    state.Changed = true;
    // other.lkf is a file by now, so a path inside it can't be written.
    state.CurrentFile = Path(QStringLiteral("files/other.lkf/inside.lkf"));
    EXPECT_FALSE(commands.SaveFile());
    EXPECT_TRUE(state.Changed);
    const QStringList log = Log();
    // Three entries for four commands: the cancelled save dialog logs nothing. They are listed
    // newest first, so the failed save is log[0] and the first save log[2].
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].startsWith(
        QStringLiteral("Fehler beim Speichern der Datei %1: ").arg(state.CurrentFile)));
    EXPECT_EQ(log[1], QStringLiteral("Datei unter dem Namen %1 gespeichert").arg(other));
    EXPECT_EQ(
        log[2],
        QStringLiteral("Datei %1 gespeichert").arg(Path(QStringLiteral("files/current.lkf"))));
}

// A failed load may leave part of a file in memory. Saving that under the broken file's name, or
// under the name that was current before, would destroy data, so the current file must end up
// empty.
TEST_F(FileCommands, AFileThatFailedToLoadIsNeverOverwrittenWithWhatWasLeft) {
    const QString good = RegisterOnDisk(QStringLiteral("good.lkf"), 3);
    QByteArray cut = ReadFileBytes(good);
    cut.chop(100);  // inside the third device
    QByteArray otherVersion = ReadFileBytes(good);
    // With its first byte changed the file is refused before a device is read, so none is kept;
    // the cut file still yields the two devices before the cut.
    otherVersion[0] = 2;
    const struct {
        const char* name;
        QByteArray bytes;
        int kept;
    } cases[] = {{"cut off", cut, 2}, {"other version", otherVersion, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString broken = Path(QStringLiteral("files/broken.lkf"));
        WriteFileBytes(broken, c.bytes);
        state.DatenBank.Clear();
        UnsavedWork();
        // Set to an intact file of three devices on purpose: if Open left this name in place after
        // failing, a plain save would replace them with the two or none that were read.
        state.CurrentFile = good;
        dialogs.Asked.clear();
        dialogs.ConfirmAnswers = {false};
        dialogs.OpenAnswers = {broken};
        EXPECT_FALSE(commands.OpenFile());
        EXPECT_EQ(state.DatenBank.Count(), c.kept);
        EXPECT_TRUE(state.CurrentFile.isEmpty());
        EXPECT_FALSE(commands.CanSave());
        EXPECT_TRUE(Log().first().startsWith(
            QStringLiteral("Fehler beim Öffnen der Datei %1: ").arg(broken)));

        // "Speichern" and the save prompt both have to ask for a name; cancelling keeps
        // both files as they were.
        dialogs.Asked.clear();
        dialogs.SaveAnswers = {QString()};
        EXPECT_FALSE(commands.SaveFile());
        dialogs.ConfirmAnswers = {true};
        dialogs.SaveAnswers = {QString()};
        // The question appears although the test does not set Changed again, so the register still
        // counts as changed after the failed load.
        EXPECT_FALSE(commands.SavePrompt());
        EXPECT_EQ(dialogs.Asked, QStringList({SaveAsTitle, Prompt, SaveAsTitle}));
        EXPECT_EQ(dialogs.LastFileDialog.FileName, QString());
        EXPECT_EQ(ReadFileBytes(broken), c.bytes);
        EXPECT_TRUE(ReadRegisterFile(good).IsComplete());
    }
}

TEST_F(FileCommands, BackupIsNamedAfterTheSecondAndLeavesChangedAndCurrentFileAlone) {
    // Neither the data folder nor its backup folder exist yet.
    QDir(state.DataDir).removeRecursively();
    // Two levels are missing, "new" and "new/data", besides the backup folder itself, so the
    // backup has to create the whole chain. The path keeps its trailing slash.
    state.DataDir = Path(QStringLiteral("new/data/"));
    // 15 March 2024, 14:25:30 gives the name part 240315142530: two digits each for year, month,
    // day, hour, minute and second.
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString expectedName =
        Path(QStringLiteral("new/data/Backup/240315142530_Larkwire_Backup.lkfb"));
    EXPECT_EQ(BackupFileName(state, TClock::Now()), expectedName);

    UnsavedWork();
    state.CurrentFile = Path(QStringLiteral("files/current.lkf"));
    ASSERT_TRUE(CreateBackup(state, dialogs));
    EXPECT_TRUE(state.Changed);
    EXPECT_EQ(state.CurrentFile, Path(QStringLiteral("files/current.lkf")));
    EXPECT_EQ(ReadRegisterFile(expectedName).Devices.size(), 2u);

    // A second backup within the same second replaces the first.
    state.DatenBank.Append(SampleDevice(7, 3));
    // The clock stands still, so the name is the same; three devices instead of two show that the
    // content is the later one. Both backups are logged all the same.
    ASSERT_TRUE(CreateBackup(state, dialogs));
    EXPECT_EQ(QDir(BackupFolder(state)).entryList(QDir::Files),
              QStringList(QStringLiteral("240315142530_Larkwire_Backup.lkfb")));
    EXPECT_EQ(ReadRegisterFile(expectedName).Devices.size(), 3u);
    EXPECT_EQ(Log(), QStringList({QStringLiteral("Programm Backup erstellt: ") + expectedName,
                                  QStringLiteral("Programm Backup erstellt: ") + expectedName}));

    // The folders made for it, the backup and the log are the user's only.
    for (const QString& folder :
         {QStringLiteral("new"), QStringLiteral("new/data"), QStringLiteral("new/data/Backup")})
        EXPECT_EQ(FileMode(Path(folder)), 0700) << folder.toStdString();
    EXPECT_EQ(FileMode(expectedName), 0600);
    EXPECT_EQ(FileMode(state.LogFile()), 0600);
    EXPECT_EQ(FileMode(dir.path()), 0700) << "a folder that was there keeps its mode";

    // The backup did not count as saving: the save prompt still asks.
    dialogs.ConfirmAnswers = {false};
    EXPECT_TRUE(commands.SavePrompt());
    EXPECT_EQ(dialogs.Asked, QStringList(Prompt));
}

// The two failures are treated differently: without a backup folder CreateBackup just returns
// false, whereas a failed write also shows a warning and logs an error.
TEST_F(FileCommands, BackupIsDroppedSilentlyWithoutFolderAndWarnsWhenTheSaveFails) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    UnsavedWork();

    // A plain file stands where the backup folder belongs.
    WriteFileBytes(BackupFolder(state).chopped(1), "not a folder");
    EXPECT_FALSE(CreateBackup(state, dialogs));
    EXPECT_TRUE(dialogs.Asked.isEmpty());
    EXPECT_TRUE(Log().isEmpty());
    // The folder's path ends in a slash, and chopped(1) removes it so that the path names the
    // plain file. The file has to go, or the next part would fail at the folder again.
    QFile::remove(BackupFolder(state).chopped(1));

    // A folder stands where the backup file belongs.
    const QString name = BackupFileName(state, TClock::Now());
    // Creates the backup folder along the way, so this time the folder step succeeds and the write
    // itself fails. The fixed clock makes CreateBackup arrive at this same name.
    ASSERT_TRUE(QDir().mkpath(name));
    EXPECT_FALSE(CreateBackup(state, dialogs));
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(
        dialogs.Asked[0].startsWith(QStringLiteral("Warning: Fehler beim speichern der Daten ")));
    ASSERT_EQ(Log().size(), 1);
    EXPECT_TRUE(Log()[0].startsWith(QStringLiteral("Fehler beim Programm Backup %1: ").arg(name)));
    EXPECT_TRUE(state.Changed);
}

TEST_F(FileCommands, ReportsTakenSinceTheLastBackupAreInABackupBeforeTheRegisterIsReplaced) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString backup = BackupFileName(state, TClock::Now());
    TAutoBackup autoBackup(state, dialogs);
    TBackupBeforeReplace backupBeforeReplace(state, autoBackup, dialogs);
    // Called before New or Open replaces the register; a false result stops the command. The
    // lambda refers to locals of this test, while commands outlives them, so no command may run
    // after the test body.
    commands.BeforeReplace = [&] { return backupBeforeReplace.Run(); };
    const QString other = RegisterOnDisk(QStringLiteral("other.lkf"), 3);
    // Runs the event loop until the automatic backup is neither waiting nor writing. After 30
    // seconds it gives up and returns false, which fails the assertion at the call.
    auto idle = [&] {
        QElapsedTimer guard;  // only against a hang
        guard.start();
        while ((autoBackup.Writing() || autoBackup.Waiting()) && guard.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !autoBackup.Writing() && !autoBackup.Waiting();
    };

    // Reports taken (answered 200), one module each, as the intake enters them.
    int number = 0;
    // ReportsTaken is not reset between the cases and number goes on counting, so each device
    // differs from those of earlier cases.
    auto takeReports = [&](int count) {
        for (int i = 0; i < count; ++i) {
            state.DatenBank.Append(SampleDevice(++number, 1));
            state.Changed = true;
            ++state.ReportsTaken;
        }
    };
    struct Case {
        const char* name;
        int inAutomaticBackup;  // taken, then an automatic backup of them reached the disk
        int since;              // taken after that
        bool open;              // Open, else New
        bool saveAnswer;        // to the save question; Yes saves to CurrentFile
        bool backupWritten;
    };
    // The order matters because the report count runs on: 0, 2, 3, 5, 7 and 10 after the six
    // cases. In the last one the automatic backup covers 9 reports and a tenth follows, so a
    // backup is due; in the one before it, all 7 are covered and none is. Answering Yes saves the
    // register but does not replace the backup.
    const Case cases[] = {
        {"nothing taken since the start", 0, 0, false, false, false},
        {"New, No to saving", 0, 2, false, false, true},
        {"Open, No to saving", 0, 1, true, false, true},
        {"Open, Yes to saving", 0, 2, true, true, true},
        {"all of them in an automatic backup", 2, 0, false, false, false},
        {"one more since the automatic backup", 2, 1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed clock gives all backups here the same name, so one left over from the previous
        // case would pass for a new one.
        ASSERT_TRUE(QDir(BackupFolder(state)).removeRecursively());
        state.DatenBank.Clear();
        state.CurrentFile = Path(QStringLiteral("files/current.lkf"));
        state.Changed = false;
        takeReports(c.inAutomaticBackup);
        if (c.inAutomaticBackup > 0) {
            autoBackup.Request();
            ASSERT_TRUE(idle());
            ASSERT_TRUE(QFile::remove(backup));  // what comes now comes from the command
        }
        takeReports(c.since);
        // A copy made before the command runs, because the command empties the register. It is
        // what the backup must contain afterwards.
        TDatenBank before;
        for (const auto& device : state.DatenBank) {
            before.Append(std::make_unique<TDeviceData>());
            CopyStoredFields(*device, before[before.Count() - 1]);
        }
        dialogs.Asked.clear();
        dialogs.ConfirmAnswers = {c.saveAnswer};
        // An unchanged register raises no save question, so no answer may be left in the queue.
        if (!state.Changed)
            dialogs.ConfirmAnswers.clear();
        dialogs.OpenAnswers.clear();
        if (c.open)
            dialogs.OpenAnswers = {other};

        EXPECT_TRUE(c.open ? commands.OpenFile() : commands.NewFile());
        EXPECT_EQ(state.DatenBank.Count(), c.open ? 3 : 0);
        // Checked both ways: a missing backup loses reports, and one written without new reports
        // fails the case as well.
        ASSERT_EQ(QFileInfo::exists(backup), c.backupWritten);
        if (c.backupWritten) {
            TRegisterReadResult kept = ReadRegisterFile(backup);
            ASSERT_TRUE(kept.IsComplete());
            TDatenBank keptRegister;
            for (auto& device : kept.Devices)
                keptRegister.Append(std::move(device));
            ExpectSameStoredRegister(keptRegister, before);
        }
    }
}

// The clock is not fixed here, so the backup's name isn't known; the end of the test counts files
// instead.
TEST_F(FileCommands, WithoutTheBackupOfTheReportsTheRegisterStays) {
    TAutoBackup autoBackup(state, dialogs);
    TBackupBeforeReplace backupBeforeReplace(state, autoBackup, dialogs);
    commands.BeforeReplace = [&] { return backupBeforeReplace.Run(); };
    const QString other = RegisterOnDisk(QStringLiteral("other.lkf"), 3);
    const QString refused = QStringLiteral(
        "Die empfangenen Meldungen konnten nicht gesichert werden, die Daten werden nicht "
        "ersetzt.");
    FillSampleRegister(state.DatenBank, 2);
    state.Changed = true;
    // Two reports with no backup of them yet, which is what makes one necessary before the
    // register may be replaced.
    state.ReportsTaken = 2;
    // A plain file stands where the backup folder belongs.
    WriteFileBytes(BackupFolder(state).chopped(1), "not a folder");

    dialogs.ConfirmAnswers = {false, false};
    dialogs.OpenAnswers = {other};
    EXPECT_FALSE(commands.NewFile());
    EXPECT_FALSE(commands.OpenFile());
    // For Open the refusal follows the file dialog, so the backup is attempted once a file has
    // been chosen. Each command answers for itself: the second tries again and warns again.
    EXPECT_EQ(dialogs.Asked, QStringList({Prompt, QStringLiteral("Warning: ") + refused, Prompt,
                                          OpenTitle, QStringLiteral("Warning: ") + refused}));
    EXPECT_EQ(state.DatenBank.Count(), 2);
    EXPECT_TRUE(state.Changed);
    EXPECT_EQ(Log(), QStringList({refused, refused}));

    // Once the backup can be written, the command goes through.
    QFile::remove(BackupFolder(state).chopped(1));
    dialogs.ConfirmAnswers = {false};
    EXPECT_TRUE(commands.NewFile());
    // The failed attempts must not have marked the two reports as backed up; otherwise New would
    // go through here without writing a file.
    EXPECT_EQ(QDir(BackupFolder(state)).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(state.DatenBank.Count(), 0);
}

}  // namespace
