/*
 * Checks how stored reports become list rows: which reports a filter entry lets through, which
 * caption and picture a report gets, and how the list model ties its rows to the modules' records.
 * The filter and picture tests hand single made-up reports to free functions; the model tests
 * append modules to a model owned by the fixture and read the cells back through the item-model
 * interface. The model refers to the modules' own records instead of copying them, so a test can
 * change a module after appending it and watch what its rows do. The last test walks the picture
 * tables and renders each named icon, which needs a running GUI application.
 */
#include "core/Voltage.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/ReportPresentation.h"
#include "ui/common/TPictures.h"
#include "ui/common/TReportListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QImage>

#include <utility>
#include <vector>

namespace {

// Which of the eight states a report is in decides every filter.
struct FilterCase {
    const char* name;
    // Filled by position: message text, status, open, hidden, then supply voltage and wifi
    // strength. Where the last two are left out, the rows show 3,20 V and 80 %.
    TReportFields report;
    // Expected result for filter entries 0 to 7.
    std::array<bool, 8> shown;
};

// Entries 4 and 5 take a status whether open or done, but entry 6 takes messages only while open:
// "done message" passes 0, 1 and 3 and fails 6. Hiding overrides status and state, leaving entries
// 1 and 7. An unknown status still passes the entries that don't look at the status.
TEST(ReportFilter, EachEntryListsExactlyItsReports) {
    const FilterCase cases[] = {
        {"open info", {"", 0, true, false}, {1, 1, 1, 0, 0, 1, 0, 0}},
        {"done info", {"", 0, false, false}, {1, 1, 0, 1, 0, 1, 0, 0}},
        {"open system", {"", 1, true, false}, {1, 1, 1, 0, 1, 0, 0, 0}},
        {"done system", {"", 1, false, false}, {1, 1, 0, 1, 1, 0, 0, 0}},
        {"open message", {"", 2, true, false}, {1, 1, 1, 0, 0, 0, 1, 0}},
        {"done message", {"", 2, false, false}, {1, 1, 0, 1, 0, 0, 0, 0}},
        {"hidden open message", {"", 2, true, true}, {0, 1, 0, 0, 0, 0, 0, 1}},
        {"hidden done info", {"", 0, false, true}, {0, 1, 0, 0, 0, 0, 0, 1}},
        {"open unknown status", {"", 7, true, false}, {1, 1, 1, 0, 0, 0, 0, 0}},
        {"status -1 done", {"", -1, false, false}, {1, 1, 0, 1, 0, 0, 0, 0}},
    };
    for (const FilterCase& c : cases) {
        const TGetData report = MakeReport(c.report);
        for (int filter = 0; filter < 8; ++filter)
            EXPECT_EQ(ReportPassesFilter(filter, report), c.shown[static_cast<size_t>(filter)])
                << c.name << ", filter " << filter;
        EXPECT_FALSE(ReportPassesFilter(-1, report)) << c.name << ": no entry selected";
    }
    // The trailing blank is part of the caption. The size check keeps the captions in step with
    // the filter numbers 0 to 7 used above.
    EXPECT_EQ(ReportFilterCaptions().value(5), QStringLiteral("Nur Info Meldungen "));
    EXPECT_EQ(ReportFilterCaptions().size(), 8);
}

// Hiding wins over status and state for the picture, while the caption depends on the status
// alone. An open message shows "device-open" but a done one "message-done", and a status outside 0
// to 2 gets the same picture open or done.
TEST(ReportPresentation, StatusCaptionAndPictureFollowStatusStateAndHiding) {
    struct Case {
        TReportFields report;
        const char* caption;
        const char* picture;
    };
    const Case cases[] = {
        {{"", 0, true, false}, " Info", "info-open"},
        {{"", 0, false, false}, " Info", "info-done"},
        {{"", 1, true, false}, " System", "system-open"},
        {{"", 1, false, false}, " System", "system-done"},
        {{"", 2, true, false}, " Nachricht", "device-open"},
        {{"", 2, false, false}, " Nachricht", "message-done"},
        {{"", 5, true, false}, " unbekannt", "larkwire"},
        {{"", 5, false, false}, " unbekannt", "larkwire"},
        {{"", -1, true, false}, " unbekannt", "larkwire"},
        {{"", 2, true, true}, " Nachricht", "hidden"},
        {{"", 0, false, true}, " Info", "hidden"},
    };
    for (const Case& c : cases) {
        const TGetData report = MakeReport(c.report);
        EXPECT_EQ(ReportStatusCaption(report.Status), QString::fromUtf8(c.caption));
        // Goes from report to index to name, so the index function and the name table are checked
        // together; renumbering just one of them fails here.
        EXPECT_EQ(TPictures::ListPictureName(ReportPictureIndex(report)),
                  QString::fromUtf8(c.picture))
            << "status " << c.report.Status << " open " << c.report.Open << " hidden "
            << c.report.Hidden;
    }
}

class ReportListModelTest : public ::testing::Test {
protected:
    TReportListModel model;
    // Listens to the model's signals and checks its consistency after each change. In Fatal mode a
    // violation, such as a wrong row count after an insert, ends the whole test program. Declared
    // after the model so that it is destroyed first.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    // Reads the display texts from top to bottom. A cell without data becomes an empty string, so
    // a missing value still shows up as a difference in the list.
    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.index(row, column).data().toString();
        return texts;
    }
};

