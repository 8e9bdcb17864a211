// The journal watched while the program runs: a journal deleted, cut short or replaced while
// reports come in is set aside and begun afresh on a backup of the register in memory within
// seconds, a crash afterwards loses nothing answered 200, and the delivery log goes on in the
// new file. The engine as the headless program runs it, with real HTTP on loopback.

#include "core/TDeviceData.h"
#include "intake/TWebService.h"
#include "notify/TDeliveryStore.h"
#include "notify/TNotifyDispatcher.h"
#include "persistence/RegisterFile.h"
#include "service/JournalRecovery.h"
#include "service/TDeliveryLogReader.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "service/TSqliteDatabase.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The engine on `folder`, started as the headless program starts it (web service on any free
// port), and ended in order.
class TRunningEngine {
public:
    TRunningEngine(const TDataFolder& folder, const QByteArray& ini) {
        WriteFileBytes(folder.Path() + QStringLiteral("Larkwire.ini"), ini);
        qputenv("LARKWIRE_DATA_DIR", folder.Path().toUtf8());
        Engine = std::make_unique<TLarkwireEngine>(View, Dialogs);
        Engine->StartDispatcher();
        Engine->ReadSettings();
        Engine->State().Settings.WebServerPort = 0;
        Engine->StartJournal(true);
        Engine->StartWebService();
        Engine->SetReady();
    }
    ~TRunningEngine() {
        Engine->StopWebService();
        Engine->Shutdown();
        Engine.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
    }
    int Port() { return Engine->WebService().Port(); }
    TServerState& State() { return Engine->State(); }

    TRecordingView View;
    TScriptedDialogs Dialogs;
    std::unique_ptr<TLarkwireEngine> Engine;
};

