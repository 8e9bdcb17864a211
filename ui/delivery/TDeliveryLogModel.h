#pragma once

#include "notify/DeliveryRecord.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

class TDeliveryLogReader;

// The delivery log as a table, newest first. Rows are read a page at a time as the view
// scrolls towards the end (canFetchMore/fetchMore), so opening it costs one page whatever
// the log holds.
class TDeliveryLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        ModuleColumn,
        ReportColumn,
        ChannelColumn,
        RecipientsColumn,
        AttemptColumn,
        ResultColumn,
        AnswerColumn,
        ColumnCount
    };
    static constexpr int kPageSize = 200;

    TDeliveryLogModel(const QString& databasePath, QObject* parent = nullptr);
    ~TDeliveryLogModel() override;

    bool IsOpen() const;
    QString Error() const;

    // Shows what matches `filter`, from the newest record.
    void SetFilter(const TDeliveryFilter& filter);
    const TDeliveryFilter& Filter() const { return m_filter; }
    // Puts the records written since the last look on top.
    void FetchNewer();
    const TDeliveryRecord* RecordAt(int row) const;

    static int ColumnWidth(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    std::unique_ptr<TDeliveryLogReader> m_reader;
    TDeliveryFilter m_filter;
    std::vector<TDeliveryRecord> m_rows;
    bool m_atEnd = false;
    bool m_changing = false;  // between the begin and the end of a change of the rows
};
