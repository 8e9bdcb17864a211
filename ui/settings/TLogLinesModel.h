#pragma once

#include <QAbstractListModel>
#include <QByteArray>

#include <vector>

// The lines of a text file for a view that shows them one per row. The text is kept as the
// file's bytes with the offsets of its lines; a line is decoded from UTF-8 only when a row
// is shown, so a log of many megabytes is ready as soon as its line breaks are found.
class TLogLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TLogLinesModel(QObject* parent = nullptr);

    // Lines end at LF, a CR before it is dropped; a final line break gives no extra empty
    // line; a UTF-8 byte-order mark at the start is left out.
    void SetContent(QByteArray content);
    // One line of text, for what the view says instead of a file's lines.
    void SetMessage(const QString& text);

    int LineCount() const { return static_cast<int>(m_starts.size()); }
    QString Line(int line) const;
    // The lines joined with LF.
    QString Text() const;
    // The positions of up to `count` lines with the most bytes, for the width of the view.
    std::vector<int> LongestLines(int count) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    qsizetype LineEnd(int line) const;  // behind the line's last character

    QByteArray m_content;
    std::vector<qsizetype> m_starts;
};
