#include "core/TDatenBank.h"
#include "core/TMessageQueue.h"
#include "core/TextLines.h"
#include "core/Voltage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace {

// The voltage limits are derived from the hardware version, so the profile is applied after the
// version is set. A test that changes the version later has to apply it again.
std::unique_ptr<TDeviceData> Device(const QString& id, int hardwareVersion = -1) {
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = id;
    device->HardwareVersion = hardwareVersion;
    device->ApplyVoltageProfile();
    return device;
}

TGetData Report(const QString& message, double vdd = 3.2) {
    TGetData report;
    report.Message.Assign(message);
    report.VDD = vdd;
    return report;
}

TEST(DeviceData, StartsWithTheDocumentedDefaults) {
    TDeviceData device;
    EXPECT_EQ(device.PingState, QStringLiteral(" -unknown-"));
    EXPECT_EQ(device.HardwareVersion, -1);
    EXPECT_EQ(device.FirmwareVersion, -1);
    EXPECT_EQ(device.GetDataCount(), 0);
    EXPECT_FALSE(device.EMailAktiv);
    EXPECT_TRUE(device.EmailAdress.isEmpty());
    // Compared while both devices exist. Serials must differ even between two devices whose fields
    // are all at their defaults.
    EXPECT_NE(TDeviceData().Serial(), device.Serial());
}

TEST(DeviceData, InsertsNewestFirstAndRemovesByPosition) {
    TDeviceData device;
    device.InsertReport(Report(QStringLiteral("first")));
    ASSERT_EQ(device.GetDataCount(), 1);
    device.InsertReport(Report(QStringLiteral("second")));
    device.InsertReport(Report(QStringLiteral("third")));
    ASSERT_EQ(device.GetDataCount(), 3);
    EXPECT_EQ(device.GetData[0].Message.Text(), QStringLiteral("third"));
    EXPECT_EQ(device.GetData[2].Message.Text(), QStringLiteral("first"));

    // Taking out the middle one closes the gap: third, second, first becomes third, first, so
    // "first" moves from position 2 to 1.
    device.RemoveReport(1);
    ASSERT_EQ(device.GetDataCount(), 2);
    EXPECT_EQ(device.GetData[0].Message.Text(), QStringLiteral("third"));
    EXPECT_EQ(device.GetData[1].Message.Text(), QStringLiteral("first"));

    device.RemoveReport(5);  // out of range: nothing
    device.RemoveReport(-1);
    EXPECT_EQ(device.GetDataCount(), 2);

    device.RemoveReport(0);
    device.RemoveReport(0);
    EXPECT_EQ(device.GetDataCount(), 0);
    EXPECT_TRUE(device.GetData.empty());

    device.InsertReport(Report(QStringLiteral("a")));
    device.InsertReport(Report(QStringLiteral("b")));
    device.RemoveAllReports();
    EXPECT_EQ(device.GetDataCount(), 0);
}

TEST(DeviceData, AReportKeepsItsIdentityWhileOthersArriveAndLeave) {
    TDeviceData device;
    // Reports placed directly, as a file read places them, get identities on first use.
    device.GetData = {Report(QStringLiteral("b")), Report(QStringLiteral("a"))};
    // The older report is asked for first on purpose: identities must follow age, not the order in
    // which somebody asks for them.
    const quint64 a = device.ReportId(1);
    const quint64 b = device.ReportId(0);
    EXPECT_NE(a, 0u);
    EXPECT_GT(b, a) << "the newer report has the larger identity";
    // 0 stands for "no such report", as the two positions out of range show, so a real report must
    // not get it.
    EXPECT_EQ(device.ReportId(2), 0u);
    EXPECT_EQ(device.ReportId(-1), 0u);

    device.InsertReport(Report(QStringLiteral("c")));
    const quint64 c = device.ReportId(0);
    EXPECT_GT(c, b);
    device.InsertReport(Report(QStringLiteral("d")));
    const quint64 d = device.ReportId(0);
    // 0 lies below the identities handed out, so it counts all four reports; b counts c and d.
    EXPECT_EQ(device.ReportsNewerThan(0), 4);
    EXPECT_EQ(device.ReportsNewerThan(b), 2);
    EXPECT_EQ(device.ReportsNewerThan(d), 0);

    // Gives one character per identity, "-" once the report has left, so four lookups make a
    // string such as "a-cd".
    auto messageOf = [&](quint64 id) {
        const int position = device.FindReport(id);
        return position < 0 ? QStringLiteral("-")
                            : device.GetData[static_cast<size_t>(position)].Message.Text();
    };
    struct Step {
        std::function<void()> change;
        const char* expected;  // messages of a, b, c, d found by identity
    };
    // The rows build on each other, and positions refer to the list as the rows before left it. It
    // starts as d, c, b, a, so position 2 is b; once b and e have gone it is d, c, a, and position
    // 2 is a.
    const Step steps[] = {
        {[] {}, "abcd"},
        {[&] { device.RemoveReport(2); }, "a-cd"},  // b: between newer and older ones
        {[&] { device.InsertReport(Report(QStringLiteral("e"))); }, "a-cd"},
        {[&] { device.RemoveReport(0); }, "a-cd"},  // e
        {[&] { device.RemoveReport(2); }, "--cd"},  // a, the oldest
        {[&] { device.RemoveAllReports(); }, "----"},
    };
    for (const Step& step : steps) {
        step.change();
        QString found;
        for (quint64 id : {a, b, c, d})
            found += messageOf(id);
        EXPECT_EQ(found, QString::fromLatin1(step.expected));
    }

    // A fresh report never takes the identity of one that left.
    device.InsertReport(Report(QStringLiteral("f")));
    // The list was empty before this arrival, so the numbering has to go on from what was handed
    // out earlier, not from what is still there.
    EXPECT_GT(device.ReportId(0), d);
    EXPECT_EQ(device.FindReport(d), -1);
}

