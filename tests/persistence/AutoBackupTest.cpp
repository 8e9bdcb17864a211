#include "core/Clock.h"
#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "persistence/RegisterFile.h"
#include "persistence/TAutoBackup.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Runs the event loop until `done` holds, or a generous limit passes so that a fault shows
// as a failed expectation rather than a hung test.
template <typename Done>
bool ProcessUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Records on which thread a warning was shown.
class TThreadRecordingDialogs : public TScriptedDialogs {
public:
    QThread* WarnedOn = nullptr;
    void Warning(const QString& text) override {
        WarnedOn = QThread::currentThread();
        TScriptedDialogs::Warning(text);
    }
};

class AutoBackup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(state.DataDir));
        FillSampleRegister(state.DatenBank, 3);
        state.Changed = true;
        state.CurrentFile = dir.filePath(QStringLiteral("current.lkf"));
        QObject::connect(&backup, &TAutoBackup::Started, [this](const QString& name) {
            events << QStringLiteral("start ") + name;
        });
        QObject::connect(&backup, &TAutoBackup::Finished, [this](const QString& name, bool ok) {
            events << (ok ? QStringLiteral("written ") : QStringLiteral("failed ")) + name;
        });
    }
    void TearDown() override { TClock::Reset(); }

    bool Idle() const { return !backup.Writing() && !backup.Waiting(); }
    QStringList Log() const { return LogMessages(state.LogFile()); }
    // The register file bytes of the register as it is now.
    QByteArray RegisterBytes() {
        const QString path = dir.filePath(QStringLiteral("expected.lkf"));
        EXPECT_TRUE(WriteRegisterFile(path, state.DatenBank));
        return ReadFileBytes(path);
    }
    void AddReport(const QString& message) {
        TGetData report;
        report.Message.Assign(message);
        state.DatenBank[0].InsertReport(report);
    }

    QTemporaryDir dir;
    TServerState state{dir.path() + QStringLiteral("/data/"), dir.path() + QStringLiteral("/")};
    TThreadRecordingDialogs dialogs;
    TAutoBackup backup{state, dialogs};
    QStringList events;
};

TEST_F(AutoBackup, HoldsTheRegisterAsItWasAtTheRequestWhateverChangesWhileItIsWritten) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString name = BackupFileName(state, TClock::Now());
    const QByteArray atRequest = RegisterBytes();
    backup.Request();
    EXPECT_TRUE(backup.Writing());
    // The window goes on changing the register while the worker writes.
    AddReport(QStringLiteral("danach"));
    state.DatenBank[1].DeviceName = QStringLiteral("umbenannt");
    state.DatenBank.Append(SampleDevice(9, 2));
    state.DatenBank.Remove(2);

    ASSERT_TRUE(ProcessUntil([&] { return Idle(); }));
    EXPECT_EQ(events, (QStringList{"start " + name, "written " + name}));
    EXPECT_EQ(ReadFileBytes(name), atRequest);
    EXPECT_EQ(Log(), QStringList{QStringLiteral("Programm Backup erstellt: ") + name});
    EXPECT_TRUE(state.Changed);
    EXPECT_EQ(state.CurrentFile, dir.filePath(QStringLiteral("current.lkf")));
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

TEST_F(AutoBackup, ABurstOfRequestsGivesOneLaterBackupHoldingEveryReport) {
    backup.Request();
    const QString first = events.value(0).mid(6);
    // A burst of reports, each asking for a backup, while the first is being written.
    for (int i = 0; i < 50; ++i) {
        AddReport(QStringLiteral("Meldung %1").arg(i));
        backup.Request();
    }
    EXPECT_TRUE(backup.Waiting());
    const QByteArray afterBurst = RegisterBytes();

    ASSERT_TRUE(ProcessUntil([&] { return Idle(); }));
    ASSERT_EQ(events.size(), 4) << events.join(u'|').toStdString();
    const QString second = events[2].mid(6);
    // One at a time, the second a second later under a name of its own.
    EXPECT_EQ(events, (QStringList{"start " + first, "written " + first, "start " + second,
                                   "written " + second}));
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFileBytes(second), afterBurst);
    EXPECT_EQ(ReadRegisterFile(first).Devices[0]->GetDataCount(),
              state.DatenBank[0].GetDataCount() - 50);
    EXPECT_EQ(QDir(BackupFolder(state)).entryList(QDir::Files).size(), 2);
}

