#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class TRecipientList;
struct TRecipientData;

// One recipient list as the settings window shows it: the name with the entry's check box,
// then the address or key. Rows follow the list's display order. Only a check box the user
// clicks changes the list through the view (UserToggled follows); every other change goes
// through the calls below, which keep the view's rows in step and emit nothing else.
class TRecipientListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `headers`: the two column captions.
    TRecipientListModel(TRecipientList& list, const QStringList& headers,
                        QObject* parent = nullptr);

    const TRecipientList& List() const { return m_list; }
    const TRecipientData& Entry(int row) const;

    // Each returns the entry's row afterwards.
    int AddEntry(const TRecipientData& entry);
    int ReplaceEntry(int row, const TRecipientData& entry);
    void RemoveEntry(int row);
    // The list was replaced as a whole (loading a file).
    void Reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // The user checked or unchecked the entry in `row`; the list holds the new state.
    void UserToggled(int row);

private:
    TRecipientList& m_list;
    QStringList m_headers;
};
