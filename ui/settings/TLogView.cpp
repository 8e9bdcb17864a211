/*
 * Displays the lines of a TLogLinesModel as a one-column table without headers or grid. SetLines
 * attaches the model, FitWidthToLines measures a sample of its longest lines, and resizeEvent
 * reuses that width when the view changes size. Copying goes through SelectedText, which reads the
 * model's lines by row.
 */
#include "ui/settings/TLogView.h"

#include "ui/settings/TLogLinesModel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

TLogView::TLogView(QWidget* parent) : QTableView(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Fixed row heights keep the view from measuring every line.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Derived from the font once, here in the constructor; with a font 16 pixels high the rows are
    // 18.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
}

void TLogView::SetLines(TLogLinesModel* lines) {
    m_lines = lines;
    setModel(lines);
}

void TLogView::FitWidthToLines() {
    if (!m_lines)
        return;
    // Bytes are not pixels: measure the longest lines by bytes and leave some room for
    // lines of wider letters.
    int width = 0;
    for (const int line : m_lines->LongestLines(32))
        width = std::max(width, fontMetrics().horizontalAdvance(m_lines->Line(line)));
    // A widest line of 1000 pixels gives 1000 + 50 + 16 and twice the style's margin.
    m_linesWidth = width + width / 20 + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 16;
    setColumnWidth(0, std::max(m_linesWidth, viewport()->width()));
}

void TLogView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Short lines still select across the whole view.
    if (model())
        setColumnWidth(0, std::max(m_linesWidth, viewport()->width()));
}

QString TLogView::SelectedText() const {
    if (!m_lines || !selectionModel())
        return {};
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    // Ranges come in the order they were selected, not from top to bottom, so the rows are sorted
    // and doubles dropped before the lines are read.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(rows.size()));
    for (const int row : rows)
        lines << m_lines->Line(row);
    return lines.join(u'\n');
}

void TLogView::CopySelection() const {
    const QString text = SelectedText();
    // Without selected text the clipboard keeps what it holds.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TLogView::keyPressEvent(QKeyEvent* event) {
    // Caught before the base class, whose own copy takes just the current cell and not the
    // selected rows.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