TEST_F(ReportListModelTest, ShowsTheFilteredReportsOfEachModuleNewestFirst) {
    auto first =
        MakeDevice(QStringLiteral("A"),
                   {{"a3", 0, true, false}, {"a2", 2, false, true}, {"a1", 1, false, false}});
    first->Description = QStringLiteral("Keller");
    first->Location = QStringLiteral("Haus 2");
    auto second = MakeDevice(QStringLiteral("B"), {{"b2", 2, true, false}, {"b1", 0, true, false}});

    model.BeginUpdate();
    model.Append(*first, 0);
    model.Append(*second, 0);
    model.EndUpdate();

    // Modules keep the order of their Append calls and reports their stored order within a module:
    // a3 and a1 from A, then b2 and b1 from B. a2 is hidden, so filter 0 drops it.
    EXPECT_EQ(Column(TReportListModel::MessageColumn), (QStringList{"a3", "a1", "b2", "b1"}));
    EXPECT_EQ(Column(TReportListModel::StatusColumn),
              (QStringList{" Info", " System", " Nachricht", " Info"}));
    EXPECT_EQ(model.index(0, TReportListModel::TimeColumn).data().toString(),
              QStringLiteral("14.12.2024 09:05:03"));
    EXPECT_EQ(model.index(0, TReportListModel::DescriptionColumn).data().toString(),
              QStringLiteral("Keller"));
    EXPECT_EQ(model.index(0, TReportListModel::LocationColumn).data().toString(),
              QStringLiteral("Haus 2"));
    EXPECT_EQ(model.index(0, TReportListModel::SupplyColumn).data().toString(),
              QStringLiteral("3,20 V"));
    EXPECT_EQ(model.index(0, TReportListModel::WifiColumn).data().toString(),
              QStringLiteral("80 %"));
    EXPECT_EQ(model.headerData(TReportListModel::LocationColumn, Qt::Horizontal, Qt::DisplayRole),
              QStringLiteral("Örtlichkeit"));

    // Rows already listed change their text without another Append. The default 3.2 V gives 0.2 /
    // 0.35 * 100 = 57.142..., shown with two decimals and a comma.
    model.SetPowerSupplyView(1);
    // (3.2 - 3.0) * 100 / (3.35 - 3.0)
    EXPECT_EQ(model.index(0, TReportListModel::SupplyColumn).data().toString(),
              QStringLiteral("57,14 %"));

    // Row pictures and voltage states.
    EXPECT_EQ(model.index(2, 0).data(TReportListModel::PictureNameRole).toString(),
              QStringLiteral("device-open"));
    EXPECT_EQ(model.index(0, 0).data(TReportListModel::StatePictureNameRole).toString(),
              QStringLiteral("battery-ok"));

    // Filter 7 of the first module lists the hidden report only.
    model.Clear();
    model.Append(*first, 7);
    EXPECT_EQ(Column(TReportListModel::MessageColumn), QStringList{"a2"});
    // Row and report numbers part once a filter leaves something out: row 0 stands for report 1.
    // FindRow translates back, and gives -1 for the second module, which Clear took off the list.
    EXPECT_EQ(model.RecordAt(0), &first->GetData[1]);
    EXPECT_EQ(model.FindRow(first.get(), 1), 0);
    EXPECT_EQ(model.FindRow(second.get(), 0), -1);
}

