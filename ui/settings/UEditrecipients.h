#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TRecipientData;

// The editor of one recipient list entry, " Empfänger Daten". The settings window fills it,
// shows it modally and takes Record() when it ends with OK; closing it cancels.
class TFEditRecipients : public QDialog {
    Q_OBJECT
public:
    explicit TFEditRecipients(QWidget* parent = nullptr);

    // The entry the fields describe: the texts cut to their fields' bytes without splitting a
    // character, active (-1) exactly when the check box is checked.
    TRecipientData Record() const;

    QLabel* LRecipientName = nullptr;
    QLineEdit* ERecipientName = nullptr;
    QLabel* LContact = nullptr;
    QLineEdit* EContact = nullptr;
    QCheckBox* CBrecipientAktiv = nullptr;
    QPushButton* BOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;  // FormShow
};