TEST_F(AutoBackup, AFailedWriteWarnsOnTheGuiThreadAndTheNextRequestIsServed) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString name = BackupFileName(state, TClock::Now());
    ASSERT_TRUE(QDir().mkpath(name));  // a folder where the file belongs
    backup.Request();
    ASSERT_TRUE(ProcessUntil([&] { return Idle(); }));
    EXPECT_EQ(events, (QStringList{"start " + name, "failed " + name}));
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(
        dialogs.Asked[0].startsWith(QStringLiteral("Warning: Fehler beim speichern der Daten ")));
    EXPECT_EQ(dialogs.WarnedOn, QThread::currentThread());
    ASSERT_EQ(Log().size(), 1);
    EXPECT_TRUE(Log()[0].startsWith(QStringLiteral("Fehler beim Programm Backup %1: ").arg(name)));

    // The next second's backup is written.
    QDir(name).removeRecursively();
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 31)));
    const QString next = BackupFileName(state, TClock::Now());
    backup.Request();
    ASSERT_TRUE(ProcessUntil([&] { return Idle(); }));
    EXPECT_EQ(events.last(), "written " + next);
    EXPECT_TRUE(ReadRegisterFile(next).IsComplete());

    // A plain file where the backup folder belongs: dropped without a word.
    QDir(BackupFolder(state)).removeRecursively();
    WriteFileBytes(BackupFolder(state).chopped(1), "kein Ordner");
    const qsizetype eventsBefore = events.size();
    backup.Request();
    ASSERT_TRUE(ProcessUntil([&] { return Idle(); }));
    EXPECT_EQ(events.size(), eventsBefore);
    EXPECT_EQ(dialogs.Asked.size(), 1);
}

TEST_F(AutoBackup, ABackupWrittenAtTheEndIsNotReplacedByAnOlderOneStillBeingWritten) {
    // The worker's write is held up until a helper lets it go; the end's backup must wait
    // for it, however long that takes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    backup.SetWriter(
        [released](const QString& fileName, const TDatenBank& snapshot, QString* error) {
            released.wait();
            return WriteRegisterFile(fileName, snapshot, error);
        });
    // Both fall into the same second and so share a name.
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString name = BackupFileName(state, TClock::Now());
    backup.Request();
    AddReport(QStringLiteral("zuletzt"));
    backup.Request();
    const QByteArray atEnd = RegisterBytes();
    std::thread helper([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    const bool written = backup.CreateNow();
    helper.join();
    ASSERT_TRUE(written);
    EXPECT_FALSE(backup.Waiting()) << "the waiting request is served by it";
    EXPECT_EQ(ReadFileBytes(name), atEnd);
    ASSERT_TRUE(ProcessUntil([&] { return Idle(); }));
    EXPECT_EQ(ReadFileBytes(name), atEnd);
    EXPECT_EQ(events, (QStringList{"start " + name, "written " + name}));
}

TEST_F(AutoBackup, StopWaitsForTheRunningWriteAndIgnoresLaterRequests) {
    backup.Request();
    const QString name = events.value(0).mid(6);
    backup.Stop();
    EXPECT_TRUE(ReadRegisterFile(name).IsComplete());
    backup.Request();
    EXPECT_FALSE(backup.Writing());
    EXPECT_FALSE(backup.Waiting());
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringList{"start " + name}) << "no outcome after the end";
}

}  // namespace