// The limits themselves count as crossed: 3.1 V is already low, while 3.0 V and 3.35 V are bad.
// The same 3.2 V is fine for the first module and "unknown" for the one without a range.
TEST_F(ReportListModelTest, VoltageStatePicturesFollowTheModulesRange) {
    // Hardware version 1: min 3.0, warn 3.1, max 3.35; version -1 has no range.
    auto device = MakeDevice(QStringLiteral("V"), {{"", 0, true, false, 3.2},
                                                   {"", 0, true, false, 3.1},
                                                   {"", 0, true, false, 3.35},
                                                   {"", 0, true, false, 3.0},
                                                   {"", 0, true, false, -1}});
    auto unknown = MakeDevice(QStringLiteral("U"), {{"", 0, true, false, 3.2}}, -1);
    // Filter 1 accepts each of these reports, so row numbers equal report numbers and the states
    // can be compared in order.
    model.Append(*device, 1);
    model.Append(*unknown, 1);
    QStringList states;
    for (int row = 0; row < model.rowCount(); ++row)
        states << model.index(row, 0).data(TReportListModel::StatePictureNameRole).toString();
    EXPECT_EQ(states, (QStringList{"battery-ok", "battery-low", "battery-bad", "battery-bad",
                                   "battery-bad", "battery-unknown"}));
    EXPECT_EQ(model.index(4, TReportListModel::SupplyColumn).data().toString(),
              QStringLiteral("-1,00 V"));
}

// Between BeginUpdate and EndUpdate, Clear and both Append calls are announced together by a
// single reset. Appending the same module twice gives each of its reports two rows, hence four
// rows for two reports.
TEST_F(ReportListModelTest, UpdateLockGivesOneResetAndRowsNeverReachBeyondTheRecords) {
    auto device = MakeDevice(QStringLiteral("A"), {{"a2"}, {"a1"}});
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    model.BeginUpdate();
    model.Clear();
    model.Append(*device, 0);
    model.Append(*device, 1);
    model.EndUpdate();
    EXPECT_EQ(resets, 1);
    ASSERT_EQ(model.rowCount(), 4);

    // A record removed behind the list's back: its row shows nothing instead of reading
    // past the module's reports.
    device->RemoveReport(1);
    // After the removal the module holds one report, but row 1 still refers to its second one.
    // RecordAt compares with the module's present size and gives null; the row count stays as it
    // is until the list is rebuilt or cleared.
    EXPECT_EQ(model.RecordAt(1), nullptr);
    EXPECT_FALSE(model.index(1, TReportListModel::MessageColumn).data().isValid());
    EXPECT_EQ(model.RecordAt(-1), nullptr);
    EXPECT_EQ(model.RecordAt(4), nullptr);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ReportListModelTest, ArrivedReportsAreInsertedAtTheTopOfTheirModule) {
    auto first = MakeDevice(QStringLiteral("A"), {{"a2"}, {"a1"}});
    auto second = MakeDevice(QStringLiteral("B"), {{"b1"}});
    model.BeginUpdate();
    model.Append(*first, 0);
    model.Append(*second, 0);
    model.EndUpdate();

    // Collects the announced row ranges. Views shift their selection and scroll position by these
    // signals, so the ranges matter as much as the final content.
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(
        &model, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int from, int to) { inserted.emplace_back(from, to); });
    first->InsertReport(MakeReport({"a3"}));
    first->InsertReport(MakeReport({"a4 hidden", 0, true, true}));
    second->InsertReport(MakeReport({"b2"}));
    second->InsertReport(MakeReport({"b3"}));
    // InsertReport puts new reports in front, so a1 has moved from report 1 to report 3 while the
    // list still has its old rows. Row 1 must follow it there, even before InsertArrivedReports
    // runs.
    EXPECT_EQ(model.RecordAt(1)->Message.Text(), QStringLiteral("a1"))
        << "a row keeps its record while reports arrive in front of it";

    EXPECT_EQ(model.InsertArrivedReports(0), 3);
    EXPECT_EQ(Column(TReportListModel::MessageColumn),
              (QStringList{"a3", "a2", "a1", "b3", "b2", "b1"}));
    // One range per module, in the numbering valid at that moment: a3 enters at row 0, which
    // pushes module B down to row 3, where b3 and b2 arrive together as rows 3 to 4. The hidden a4
    // counts neither here nor in the returned 3.
    EXPECT_EQ((inserted), (std::vector<std::pair<int, int>>{{0, 0}, {3, 4}}));
    EXPECT_EQ(model.RecordAt(2), &first->GetData[3]);
    EXPECT_EQ(model.RecordAt(2)->Message.Text(), QStringLiteral("a1"));
    EXPECT_EQ(model.FindRow(second.get(), 0), 3);
    EXPECT_EQ(model.DeviceAt(5), second.get());

    // Nothing new: nothing inserted; the hidden report stays left out.
    EXPECT_EQ(model.InsertArrivedReports(0), 0);
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.ModuleCount(), 2);
    EXPECT_EQ(model.ModuleAt(1), second.get());
    EXPECT_EQ(model.ModuleAt(2), nullptr);
}