// Identities through a long mix of arrivals and removals anywhere (oldest, newest, middle,
// next to earlier removals), against a plain list of them.
TEST(DeviceData, IdentitiesStayRightThroughArrivalsAndRemovalsAnywhere) {
    TDeviceData device;
    device.GetData = {Report(QStringLiteral("x")), Report(QStringLiteral("y")),
                      Report(QStringLiteral("z"))};
    std::vector<quint64> expected;  // newest first
    for (int position = 0; position < 3; ++position)
        expected.push_back(device.ReportId(position));
    std::vector<quint64> removed;
    // The fixed seed makes a failing step come back in the next run.
    std::mt19937 random(7);
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        // Two steps in three add a report, so the list grows while removals keep punching holes
        // into the identities. An empty list always adds, which keeps the modulo below from
        // dividing by zero.
        if (expected.empty() || random() % 3 != 0) {
            device.InsertReport(Report(QStringLiteral("n")));
            // The device hands out the identity, so the model reads it back from position 0
            // instead of predicting it.
            expected.insert(expected.begin(), device.ReportId(0));
            ASSERT_GT(expected[0], expected.size() > 1 ? expected[1] : 0u);
        } else {
            const int position = int(random() % expected.size());
            removed.push_back(expected[size_t(position)]);
            device.RemoveReport(position);
            expected.erase(expected.begin() + position);
        }
        ASSERT_EQ(device.GetDataCount(), int(expected.size()));
        // The full check walks all present and all removed identities, so it runs only on steps
        // 49, 99 and so on up to 599.
        if (step % 50 != 49)
            continue;
        for (size_t position = 0; position < expected.size(); ++position) {
            ASSERT_EQ(device.ReportId(int(position)), expected[position]);
            ASSERT_EQ(device.FindReport(expected[position]), int(position));
            ASSERT_EQ(device.ReportsNewerThan(expected[position]), int(position));
        }
        for (quint64 id : removed) {
            ASSERT_EQ(device.FindReport(id), -1);
            // Newer than a report that left: the ones in front of where it stood.
            const auto newer = std::count_if(expected.begin(), expected.end(),
                                             [id](quint64 other) { return other > id; });
            ASSERT_EQ(device.ReportsNewerThan(id), int(newer));
        }
    }
}

TEST(ShortString, CutsByBytesWithoutSplittingACharacter) {
    struct Case {
        QString text;
        QByteArray expected;
    };
    // One character more than the 100-byte field below can hold.
    const QString hundredAndOne = QString(101, u'x');
    const Case cases[] = {
        {QStringLiteral("short"), "short"},
        {QString(30, u'a') + QStringLiteral("bc"), QByteArray(30, 'a')},
        // 29 ASCII bytes and "ü" (2 bytes) would need 31: the umlaut is left out.
        {QString(29, u'a') + QStringLiteral("ü"), QByteArray(29, 'a')},
        // 28 + 2 bytes fit exactly.
        {QString(28, u'a') + QStringLiteral("ü"), QByteArray(28, 'a') + "\xC3\xBC"},
        // 28 + the 4-byte "😀" does not fit.
        {QString(28, u'a') + QStringLiteral("😀"), QByteArray(28, 'a')},
    };
    for (const Case& c : cases) {
        TShortString<30> field;
        field.Assign(c.text);
        EXPECT_EQ(field.Bytes(), c.expected) << c.text.toStdString();
        // Length counts bytes, not characters: 28 letters and one "ü" are 29 characters but give
        // 30.
        EXPECT_EQ(field.Length, c.expected.size());
    }
    TShortString<100> message;
    message.Assign(hundredAndOne);
    EXPECT_EQ(message.Length, 100);
}

