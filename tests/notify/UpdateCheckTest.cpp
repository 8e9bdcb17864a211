/*
 * Checks the update notice from the bottom up: reading and comparing version numbers, reading the
 * ini file, fetching it over HTTP and finally the check on its worker. The download tests talk to
 * a local HTTP server whose /status and /drop paths stand for error answers and for no answer. The
 * check tests join both halves: an ini file is offered on that server, the check is started, and
 * events are processed until it signals its end. What the user would have seen is then compared
 * with the texts recorded by the view and the dialogs. A failed download leaves the earlier file
 * in place, and that file is what the check then evaluates.
 */
#include "notify/TUpdateCheck.h"
#include "notify/UpdateCheck.h"

#include "core/ProgramError.h"
#include "core/ProgramVersion.h"
#include "core/TServerState.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

// Joins the four parts with commas so that one string comparison covers them together and a
// mismatch prints the complete version. Parts missing from the text appear as 0.
QString VersionText(const TVersion& v) {
    return QStringLiteral("%1,%2,%3,%4").arg(v.Major).arg(v.Minor).arg(v.Third).arg(v.Fourth);
}

TEST(UpdateVersions, ParseVersionReadsUpToFourNumbers) {
    const struct {
        const char* text;
        const char* numbers;
    } cases[] = {
        {"1.0.1", "1,0,1,0"},
        {"1.0.0.9", "1,0,0,9"},
        {"0.9.9", "0,9,9,0"},
        {"12", "12,0,0,0"},
        {"1.2.3.4.5", "1,2,3,4"},
        {"1.2.3.4x", "1,2,3,4"},
        {"1.2.3.4.x.y", "1,2,3,4"},
        {"010.2", "10,2,0,0"},
        // An empty text is the program's own version, its last number never taken.
        {"", "1,0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VersionText(ParseVersion(QString::fromUtf8(c.text))),
                  QString::fromUtf8(c.numbers));
    }
    // The program's own version is a fixed expectation here and in the empty-text row above.
    // Raising it also changes the comparison table below, which measures against the installed
    // version.
    EXPECT_EQ(GetFileVersion(), QStringLiteral("1.0.0.0"));
}

// Here the fault lies within the first four parts: "2-beta" and "v1" are not plain numbers, "1..2"
// and ".5" have an empty part, and 99999999999 does not fit into 32 bits.
TEST(UpdateVersions, ParseVersionRefusesAMissingNumber) {
    for (const char* text : {"1.2-beta", "v1.0", "1..2", ".5", "99999999999.1", "1.2.3-rc"}) {
        SCOPED_TRACE(text);
        try {
            ParseVersion(QString::fromUtf8(text));
            // Reached when ParseVersion returns normally. Without this line a text that is wrongly
            // accepted would pass the test unnoticed.
            ADD_FAILURE() << "no conversion error";
        } catch (const ELarkwireError& error) {
            // The message quotes the whole text, not just the part that could not be converted.
            EXPECT_EQ(error.Message(), QStringLiteral("\"%1\" ist keine gültige Versionsnummer")
                                           .arg(QString::fromUtf8(text)));
        }
    }
}

