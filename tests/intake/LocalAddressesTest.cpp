/*
 * Checks which local addresses are listed, and in what order, against interfaces the test sets up
 * itself. The fixture creates a network namespace, the test runs its setup commands and then the
 * probe program inside it, and TearDown deletes it. Where no namespace can be created the test is
 * skipped. The check of the test report's address needs none of this.
 */
#include "intake/LocalAddresses.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

namespace {

// Runs the first word as program with the rest as arguments, without a shell. A program that does
// not start, crashes, exceeds 20 seconds or exits with a code other than 0 gives false.
bool RunCommand(const QStringList& command, QByteArray* output = nullptr) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(20000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A network namespace of the test's own with known interfaces.
class LocalAddresses : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time from using the same
        // namespace.
        name = QStringLiteral("lwintake%1").arg(QCoreApplication::applicationPid());
        if (!RunCommand(
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), name}))
            GTEST_SKIP() << "network namespaces are not available here";
        created = true;
    }
    void TearDown() override {
        // TearDown also runs after a skip, when there is nothing to delete.
        if (created)
            RunCommand(
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), name});
    }
    bool InNamespace(const QString& command, QByteArray* output = nullptr) {
        QStringList words = {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                             name};
        // Splits at each blank and knows no quotes, so an argument cannot contain a blank.
        words += command.split(u' ');
        return RunCommand(words, output);
    }

    QString name;
    bool created = false;
};

TEST_F(LocalAddresses, ListsAddressesOfInterfacesThatAreUpLoopbackFirst) {
    const QStringList setup = {
        QStringLiteral("ip link set lo up"),
        QStringLiteral("ip link add a0 type veth peer name a1"),
        QStringLiteral("ip addr add 10.77.0.2/24 dev a0"),
        QStringLiteral("ip addr add 127.5.0.1/8 dev a0"),  // loopback range on another interface
        QStringLiteral("ip link set a0 up"),
        QStringLiteral("ip link set a1 up"),
        QStringLiteral("ip link add b0 type veth peer name b1"),
        QStringLiteral("ip addr add 10.77.1.2/24 dev b0"),  // b0 stays down
        QStringLiteral("ip -6 addr add fd00::2/64 dev a0"),
    };
    for (const QString& command : setup)
        ASSERT_TRUE(InNamespace(command)) << command.toStdString();

    QByteArray output;
    ASSERT_TRUE(InNamespace(QStringLiteral(LOCAL_IPS_PROBE), &output));
    EXPECT_EQ(QString::fromLatin1(output).split(u'\n', Qt::SkipEmptyParts),
              QStringList({QStringLiteral("127.0.0.1"), QStringLiteral("127.5.0.1"),
                           QStringLiteral("10.77.0.2")}));
}

TEST(TestReportAddress, NamesTheLoopbackPortAndTheFixedTestReport) {
    EXPECT_EQ(TestReportAddress(8080),
              QStringLiteral("http://127.0.0.1:8080/?&deviceid=806201&wifi=86&status=0&vdd=3.227"
                             "&hsversion=1.00rc0&devicename=New_Messanger"
                             "&message=Test+Message+send+from+Webbrowser"));
}

}  // namespace
