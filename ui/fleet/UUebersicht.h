#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QSortFilterProxyModel;
class QTableView;
class TOverviewModel;
class TServerState;
class TSilenceWatch;

// The window "Übersicht": every module with its last report, voltage, battery forecast,
// Wi-Fi quality, online and silence state, the ones needing attention first; sortable by
// every column. A double click asks the main window to open the module in the editor.
class TFUebersicht : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshDelayMs = 1000;

    TFUebersicht(TServerState& state, const TSilenceWatch* watch, QWidget* parent = nullptr);

    // Recomputes every row now; the selected module stays selected.
    void Refresh();
    // Refreshes within kRefreshDelayMs while the window is shown, so that a burst of reports
    // costs one refresh; nothing while it is hidden (showing it refreshes).
    void RefreshSoon();

    TOverviewModel* Model = nullptr;
    QSortFilterProxyModel* SortedModel = nullptr;
    QTableView* LVModules = nullptr;
    QLabel* LSummary = nullptr;

signals:
    void EditRequested(quint64 serial);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TServerState& m_state;
    const TSilenceWatch* m_watch;
    QTimer m_refresh;
};