TEST(UpdateVersions, NewerIsAnOrderedTriple) {
    // The empty text stands for the running program, here 1.0.0. The expected answers hold for
    // that version: with 1.1 installed, the row "1.0.1" would have to be false.
    const TVersion installed = ParseVersion(QString());
    const struct {
        const char* offered;
        bool newer;
    } cases[] = {
        {"1.0.1", true},    {"1.0.10", true},   {"1.1", true}, {"2", true},
        {"1.0.0", false},   {"1.0.0.9", false},  // the fourth part is not compared
        {"0.9.9", false},   {"0.99.99", false},  // no downgrade
        {"1.0.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(IsNewerVersion(ParseVersion(QString::fromUtf8(c.offered)), installed), c.newer);
    }
    // A later minor is not outdone by a higher third part of an earlier minor.
    EXPECT_FALSE(IsNewerVersion(ParseVersion(QStringLiteral("1.1.5")),
                                ParseVersion(QStringLiteral("1.2.0"))));
    // With major and minor equal the third part decides, so 1 against 0 is newer. The pair before
    // it shows the reverse: minor 1 against 2 settles the matter before 5 and 0 are looked at.
    EXPECT_TRUE(IsNewerVersion(ParseVersion(QStringLiteral("1.2.1")),
                               ParseVersion(QStringLiteral("1.2.0"))));
}

// The fourth number is left out of the notice, and "1.0.10" keeps both digits of its third part.
// The second date, 30.12.1899, is what ReadUpdateFile gives for a missing or unreadable date; the
// notice prints it like another day.
TEST(UpdateVersions, NoticeWritesTheVersionWithItsDots) {
    const QDate date(2024, 12, 14);
    EXPECT_EQ(UpdateNoticeText(ParseVersion(QStringLiteral("1.0.1")), date),
              QStringLiteral("Es ist ein neues Update verfügbar.\r\nVersion 1.0.1 [14.12.2024]"));
    EXPECT_EQ(UpdateNoticeText(ParseVersion(QStringLiteral("1.0.10")), QDate(1899, 12, 30)),
              QStringLiteral("Es ist ein neues Update verfügbar.\r\nVersion 1.0.10 [30.12.1899]"));
}

TEST(UpdateVersions, OnlyWebAddressesAreOpened) {
    const struct {
        const char* address;
        bool web;
    } cases[] = {
        {"https://www.larkwire.example/download", true},
        {"http://10.0.0.1:8080/x.exe", true},
        {" HTTPS://larkwire.example/ ", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://larkwire.example/x", false},
        {"/usr/bin/xterm", false},
        {"mailto:a@b.example", false},
        {"http://", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsWebAddress(QString::fromUtf8(c.address)), c.web);
    }
}

TEST(UpdateFile, ReadsTheFourKeysOfItsSection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Update.ini"));
    // A missing file gives no value at all. That differs from a file without usable keys, which
    // gives a value with empty fields, as the loop below shows.
    EXPECT_FALSE(ReadUpdateFile(path).has_value());

    // The foreign section comes first with a higher version, so a reader that ignores section
    // names would return 9.9.9. Mixed line ends and the blanks around the first equals sign must
    // not end up in the values.
    WriteFileBytes(path,
                   "[Other]\nVersion=9.9.9\n[LarkwireServer]\r\nVersion = 1.0.1\r\n"
                   "InfoText=Fehler behoben\r\nDownloadURL=https://larkwire.example/d\r\n"
                   "Date=3.1.2025\r\n");
    std::optional<TUpdateInfo> info = ReadUpdateFile(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->Version, QStringLiteral("1.0.1"));
    EXPECT_EQ(info->InfoText, QStringLiteral("Fehler behoben"));
    EXPECT_EQ(info->DownloadURL, QStringLiteral("https://larkwire.example/d"));
    // Day comes before month, and single digits are accepted: 3.1.2025 is the third of January.
    EXPECT_EQ(info->Date, QDate(2025, 1, 3));

    // An ISO date, a day that does not exist and a missing key are treated alike: the date falls
    // back to 30.12.1899 and the rest of the file still counts.
    for (const char* date : {"Date=2025-01-03\n", "Date=31.02.2025\n", ""}) {
        SCOPED_TRACE(date);
        WriteFileBytes(path, QByteArray("[LarkwireServer]\n") + date);
        info = ReadUpdateFile(path);
        ASSERT_TRUE(info.has_value());
        // An absent version is an empty text. ParseVersion turns that into the program's own
        // version, so such a file does not announce an update.
        EXPECT_TRUE(info->Version.isEmpty());
        EXPECT_EQ(info->Date, QDate(1899, 12, 30));
    }
}

// Gives each download test a running server that offers a small ini file, and a target path in a
// temporary folder. The target does not exist at first, so tests about keeping an earlier file
// write one themselves.
class DownloadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Failure().toStdString();
        server.WriteFile(QStringLiteral("Update.ini"), "[LarkwireServer]\nVersion=1.0.1\n");
        target = dir.filePath(QStringLiteral("Update.ini"));
        // Three attempts have two waits between them. At 50 ms each, a test that uses them up
        // costs about a tenth of a second in waiting.
        options.FirstRetryWaitMs = 50;
        options.SecondRetryWaitMs = 50;
    }

    TUpdateServer server;
    QTemporaryDir dir;
    QString target;
    TDownloadOptions options;
};

