#pragma once

#include "notify/DeliveryRecord.h"

#include <QTimer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class TDatenBank;
class TDeliveryLogModel;

// The window "Zustellprotokoll": every attempt to deliver a notification, newest first,
// filtered by module and by result, or showing the attempts for one report. It reads the
// database with a connection of its own and looks for new records while it is shown.
class TFZustellprotokoll : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFollowIntervalMs = 2000;

    TFZustellprotokoll(const QString& databasePath, const TDatenBank& register_,
                       QWidget* parent = nullptr);

    // Every record (the module list follows the register).
    void ShowAll();
    // The attempts for one report of a module.
    void ShowReport(const QString& deviceId, const QString& deviceName, double received);

    TDeliveryLogModel* Model = nullptr;
    QTableView* LVDeliveries = nullptr;
    QComboBox* CBModule = nullptr;
    QComboBox* CBResult = nullptr;
    QLabel* LReport = nullptr;
    QPushButton* BAllReports = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FillModules(const QString& selectId, const QString& selectName);
    void ApplyFilter();

    const TDatenBank& m_register;
    std::optional<double> m_report;  // the report shown alone, with the module of CBModule
    bool m_filling = false;
    QTimer m_follow;
};
