// What the viewers of the operator port see of a report while its journal entry is on its way
// to the disk, and of one the journal refuses (the module is answered 503): the engine with
// its web service, journal and operator port, the reports over HTTP, the events read as the
// streams read them and the reports list over HTTPS.

#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "service/operator/OperatorLocalFile.h"
#include "service/operator/PinnedRequest.h"
#include "service/operator/TOperatorAccess.h"
#include "service/operator/TOperatorEvents.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

class OperatorDurability : public ::testing::Test {
protected:
    enum TCommit { Pass, Hold, Fail };

    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                       "[General]\r\nLogAktiv=1\r\nAutoBackup=0\r\n[Operator]\r\nPort=0\r\n");
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        engine = std::make_unique<TLarkwireEngine>(view, dialogs);
        TLarkwireEngine::TStartOptions start;
        start.RecoverWithoutQuestion = true;
        start.WebService = true;
        start.SettingsRead = [this] { engine->State().Settings.WebServerPort = 0; };
        engine->Start(start);
        TLarkwireEngine::TOpenOptions open;
        open.OperatorAccess = true;
        engine->Open(open);
        ASSERT_TRUE(engine->OperatorAccess().IsActive());
        const std::optional<TLocalOperator> found = ReadLocalOperator(dataDir.path() + u'/');
        ASSERT_TRUE(found);
        local = *found;
        engine->Journal().SetRetryInterval(50ms);
        engine->Journal().SetCommitHook([this](int, QString& error) {
            while (commit.load() == Hold)
                std::this_thread::sleep_for(2ms);
            if (commit.load() == Fail) {
                error = QStringLiteral("Testfehler");
                return false;
            }
            return true;
        });
    }
    void TearDown() override {
        commit = Pass;
        engine.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
    }

    TOperatorEvents& Events() { return engine->OperatorAccess().Events(); }
    int ReportsOf(const char* id) {
        const int found = engine->State().DatenBank.FindDevice(QString::fromLatin1(id));
        return found < 0 ? 0 : engine->State().DatenBank[found].GetDataCount();
    }
    QByteArray Target(const char* message) const {
        return QByteArray("/?deviceid=A1&devicename=Tor&message=") + message;
    }
    // The names of the events a stream gets after `after` within `wait`, read on a thread of
    // their own while this thread serves the engine.
    QList<QByteArray> StreamAfter(TEventPosition after, std::chrono::milliseconds wait) {
        auto read = std::async(std::launch::async, [this, after, wait] {
            std::vector<TOperatorEvent> got;
            Events().Read(after, got, wait);
            QList<QByteArray> names;
            for (const TOperatorEvent& event : got)
                names << event.Name + ' ' + event.DataText();
            return names;
        });
        RunUntil([&] { return read.wait_for(0ms) == std::future_status::ready; }, 20s);
        return read.get();
    }
    // The messages of the reports list, asked for over HTTPS with the owner token.
    std::future<QStringList> ListReports() {
        const TLocalOperator port = local;
        return std::async(std::launch::async, [port] {
            const TPinnedAnswer answer =
                PinnedRequest(QStringLiteral("https://127.0.0.1:%1/api/v1/reports").arg(port.Port),
                              port.Fingerprint, "GET", "Bearer " + port.Token);
            QStringList messages;
            for (const QJsonValue& report : QJsonDocument::fromJson(answer.Body).array())
                messages << report.toObject().value(QStringLiteral("message")).toString();
            if (answer.Status != 200)
                messages << QStringLiteral("status %1").arg(answer.Status);
            return messages;
        });
    }
    QStringList Finished(std::future<QStringList>& list) {
        RunUntil([&] { return list.wait_for(0ms) == std::future_status::ready; }, 20s);
        return list.get();
    }

    QTemporaryDir dataDir;
    TRecordingView view;
    TScriptedDialogs dialogs;
    std::unique_ptr<TLarkwireEngine> engine;
    TLocalOperator local;
    std::atomic<int> commit{Pass};
};

TEST_F(OperatorDurability, AReportShowsOnlyOnceOnDiskAndARefusedOneNowhere) {
    const int port = engine->WebService().Port();
    ASSERT_EQ(WhileServing([&] { return HttpGet(port, Target("eins")); }).Status, 200);
    const TEventPosition first = Events().Current();

    // The disk is slow: the report is in the register, but neither a stream nor the list
    // shows it until the journal has it.
    commit = Hold;
    auto held = std::async(std::launch::async, [&] { return HttpGet(port, Target("zwei")); });
    ASSERT_TRUE(RunUntil([&] { return ReportsOf("A1") == 2; }));
    EXPECT_TRUE(StreamAfter(first, 300ms).isEmpty());
    auto list = ListReports();
    EXPECT_FALSE(RunUntil([&] { return list.wait_for(0ms) == std::future_status::ready; }, 1s))
        << "the list answered before the report was on disk";
    commit = Pass;
    const QList<QByteArray> arrived = StreamAfter(first, 10000ms);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_TRUE(arrived[0].startsWith("report ")) << arrived[0].constData();
    EXPECT_TRUE(arrived[0].contains("zwei"));
    EXPECT_EQ(Finished(list), (QStringList{QStringLiteral("zwei"), QStringLiteral("eins")}));
    RunUntil([&] { return held.wait_for(0ms) == std::future_status::ready; }, 20s);
    EXPECT_EQ(held.get().Status, 200);
    const TEventPosition second = Events().Current();

    // The commit fails: the module gets 503, the report leaves the register again, and no
    // viewer ever got it, nor gets it from the list.
    commit = Fail;
    EXPECT_EQ(WhileServing([&] { return HttpGet(port, Target("drei")); }).Status, 503);
    ASSERT_TRUE(RunUntil([&] { return ReportsOf("A1") == 2; }));
    for (const QByteArray& event : StreamAfter(second, 500ms)) {
        EXPECT_FALSE(event.startsWith("report ")) << event.constData();
        EXPECT_FALSE(event.contains("drei")) << event.constData();
    }
    auto after = ListReports();
    EXPECT_EQ(Finished(after), (QStringList{QStringLiteral("zwei"), QStringLiteral("eins")}));

    // Once the journal can be written again, the module's next try shows as any report.
    commit = Pass;
    ASSERT_TRUE(RunUntil([&] { return !engine->Journal().Failing(); }));
    const TEventPosition third = Events().Current();
    THttpAnswer again;
    RunUntil(
        [&] {
            again = WhileServing([&] { return HttpGet(port, Target("drei")); });
            return again.Status == 200;
        },
        20s);
    ASSERT_EQ(again.Status, 200);
    bool shown = false;
    for (const QByteArray& event : StreamAfter(third, 10000ms))
        shown = shown || (event.startsWith("report ") && event.contains("drei"));
    EXPECT_TRUE(shown);
}

}  // namespace