TEST(ShortString, NormalizeClampsTheLengthAndClearsTheTail) {
    TShortString<30> field;
    // Fills the storage with visible rubbish, so that bytes behind the length can be seen to be
    // cleared.
    std::memset(field.Chars, 'z', sizeof(field.Chars));
    field.Length = 3;
    field.Normalize();
    EXPECT_EQ(field.Bytes(), QByteArray("zzz"));
    EXPECT_EQ(field.Chars[3], 0);
    EXPECT_EQ(field.Chars[29], 0);
    // A length beyond the 30 bytes of storage, as damaged data could carry, has to come down to 30
    // before anyone reads that far.
    field.Length = 200;
    field.Normalize();
    EXPECT_EQ(field.Length, 30);
}

TEST(DatenBank, FindsByExactIdAndPrefersTheLastOfDuplicates) {
    TDatenBank bank;
    EXPECT_EQ(bank.FindDevice(QStringLiteral("A")), -1);
    bank.Append(Device(QStringLiteral("A")));
    bank.Append(Device(QStringLiteral("b")));
    bank.Append(Device(QStringLiteral("A")));
    // "A" stands at positions 0 and 2, and the later one wins. The search distinguishes upper and
    // lower case, so "a" and "B" find nothing.
    EXPECT_EQ(bank.FindDevice(QStringLiteral("A")), 2);
    EXPECT_EQ(bank.FindDevice(QStringLiteral("a")), -1);
    EXPECT_EQ(bank.FindDevice(QStringLiteral("B")), -1);
    EXPECT_EQ(bank.FindDevice(QStringLiteral("b")), 1);

    // The serial is a plain number and can still be asked for after the device has left. Position
    // 1 cannot serve for that: after the removal it belongs to the second "A".
    const quint64 serial = bank[1].Serial();
    EXPECT_EQ(bank.FindBySerial(serial), &bank[1]);
    bank.Remove(1);
    EXPECT_EQ(bank.Count(), 2);
    EXPECT_EQ(bank.FindBySerial(serial), nullptr);
    EXPECT_EQ(bank.FindDevice(QStringLiteral("b")), -1);
    bank.Clear();
    EXPECT_TRUE(bank.IsEmpty());
}

TEST(MessageQueue, ForgetsDevicesThatLeftTheRegister) {
    TDatenBank bank;
    // The last check compares this address after another device was removed and one appended, so
    // the register must not move a device that stays.
    TDeviceData& kept = bank.Append(Device(QStringLiteral("kept")));
    TDeviceData& gone = bank.Append(Device(QStringLiteral("gone")));
    TMessageQueue queue;
    queue.Append(QStringLiteral("one"), kept);
    queue.Append(QStringLiteral("two"), gone);
    bank.Remove(1);
    bank.Append(Device(QStringLiteral("gone")));  // same id, a different module
    ASSERT_EQ(queue.Count(), 2);
    // The text of a message stays although its device has left. The lookup must give null and not
    // the new module, so it cannot go by the id alone.
    EXPECT_EQ(queue.Newest().Text, QStringLiteral("two"));
    EXPECT_EQ(TMessageQueue::DeviceOf(queue.Newest(), bank), nullptr);
    EXPECT_EQ(TMessageQueue::DeviceOf(queue.Entries()[0], bank), &kept);
}

TEST(Voltage, StateFollowsTheProfileOfTheHardwareVersion) {
    struct Case {
        int hardwareVersion;
        double vdd;
        int state;
    };
    // For version 1 the limits themselves already count as outside: 3.0 and 3.35 give 3. Between
    // them 3.1 and 3.05 give the warning 2, and 3.2 gives 1. For version 3 the warning value 11.95
    // is itself a 2, while 12.0 is a 1. Versions without a profile, here -1 and 7, give 4 whatever
    // the voltage.
    const Case cases[] = {
        {1, 3.2, 1},  {1, 3.1, 2},  {1, 3.05, 2}, {1, 3.0, 3},   {1, 3.35, 3},
        {1, -1, 3},   {2, 3.34, 1}, {3, 12.0, 1}, {3, 11.95, 2}, {3, 11.0, 3},
        {3, 25.0, 3}, {-1, 3.2, 4}, {7, 3.2, 4},
    };
    for (const Case& c : cases) {
        auto device = Device(QStringLiteral("x"), c.hardwareVersion);
        EXPECT_EQ(VoltageState(Report(QString(), c.vdd), *device), c.state)
            << "hw " << c.hardwareVersion << " vdd " << c.vdd;
    }
}