// A module that reports again and again, each report waiting for its answer, as modules do.
class TReportingModule {
public:
    explicit TReportingModule(int port)
        : m_thread([this, port] {
              for (int number = 0; !m_stop; ++number) {
                  const QByteArray message = "m" + QByteArray::number(number);
                  const THttpAnswer answer =
                      HttpGet(port, "/?deviceid=waechter&devicename=Waechter&message=" + message);
                  const std::lock_guard lock(m_mutex);
                  if (answer.Status == 200) {
                      m_accepted.insert(QString::fromLatin1(message));
                      m_longestGapMs =
                          std::max(m_longestGapMs,
                                   m_sinceAccepted.isValid() ? m_sinceAccepted.elapsed() : 0);
                      m_sinceAccepted.start();
                  } else {
                      ++m_refused;
                  }
              }
              m_done = true;
          }) {}
    ~TReportingModule() { Stop(); }
    // Its last report is answered while this thread's event loop runs.
    void Stop() {
        m_stop = true;
        RunUntil([this] { return m_done.load(); }, 30s);
        if (m_thread.joinable())
            m_thread.join();
    }
    int Accepted() const {
        const std::lock_guard lock(m_mutex);
        return int(m_accepted.size());
    }
    std::set<QString> AcceptedMessages() const {
        const std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    qint64 LongestGapMs() const {
        const std::lock_guard lock(m_mutex);
        return m_longestGapMs;
    }
    int Refused() const {
        const std::lock_guard lock(m_mutex);
        return m_refused;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    mutable std::mutex m_mutex;
    std::set<QString> m_accepted;
    QElapsedTimer m_sinceAccepted;
    qint64 m_longestGapMs = 0;
    int m_refused = 0;
    std::thread m_thread;
};

// One report from a thread of its own while this thread's event loop takes it in.
int Report(int port, const QByteArray& message) {
    return WhileServing([port, message] {
               return HttpGet(port, "/?deviceid=tor&devicename=Tor&message=" + message);
           })
        .Status;
}

std::set<QString> Messages(const TDatenBank& datenBank) {
    std::set<QString> messages;
    for (const auto& device : datenBank)
        for (const TGetData& report : device->GetData)
            messages.insert(report.Message.Text());
    return messages;
}

// Another program's database, to put in the journal's place.
QByteArray ForeignDatabase() {
    TDataFolder scratch;
    TSqliteDatabase other;
    EXPECT_TRUE(other.Open(scratch.Journal(), TSqliteDatabase::TAccess::Write));
    EXPECT_TRUE(other.Execute("CREATE TABLE kunden(name TEXT); PRAGMA wal_checkpoint(TRUNCATE);"));
    other.Close();
    return ReadFileBytes(scratch.Journal());
}

}  // namespace

// While a module keeps reporting, the journal is deleted, cut short or replaced by another
// file. The program notices at its next commit, sets aside what is there, begins a new journal
// on a backup of the register in memory, and takes reports again within seconds. A crash
// then (what the disk holds at that moment) recovers every report answered 200, and only
// those.
TEST(JournalWatch, AJournalDeletedCutShortOrReplacedIsBegunAfreshWhileReportsFlow) {
    const QByteArray foreign = ForeignDatabase();
    const struct {
        const char* name;
        std::function<void(const QString& journal)> damage;
        bool keptAside;
    } cases[] = {
        {"deleted", [](const QString& journal) { ASSERT_TRUE(QFile::remove(journal)); }, false},
        {"cut short",
         [](const QString& journal) {
             ASSERT_EQ(::truncate(QFile::encodeName(journal).constData(), 0), 0);
         },
         true},
        {"replaced",
         [&foreign](const QString& journal) {
             WriteFileBytes(journal + QStringLiteral(".neu"), foreign);
             ASSERT_EQ(::rename(QFile::encodeName(journal + QStringLiteral(".neu")).constData(),
                                QFile::encodeName(journal).constData()),
                       0);
         },
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TDataFolder folder, crashed;
        TRunningEngine running(folder, "[General]\nLogAktiv=1\n");
        TReportingModule module(running.Port());
        ASSERT_TRUE(RunUntil([&] { return module.Accepted() >= 20; }, 60s));
        test.damage(folder.Journal());
        const int before = module.Accepted();
        ASSERT_TRUE(RunUntil([&] { return module.Accepted() >= before + 40; }, 60s));
        module.Stop();
        running.Engine->StopWebService();
        QCoreApplication::processEvents();

        // Refused for a moment at most, never until a restart.
        EXPECT_LT(module.LongestGapMs(), 5000);
        const QStringList log = LogMessages(folder.State.LogFile());
        const QString kept = folder.Journal() + QStringLiteral(".unlesbar");
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& line) {
            return line.startsWith(
                       QStringLiteral("Das Journal \"%1\" wurde").arg(folder.Journal())) &&
                   line.contains(QStringLiteral("neu"));
        })) << log.join(u'\n').toStdString();
        EXPECT_EQ(QFileInfo::exists(kept), test.keptAside);
        if (QStringLiteral("replaced") == QString::fromLatin1(test.name)) {
            EXPECT_EQ(ReadFileBytes(kept), foreign);
        }
        EXPECT_FALSE(running.Engine->Journal().Failing());

        // kill -9 now: what the disk holds is the new journal and the backup it builds on.
        ASSERT_TRUE(running.Engine->Journal().WaitDurable(running.Engine->Journal().LastTicket()));
        for (const QString& suffix : {QString(), QStringLiteral("-wal")})
            ASSERT_TRUE(QFile::copy(folder.Journal() + suffix, crashed.Journal() + suffix));
        const TJournalRecovery recovery = RecoverJournal(crashed.Path());
        ASSERT_TRUE(recovery.Outcome == TJournalRecovery::TOutcome::Recovered ||
                    recovery.Outcome == TJournalRecovery::TOutcome::AlreadyCovered)
            << recovery.LogLine().toStdString();
        ASSERT_TRUE(recovery.Register);
        EXPECT_EQ(Messages(*recovery.Register), module.AcceptedMessages());
        EXPECT_EQ(Messages(running.State().DatenBank), module.AcceptedMessages());
    }
}

