#pragma once

#include <QTableView>

class TLogLinesModel;

// A read-only text view over TLogLinesModel that behaves like a memo without word wrap:
// one row per line, rows of equal height laid out only where they are visible, scrolling
// both ways, whole lines selected with the mouse or the keyboard (Ctrl+A for all) and
// copied with Ctrl+C.
class TLogView : public QTableView {
    Q_OBJECT
public:
    explicit TLogView(QWidget* parent = nullptr);

    void SetLines(TLogLinesModel* lines);
    // Makes the column as wide as the longest lines, so the horizontal scroll bar reaches
    // their ends. Call it after the lines changed.
    void FitWidthToLines();
    // The selected lines in order, joined with LF.
    QString SelectedText() const;
    void CopySelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TLogLinesModel* m_lines = nullptr;
    int m_linesWidth = 0;
};