TEST_F(DownloadFileTest, WritesTheBodyOfASuccessfulAnswer) {
    EXPECT_TRUE(DownloadFile(server.Url(QStringLiteral("/Update.ini")), target, options));
    EXPECT_EQ(ReadFileBytes(target), "[LarkwireServer]\nVersion=1.0.1\n");
    // One recorded request shows that a successful answer ends the attempts.
    EXPECT_EQ(server.Paths(), QStringList{QStringLiteral("/Update.ini")});

    // Replaced by the next successful download.
    server.WriteFile(QStringLiteral("Update.ini"), "[LarkwireServer]\nVersion=1.0.2\n");
    EXPECT_TRUE(DownloadFile(server.Url(QStringLiteral("/Update.ini")), target, options));
    EXPECT_EQ(ReadFileBytes(target), "[LarkwireServer]\nVersion=1.0.2\n");
}

TEST_F(DownloadFileTest, AnyAnswerEndsTheAttemptsAndOnlySuccessWritesTheFile) {
    // The earlier content makes a wrong write visible: a failed download must neither empty,
    // replace nor remove the target.
    WriteFileBytes(target, "earlier");
    const struct {
        const char* path;
        int requests;
    } cases[] = {
        {"/status/500/Update.ini", 1},
        {"/status/404/Update.ini", 1},
        {"/status/302/Update.ini", 1},  // redirects are not followed
        {"/missing.ini", 1},
        {"/drop/Update.ini", 3},  // no answer at all: tried again, three times in all
    };
    // The server's list of paths grows over the whole loop, so each row is judged by the
    // difference. The four rows that get an answer bring it to 4, and the dropped one to 7.
    int before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(DownloadFile(server.Url(QString::fromUtf8(c.path)), target, options));
        EXPECT_EQ(ReadFileBytes(target), "earlier");
        const QStringList paths = server.Paths();
        EXPECT_EQ(paths.size() - before, c.requests);
        before = static_cast<int>(paths.size());
    }
}

TEST_F(DownloadFileTest, FailsWithoutAServerAnAddressOfAnotherKindOrAnOversizedBody) {
    WriteFileBytes(target, "earlier");
    // The offered file has 31 bytes, so a limit of 8 makes the last address fail although the
    // server answers it with success.
    options.MaxBytes = 8;
    // The file address points to a file that exists, so its absence is not what makes the download
    // fail. "kein Link" has no scheme at all.
    const QString addresses[] = {
        QStringLiteral("http://127.0.0.1:%1/Update.ini").arg(ClosedPort()),
        QStringLiteral("file://") + server.Root() + QStringLiteral("/Update.ini"),
        QStringLiteral("kein Link"),
        server.Url(QStringLiteral("/Update.ini")),  // larger than MaxBytes
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_FALSE(DownloadFile(address, target, options));
        EXPECT_EQ(ReadFileBytes(target), "earlier");
    }
}