// With retries on, a failed mail waits for its next attempt in the delivery log's tables. The
// journal is deleted: the new one gets the waiting mail again, and the attempts that follow go
// into the new file, not into the one set aside.
TEST(JournalWatch, TheDeliveryLogGoesOnInTheNewJournal) {
    TDataFolder folder;
    TRunningEngine running(folder,
                           "[General]\nLogAktiv=1\nRetryNotifications=1\n[EMail]\nHost=127.0.0.1\n"
                           "Port=" +
                               QByteArray::number(ClosedPort()) + "\n");
    auto module = std::make_unique<TDeviceData>();
    module->DeviceID = QStringLiteral("tor");
    module->DeviceName = QStringLiteral("Tor");
    module->EMailAktiv = true;
    module->EmailAdress = {QStringLiteral("wache@larkwire.test")};
    running.State().DatenBank.Append(std::move(module));
    ASSERT_EQ(Report(running.Port(), "offen"), 200);
    TDeliveryStore& store = *running.Engine->Dispatcher().DeliveryStore();
    const auto records = [&] { return TDeliveryLogReader(folder.Journal()).Page({}, 0, 100); };
    // The mail fails (nothing listens) and is kept for its retry.
    ASSERT_TRUE(RunUntil([&] { return records().size() >= 1; }, 30s));
    ASSERT_TRUE(store.Flush());
    ASSERT_EQ(TDeliveryLogReader(folder.Journal()).Pending().size(), 1u);

    ASSERT_TRUE(QFile::remove(folder.Journal()));
    // The first report after the loss may be refused; the module sends it again.
    ASSERT_TRUE(RunUntil([&] { return Report(running.Port(), "zu") == 200; }, 30s));
    // Its mail fails as well, and is written to the new journal; the mail that waited is
    // kept there again.
    const auto keptTexts = [&] {
        std::set<QString> texts;
        for (const TPendingDelivery& delivery : TDeliveryLogReader(folder.Journal()).Pending())
            if (delivery.Report)
                texts.insert(delivery.Report->Message.Text());
        return texts;
    };
    ASSERT_TRUE(RunUntil(
        [&] {
            return !records().empty() &&
                   keptTexts() == std::set<QString>{QStringLiteral("offen"), QStringLiteral("zu")};
        },
        30s))
        << keptTexts().size();
    EXPECT_EQ(records().front().DeviceID, QStringLiteral("tor"));
    // Nothing went into the file set aside after it was lost.
    const QString aside = folder.Journal() + QStringLiteral(".unlesbar");
    ASSERT_TRUE(QFileInfo::exists(aside + QStringLiteral("-wal")));
    const QByteArray asideNow = ReadFileBytes(aside + QStringLiteral("-wal"));
    ASSERT_EQ(Report(running.Port(), "wieder"), 200);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(ReadFileBytes(aside + QStringLiteral("-wal")), asideNow);
}

// After an orderly end with OpenLastFile on, the file in use then is opened again at the
// first activation. A report that came before (the web service listens first) is in a
// backup before the file replaces the register, as it is for a file named on the command
// line.
TEST(EngineFiles, OpenLastFileReplacesTheRegisterOnlyOnceTheReportsBeforeAreInABackup) {
    TDataFolder folder;
    const QString anlage = folder.Path() + QStringLiteral("Anlage.lkf");
    {
        QString error;
        ASSERT_TRUE(WriteRegisterFile(anlage, TDatenBank(), &error)) << error.toStdString();
        TRunningEngine first(folder, "[General]\nLogAktiv=1\nOpenLastFile=1\n");
        ASSERT_TRUE(first.Engine->LoadCommandLineFile(anlage));
    }
    TRunningEngine running(folder, "[General]\nLogAktiv=1\nOpenLastFile=1\n");
    ASSERT_EQ(Report(running.Port(), "vorher"), 200);
    ASSERT_TRUE(running.Engine->OpenLastFile());
    EXPECT_EQ(running.State().CurrentFile, anlage);
    EXPECT_TRUE(Messages(running.State().DatenBank).empty());
    const QStringList backups = folder.BackupNames();
    ASSERT_EQ(backups.size(), 1) << backups.join(u' ').toStdString();
    const TRegisterReadResult backup = ReadRegisterFile(folder.BackupFolder() + backups.first());
    std::set<QString> inBackup;
    for (const auto& device : backup.Devices)
        for (const TGetData& report : device->GetData)
            inBackup.insert(report.Message.Text());
    EXPECT_EQ(inBackup, std::set<QString>{QStringLiteral("vorher")});
}