TEST_F(ReportListModelTest, SortsByEveryNumberColumnAndKeepsPersistentRowsOnTheirReports) {
    auto device = MakeDevice(QStringLiteral("A"), {{"hoch", 0, true, false, 3.3, 20},
                                                   {"leer", 2, true, false, 2.9, 90},
                                                   {"mitte", 1, true, false, 3.1, 50}});
    model.Append(*device, 0);
    // A persistent index follows its report only if sort() updates it along with the rows. Without
    // that it would stay on row 1 and show another report after the first sort.
    const QPersistentModelIndex kept = model.index(1, TReportListModel::MessageColumn);
    ASSERT_EQ(kept.data().toString(), QStringLiteral("leer"));
    const struct {
        int column;
        Qt::SortOrder order;
        QStringList messages;
    } cases[] = {
        {TReportListModel::SupplyColumn, Qt::AscendingOrder, {"leer", "mitte", "hoch"}},
        {TReportListModel::SupplyColumn, Qt::DescendingOrder, {"hoch", "mitte", "leer"}},
        {TReportListModel::WifiColumn, Qt::AscendingOrder, {"hoch", "mitte", "leer"}},
        {TReportListModel::StatusColumn, Qt::DescendingOrder, {"leer", "mitte", "hoch"}},
        // Equal times: the stored order, newest first.
        {TReportListModel::TimeColumn, Qt::DescendingOrder, {"hoch", "leer", "mitte"}},
    };
    // The cases run on one model, each starting from the order the last one left. The time case
    // therefore shows that equal keys return to the stored order: it starts from leer, mitte, hoch
    // and must end at hoch, leer, mitte.
    for (const auto& c : cases) {
        model.sort(c.column, c.order);
        EXPECT_EQ(Column(TReportListModel::MessageColumn), c.messages) << c.column;
        EXPECT_EQ(kept.data().toString(), QStringLiteral("leer")) << c.column;
    }
}

}  // namespace

namespace {

// Empty names are gaps in the tables and are skipped here, so a gap is no failure but a name
// without a picture is.
TEST(Pictures, EveryPictureInTheTablesLoadsAndRendersAt16Pixels) {
    QStringList names;
    for (int index = 0; index < 43; ++index)
        if (!TPictures::TreePictureName(index).isEmpty())
            names << TPictures::TreePictureName(index);
    for (int index = 0; index < 15; ++index)
        if (!TPictures::ListPictureName(index).isEmpty())
            names << TPictures::ListPictureName(index);
    names << TPictures::AnimationPictureName(0) << TPictures::AnimationPictureName(1)
          << TPictures::ApplicationPictureName();
    for (const QString& name : names) {
        const QIcon icon = TPictures::Picture(name);
        ASSERT_FALSE(icon.isNull()) << name.toStdString();
        // An icon can be non-null and still draw nothing, so the test looks at pixels: one that
        // isn't fully transparent is enough. The size is checked first because an icon may return
        // a smaller pixmap than asked for.
        const QImage image = icon.pixmap(16, 16).toImage();
        ASSERT_EQ(image.size(), QSize(16, 16)) << name.toStdString();
        bool painted = false;
        for (int y = 0; y < 16 && !painted; ++y)
            for (int x = 0; x < 16 && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << name.toStdString() << " renders empty";
        // Equal cache keys mean that the second call returned the same icon instead of loading the
        // picture again.
        EXPECT_EQ(TPictures::Picture(name).cacheKey(), icon.cacheKey()) << "one icon per name";
    }
    EXPECT_TRUE(TPictures::Picture(QStringLiteral("no-such-picture")).isNull());
    EXPECT_TRUE(TPictures::TreePicture(0).isNull());
}

}  // namespace