TEST_F(DownloadFileTest, CancelEndsTheWaitsBetweenAttempts) {
    // The download gets a pointer to this flag and the helper writes to it, so it must outlive
    // both. That is why the thread is joined before the test ends.
    std::atomic<bool> cancel{false};
    options.Cancel = &cancel;
    options.FirstRetryWaitMs = 600000;  // would hold the test for ten minutes
    // Waits until the first request has reached the server, so that the cancel comes after an
    // attempt was made and not before the download began.
    std::thread stopper([&] {
        while (server.Paths().isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    EXPECT_FALSE(DownloadFile(server.Url(QStringLiteral("/drop/Update.ini")), target, options));
    stopper.join();
    // A second path would mean that the cancel cut the wait short but still let the next attempt
    // start.
    EXPECT_EQ(server.Paths().size(), 1);
}

// The whole check on its worker, with the window's seams recorded.
class UpdateCheckTest : public ::testing::Test {
protected:
    // The order matters: the address contains the port of the started server, and the check is
    // built from the state, which must exist by then. The folder is passed with a trailing slash
    // because file names are appended to it directly.
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        ASSERT_TRUE(server.Start()) << server.Failure().toStdString();
        state = std::make_unique<TServerState>(dataDir.path() + u'/', dataDir.path() + u'/');
        state->Settings.UpdateURL = server.Url(QStringLiteral("/Update.ini"));
        check = std::make_unique<TUpdateCheck>(*state, view, dialogs);
        check->DownloadOptions.FirstRetryWaitMs = 50;
        check->DownloadOptions.SecondRetryWaitMs = 50;
    }
    // The check is destroyed first, so nothing can ask a question while the list is examined. An
    // answer left over means that a test expected a question the check did not put.
    void TearDown() override {
        check.reset();
        EXPECT_TRUE(dialogs.ConfirmAnswers.empty()) << "a scripted question was never asked";
    }

    // Writes a complete ini file on the server. Its date is the one built into Notice, so the two
    // must be changed together.
    void Offer(const QByteArray& version, const QByteArray& url = "https://larkwire.example/d") {
        server.WriteFile(QStringLiteral("Update.ini"),
                         "[LarkwireServer]\nVersion=" + version +
                             "\nInfoText=neu\nDate=14.12.2024\nDownloadURL=" + url + "\n");
    }
    // Runs one check to its end.
    void Check(bool interactive) {
        // Counts the signals instead of noting that one came, so that a check reporting its end
        // twice fails too.
        int finished = 0;
        // Connected before the check starts so that its end cannot be missed, and disconnected
        // below because the lambda refers to a local variable that is gone after this call.
        const QMetaObject::Connection counting =
            QObject::connect(check.get(), &TUpdateCheck::Finished, [&finished] { ++finished; });
        check->CheckForUpdate(interactive);
        QElapsedTimer timer;
        timer.start();
        // The end of the check arrives through this thread's event loop, so a plain wait would not
        // see it. After 20 seconds the loop gives up and the count is still 0.
        while (finished == 0 && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QObject::disconnect(counting);
        // A failed ASSERT leaves just this helper; the calling test goes on with its own
        // expectations.
        ASSERT_EQ(finished, 1);
    }

    static QString Notice(const char* version) {
        return QStringLiteral(
                   "ShowNotice: Update Info|Es ist ein neues Update verfügbar.\r\nVersion %1 "
                   "[14.12.2024]|1")
            .arg(QString::fromUtf8(version));
    }
    static QString Question() {
        return QStringLiteral(
            "Confirm: Neues Update verfügbar!\r\nMöchten Sie die Dowwnload Seite öffnen?");
    }

    // Members are destroyed in reverse order, so the check goes before the dialogs, view and state
    // it was given.
    QTemporaryDir dataDir;
    TUpdateServer server;
    std::unique_ptr<TServerState> state;
    TRecordingView view;
    TScriptedDialogs dialogs;
    std::unique_ptr<TUpdateCheck> check;
};

TEST_F(UpdateCheckTest, SilentCheckAnnouncesOnlyANewerVersion) {
    const struct {
        const char* offered;
        bool announced;
    } cases[] = {
        {"1.0.1", true},  {"1.0.0.9", false}, {"1.0.0", false},
        {"0.9.9", false}, {"", false},        {"1.1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // The view keeps recording across rows, so without clearing it a notice from the row
        // before would be counted again.
        view.Calls.clear();
        Offer(c.offered);
        Check(false);
        EXPECT_EQ(view.Calls, c.announced ? QStringList{Notice(c.offered)} : QStringList());
        EXPECT_TRUE(dialogs.Asked.isEmpty()) << "silent mode asks nothing";
    }
    // The downloaded file stays where UpdateFile() points after the check, byte for byte as
    // served. Later checks fall back on it when a download fails.
    EXPECT_EQ(ReadFileBytes(check->UpdateFile()), ReadFileBytes(server.Root() + "/Update.ini"));
    EXPECT_EQ(QFileInfo(check->UpdateFile()).fileName(), QStringLiteral("Update.ini"));
    EXPECT_FALSE(QFileInfo::exists(state->DataDir + QStringLiteral("Larkwire.ini")));
}

TEST_F(UpdateCheckTest, InteractiveYesOpensOnlyAWebAddress) {
    const struct {
        const char* url;
        bool answer;
        bool opened;
    } cases[] = {
        {"https://larkwire.example/download", true, true},
        {"http://larkwire.example/download", true, true},
        {"https://larkwire.example/download", false, false},
        {"file:///usr/bin/xterm", true, false},
        {"javascript:alert(1)", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        view.Calls.clear();
        dialogs.Asked.clear();
        Offer("1.0.1", c.url);
        // The answer has to be in place before the check runs, because the question is asked
        // during it. Rows with an unsuitable address get a yes too: the question still comes, and
        // only the opening is left out.
        dialogs.ConfirmAnswers.push_back(c.answer);
        Check(true);
        EXPECT_EQ(view.Calls, QStringList{Notice("1.0.1")});
        QStringList asked{Question()};
        if (c.opened)
            asked << QStringLiteral("Url: ") + QString::fromUtf8(c.url);
        EXPECT_EQ(dialogs.Asked, asked);
    }

    // Nothing newer: nothing at all, also interactively.
    view.Calls.clear();
    dialogs.Asked.clear();
    Offer("1.0.0");
    Check(true);
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

TEST_F(UpdateCheckTest, AFailedDownloadReadsTheEarlierFileAgain) {
    const QString failing[] = {
        server.Url(QStringLiteral("/status/500/Update.ini")),
        server.Url(QStringLiteral("/drop/Update.ini")),
        QStringLiteral("http://127.0.0.1:%1/Update.ini").arg(ClosedPort()),
    };
    // Without an earlier file there is nothing to show.
    for (const QString& url : failing) {
        SCOPED_TRACE(url.toStdString());
        state->Settings.UpdateURL = url;
        // Even in interactive mode a failed download is not reported to the user.
        Check(true);
        EXPECT_FALSE(QFileInfo::exists(check->UpdateFile()));
        EXPECT_TRUE(view.Calls.isEmpty());
        EXPECT_TRUE(dialogs.Asked.isEmpty());
    }

    // This successful check leaves a file with 1.0.1 behind, which the loop below depends on.
    Offer("1.0.1");
    state->Settings.UpdateURL = server.Url(QStringLiteral("/Update.ini"));
    Check(false);
    ASSERT_EQ(view.Calls, QStringList{Notice("1.0.1")});
    // The server offers something else now, but cannot deliver it.
    Offer("1.0.0");
    for (const QString& url : failing) {
        SCOPED_TRACE(url.toStdString());
        view.Calls.clear();
        state->Settings.UpdateURL = url;
        Check(false);
        // A notice for 1.0.1 can come only from the file kept on disk, since the server's own file
        // already says 1.0.0.
        EXPECT_EQ(view.Calls, QStringList{Notice("1.0.1")});
    }
}

TEST_F(UpdateCheckTest, AnUnreadableVersionIsAConversionError) {
    // Written straight to the place where a download would end up, so no server is involved.
    WriteFileBytes(check->UpdateFile(), "[LarkwireServer]\nVersion=1.2-beta\n");
    // Evaluate is called directly and runs on this thread, where the exception can be caught. It
    // must be thrown before anything is shown, hence the two empty lists afterwards.
    EXPECT_THROW(check->Evaluate(true), ELarkwireError);
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

TEST_F(UpdateCheckTest, TheCheckDoesNotHoldUpTheCallerAndStopEndsIt) {
    // A server that never answers: the call returns at once, the check runs on.
    TSilentServer silent;
    state->Settings.UpdateURL = QStringLiteral("http://127.0.0.1:%1/Update.ini").arg(silent.Port());
    int finished = 0;
    QObject::connect(check.get(), &TUpdateCheck::Finished, [&finished] { ++finished; });
    check->CheckForUpdate(true);
    // Busy has to be true as soon as the call returns, not only once events have been processed.
    EXPECT_TRUE(check->Busy());
    QCoreApplication::processEvents();
    EXPECT_TRUE(check->Busy());
    EXPECT_EQ(finished, 0);
    // The request is still open at this point, so Stop has to break it off instead of waiting for
    // an answer that will not come.
    check->Stop();
    // A result already queued for this thread would be delivered here, which makes the count below
    // meaningful.
    QCoreApplication::processEvents();
    EXPECT_FALSE(check->Busy());
    EXPECT_EQ(finished, 0) << "no evaluation after Stop";
}

}  // namespace
