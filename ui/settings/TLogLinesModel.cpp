/*
 * Splits a text held as UTF-8 bytes into rows for a list view. SetContent stores the bytes and
 * records where each line starts; LineEnd works out the other end from the next start, and Line
 * decodes just that stretch. SetMessage takes the same path, so a notice replaces the file's
 * lines.
 */
#include "ui/settings/TLogLinesModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

TLogLinesModel::TLogLinesModel(QObject* parent) : QAbstractListModel(parent) {}

void TLogLinesModel::SetContent(QByteArray content) {
    beginResetModel();
    // The mark has to go before the offsets are taken, since they count from the first byte kept.
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    m_content = std::move(content);
    m_starts.clear();
    const char* data = m_content.constData();
    const qsizetype size = m_content.size();
    qsizetype start = 0;
    // For "a\r\nb\n" the starts are 0 and 3; after the last LF start is 5, the size, and the loop
    // ends without another line.
    while (start < size) {
        m_starts.push_back(start);
        const void* end = std::memchr(data + start, '\n', static_cast<size_t>(size - start));
        if (!end)
            break;
        start = static_cast<const char*>(end) - data + 1;
    }
    endResetModel();
}

void TLogLinesModel::SetMessage(const QString& text) {
    SetContent(text.toUtf8());
}

qsizetype TLogLinesModel::LineEnd(int line) const {
    const size_t next = static_cast<size_t>(line) + 1;
    qsizetype end = next < m_starts.size() ? m_starts[next] : m_content.size();
    const qsizetype start = m_starts[static_cast<size_t>(line)];
    if (end > start && m_content[end - 1] == '\n')
        --end;
    if (end > start && m_content[end - 1] == '\r')
        --end;
    return end;
}

QString TLogLinesModel::Line(int line) const {
    if (line < 0 || line >= LineCount())
        return {};
    const qsizetype start = m_starts[static_cast<size_t>(line)];
    return QString::fromUtf8(m_content.constData() + start, LineEnd(line) - start);
}

QString TLogLinesModel::Text() const {
    QStringList lines;
    lines.reserve(LineCount());
    for (int line = 0; line < LineCount(); ++line)
        lines << Line(line);
    return lines.join(u'\n');
}

std::vector<int> TLogLinesModel::LongestLines(int count) const {
    std::vector<std::pair<qsizetype, int>> lengths;
    lengths.reserve(m_starts.size());
    for (int line = 0; line < LineCount(); ++line)
        lengths.emplace_back(LineEnd(line) - m_starts[static_cast<size_t>(line)], line);
    // A negative count becomes 0, and one above the number of lines is cut to it.
    const auto wanted = std::min(lengths.size(), static_cast<size_t>(std::max(count, 0)));
    std::partial_sort(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(wanted),
                      lengths.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> lines;
    for (size_t i = 0; i < wanted; ++i)
        lines.push_back(lengths[i].second);
    return lines;
}

int TLogLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : LineCount();
}

QVariant TLogLinesModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return Line(index.row());
}
