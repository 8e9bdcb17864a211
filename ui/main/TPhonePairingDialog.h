#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TOperatorAccess;
class TServerState;

// "Telefon verbinden…": a pairing code of the role bedienen for a phone, with the address of
// the phone page and, where the program has libqrencode, both as a QR code to scan: the phone
// opens the page with the code filled in. A new code on every opening and with "Neuer Code".
class TPhonePairingDialog : public QDialog {
    Q_OBJECT
public:
    TPhonePairingDialog(TOperatorAccess& access, TServerState& state, QWidget* parent = nullptr);

    // A fresh code (the earlier ones stay valid for their ten minutes).
    void BNewCodeClick();

    // What the QR code holds: the page with the code behind "#", which stays in the phone.
    QString PageAddress() const { return m_pageAddress; }
    QString Code() const { return m_code; }

    QLabel* LQrCode = nullptr;
    QLabel* LCode = nullptr;
    QLabel* LExpires = nullptr;
    QLabel* LAddress = nullptr;
    QLabel* LHint = nullptr;
    QPushButton* BNewCode = nullptr;
    QPushButton* BClose = nullptr;

private:
    TOperatorAccess& m_access;
    TServerState& m_state;
    QString m_code;
    QString m_pageAddress;
};