TEST(Voltage, ProfileIsOverwrittenByEveryVersion) {
    auto device = Device(QStringLiteral("x"), 3);
    EXPECT_DOUBLE_EQ(device->VDDRangeHigh, 30.0);
    EXPECT_DOUBLE_EQ(device->VDDWarn, 11.95);
    // The same device goes from version 3 to 2 and then to -1, so a limit that a profile forgot to
    // set would still show the value of the one before.
    device->HardwareVersion = 2;
    device->ApplyVoltageProfile();
    EXPECT_DOUBLE_EQ(device->VDDMin, 3.0);
    EXPECT_DOUBLE_EQ(device->VDDMax, 3.35);
    EXPECT_DOUBLE_EQ(device->VDDRangeHigh, 3.3);
    device->HardwareVersion = -1;
    device->ApplyVoltageProfile();
    EXPECT_EQ(device->VDDMax, 0);
    EXPECT_EQ(device->VDDRangeHigh, 0);
}

TEST(Voltage, FormatsVoltsAndPercentWithADecimalComma) {
    struct Case {
        int hardwareVersion;
        double vdd;
        int view;
        const char* text;
    };
    // Percent is the place between the lower and upper limit, for version 1 (3.2 - 3.0) / 0.35 =
    // 57,14 %. It is not clamped: -1 V gives -4 / 0.35 = -1142,86 %. View 0 shows volts and needs
    // no profile, view 1 shows percent and does, and view 2 is not known.
    const Case cases[] = {
        {1, 3.2267, 0, "3,23 V"}, {1, -1, 0, "-1,00 V"},       {1, -1, 1, "-1142,86 %"},
        {1, 3.2, 1, "57,14 %"},   {-1, 3.2, 1, "-unknown-"},   {-1, 3.2, 0, "3,20 V"},
        {1, 3.2, 2, "-unknown-"}, {3, 1234.5, 0, "1234,50 V"},  // no thousands separator
    };
    for (const Case& c : cases) {
        auto device = Device(QStringLiteral("x"), c.hardwareVersion);
        EXPECT_EQ(FormatSupplyValue(Report(QString(), c.vdd), *device, c.view),
                  QString::fromUtf8(c.text));
    }
    auto device = Device(QStringLiteral("x"), 1);
    // A tolerance is needed because 3.35 and the difference of the limits have no exact binary
    // form.
    EXPECT_NEAR(SupplyPercent(*device, 3.35), 100.0, 1e-9);
    EXPECT_NEAR(SupplyPercent(*device, 3.0), 0.0, 1e-9);
}

TEST(TextLines, SplitsLikeAListTextAndJoinsWithCrLf) {
    // Each line gets its own ending, the last one too. That keeps a list with one empty line,
    // "\r\n", apart from an empty list, which gives no text at all.
    EXPECT_EQ(JoinTextLines({QStringLiteral("one"), QStringLiteral("two")}),
              QStringLiteral("one\r\ntwo\r\n"));
    EXPECT_EQ(JoinTextLines({}), QString());
    EXPECT_EQ(JoinTextLines({QString()}), QStringLiteral("\r\n"));
    struct Case {
        const char* text;
        QStringList lines;
    };
    // CR LF, LF and CR each end a line, and CR LF counts once: "a\n\r\nb" holds a single empty
    // line. An ending at the close of the text opens no further line, so "one\rtwo\n\n" gives
    // three lines, not four.
    const Case cases[] = {
        {"one\r\ntwo\r\n", {QStringLiteral("one"), QStringLiteral("two")}},
        {"one\ntwo", {QStringLiteral("one"), QStringLiteral("two")}},
        {"one\rtwo\n\n", {QStringLiteral("one"), QStringLiteral("two"), QString()}},
        {"\r\n", {QString()}},
        {"", {}},
        {"a\n\r\nb", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitTextLines(QString::fromUtf8(c.text)), c.lines) << c.text;
}

}  // namespace
