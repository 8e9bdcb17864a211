// The models behind the settings window's recipient lists and the log viewer.

#include "settings/TRecipientList.h"
#include "ui/settings/TLogLinesModel.h"
#include "ui/settings/TRecipientListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

QStringList Column(const QAbstractItemModel& model, int column) {
    // Reads the texts as a view would, through data() with the display role, so expected lists can
    // be written down row by row.
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

TEST(RecipientListModel, KeepsRowsInDisplayOrderAndOnlyTheUsersCheckIsAToggle) {
    // The model works on this list and not on a copy: a check set through the model shows up in
    // list[0], and clearing the list empties the model after Reload. The list is declared first so
    // that it outlives the model.
    TRecipientList list;
    TRecipientListModel model(list, {QStringLiteral("Name"), QStringLiteral("API-Key")});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy toggled(&model, &TRecipientListModel::UserToggled);

    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("API-Key"));
    // AddEntry returns the row the entry went to. Each of the three sorts before those already
    // there, hence 0 every time. Case does not count: by character code "Bert" would come before
    // "anna".
    EXPECT_EQ(model.AddEntry(TRecipientData(QStringLiteral("zora"), QStringLiteral("z"), true)), 0);
    EXPECT_EQ(model.AddEntry(TRecipientData(QStringLiteral("Bert"), QStringLiteral("b"), false)),
              0);
    EXPECT_EQ(model.AddEntry(TRecipientData(QStringLiteral("anna"), QStringLiteral("a"), true)), 0);
    EXPECT_EQ(Column(model, 0), (QStringList{"anna", "Bert", "zora"}));
    EXPECT_EQ(Column(model, 1), (QStringList{"a", "b", "z"}));
    EXPECT_EQ(model.index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Only column 0 carries a check box.
    EXPECT_FALSE(model.index(1, 1).data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

    // A rename moves the entry; a change of case or contact keeps its row.
    EXPECT_EQ(
        model.ReplaceEntry(0, TRecipientData(QStringLiteral("Xaver"), QStringLiteral("x"), true)),
        1);
    EXPECT_EQ(Column(model, 0), (QStringList{"Bert", "Xaver", "zora"}));
    EXPECT_EQ(
        model.ReplaceEntry(2, TRecipientData(QStringLiteral("ZORA"), QStringLiteral("neu"), false)),
        2);
    EXPECT_EQ(Column(model, 1), (QStringList{"b", "x", "neu"}));
    EXPECT_TRUE(toggled.isEmpty()) << "adding and editing set check states without toggling";

    // The user's click on a check box.
    ASSERT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // UserToggled passes the row, and an active entry is stored as -1, not 1.
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled[0][0].toInt(), 0);
    EXPECT_EQ(list[0].RecipientAktiv, -1);
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(toggled.size(), 1) << "checking a checked entry is no toggle";
    // The contact column has no check state and texts are not edited in place, so both calls are
    // refused; texts change through ReplaceEntry.
    EXPECT_FALSE(model.setData(model.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("x"), Qt::EditRole));

    model.RemoveEntry(1);
    model.RemoveEntry(7);  // nothing there
    EXPECT_EQ(Column(model, 0), (QStringList{"Bert", "ZORA"}));
    // The list changes without the model's knowledge here, so the rows are right again only after
    // Reload.
    list.Clear();
    model.Reload();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(LogLinesModel, SplitsLikeAMemoAndDecodesOnlyWhatIsAsked) {
    TLogLinesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A break ends a line instead of starting a new one, so "b\r\na\r\n" and "b\r\na" both give
    // two lines. An empty line between two breaks is kept, and a byte-order mark is not part of
    // the first line.
    const struct {
        const char* name;
        QByteArray content;
        QStringList lines;
    } cases[] = {
        {"empty", QByteArray(), {}},
        {"CR LF lines", "b\r\na\r\n", {"b", "a"}},
        {"no final break", "b\r\na", {"b", "a"}},
        {"LF only and an empty line", "b\n\na\n", {"b", "", "a"}},
        {"byte-order mark", "\xEF\xBB\xBFx\r\n", {"x"}},
        {"umlauts", "Ger\xC3\xA4t\r\n", {QStringLiteral("Gerät")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.SetContent(c.content);
        EXPECT_EQ(model.LineCount(), c.lines.size());
        EXPECT_EQ(Column(model, 0), c.lines);
        EXPECT_EQ(model.Text(), c.lines.join(u'\n'));
    }
    // Outside the content the result is a null string, which differs from the empty string of an
    // empty line.
    EXPECT_TRUE(model.Line(-1).isNull());
    EXPECT_TRUE(model.Line(model.LineCount()).isNull());

    // The lines have 4, 17 and 11 characters, so the longest two are rows 1 and 2. Asking for more
    // lines than there are gives all of them.
    model.SetContent("kurz\r\nam allerlaengsten\r\nmittel lang\r\n");
    EXPECT_EQ(model.LongestLines(2), (std::vector<int>{1, 2}));
    EXPECT_EQ(model.LongestLines(10).size(), 3u);

    model.SetMessage(QStringLiteral("Kein Daten vorhanden!"));
    EXPECT_EQ(model.Text(), QStringLiteral("Kein Daten vorhanden!"));
}

}  // namespace
