/*
 * Lets a phone be paired with the operator access: it asks for a one-time code and shows it with
 * its expiry time, the page address and a QR code of both. The constructor builds the labels and
 * then calls BNewCodeClick, which the button uses as well, so the first code and later ones come
 * about the same way. Without an active access no code is made and the dialog says why.
 */
#include "ui/main/TPhonePairingDialog.h"

#include "core/TServerState.h"
#include "service/operator/TOperatorAccess.h"
#include "service/operator/TOperatorClients.h"
#include "ui/common/QrCode.h"
#include "ui/common/THelpWindow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TPhonePairingDialog::TPhonePairingDialog(TOperatorAccess& access, TServerState& state,
                                         QWidget* parent)
    : QDialog(parent), m_access(access), m_state(state) {
    setObjectName(QStringLiteral("TPhonePairingDialog"));
    setWindowTitle(QStringLiteral("Telefon verbinden"));

    auto* intro = new QLabel(QStringLiteral("Auf dem Telefon die Adresse öffnen (oder den QR-Code "
                                            "scannen) und dort den Kopplungscode eingeben. Das "
                                            "Telefon darf dann Meldungen sehen, als erledigt "
                                            "markieren und ausblenden."),
                             this);
    intro->setWordWrap(true);
    LQrCode = new QLabel(this);
    LQrCode->setObjectName(QStringLiteral("LQrCode"));
    LQrCode->setAlignment(Qt::AlignCenter);
    LCode = new QLabel(this);
    LCode->setObjectName(QStringLiteral("LCode"));
    LCode->setAlignment(Qt::AlignCenter);
    LCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    LCode->setFont(big);
    LExpires = new QLabel(this);
    LExpires->setObjectName(QStringLiteral("LExpires"));
    LExpires->setAlignment(Qt::AlignCenter);
    LAddress = new QLabel(this);
    LAddress->setObjectName(QStringLiteral("LAddress"));
    LAddress->setAlignment(Qt::AlignCenter);
    LAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LHint = new QLabel(this);
    LHint->setObjectName(QStringLiteral("LHint"));
    LHint->setWordWrap(true);
    BNewCode = new QPushButton(QStringLiteral("&Neuer Code"), this);
    BNewCode->setObjectName(QStringLiteral("BNewCode"));
    // A dialog's push buttons are auto-default otherwise, and Return on this one would make a
    // further code; so Return closes the dialog.
    BNewCode->setAutoDefault(false);
    BClose = new QPushButton(QStringLiteral("&Schließen"), this);
    BClose->setObjectName(QStringLiteral("BClose"));
    BClose->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BNewCode);
    buttons->addWidget(BClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(LQrCode);
    layout->addWidget(LCode);
    layout->addWidget(LExpires);
    layout->addWidget(LAddress);
    layout->addWidget(LHint);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    InstallHelpKey(this, THelpWindow::PhoneSection);
    connect(BNewCode, &QPushButton::clicked, this, &TPhonePairingDialog::BNewCodeClick);
    connect(BClose, &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because it writes to the labels and the button made above.
    BNewCodeClick();
}

// Makes a code and fills the whole dialog from it. The log line records that a code was made,
// without the code itself.
void TPhonePairingDialog::BNewCodeClick() {
    // The old code and its picture go first, so the early return below leaves neither behind.
    m_code.clear();
    LQrCode->clear();
    LQrCode->setVisible(false);
    if (!m_access.IsActive()) {
        LCode->setText(QStringLiteral("–"));
        LExpires->clear();
        LAddress->clear();
        LHint->setText(
            QStringLiteral("Der Bedienzugang ist nicht aktiv (der Grund steht in der "
                           "Logdatei); ohne ihn kann sich kein Telefon verbinden."));
        // A disabled button sends no click, so this dialog does not try again by itself; opening
        // the dialog anew asks IsActive again.
        BNewCode->setEnabled(false);
        return;
    }
    BNewCode->setEnabled(true);
    const TOperatorClients::TCode code =
        m_access.Clients().CreatePairingCode({}, TOperatorRole::Bedienen);
    m_code = code.Code;
    m_pageAddress = m_access.LinkBase() + QStringLiteral("/m/");
    m_state.Log(QStringLiteral("Kopplungscode für ein Telefon erzeugt"));
    // Split in two for reading: a code "ABCD1234" is shown as "ABCD 1234". m_code keeps it without
    // the space, as the QR code needs it.
    LCode->setText(m_code.left(4) + u' ' + m_code.mid(4));
    LExpires->setText(QStringLiteral("Gültig bis %1 (%2 Minuten), nur einmal verwendbar")
                          .arg(code.Expires.toString(QStringLiteral("HH:mm:ss")))
                          .arg(TOperatorClients::kCodeMinutes));
    LAddress->setText(m_pageAddress);
    // The label shows the page address alone, for typing; the picture also carries the code, so
    // that scanning saves entering it.
    const QImage qr = QrCodeImage(m_pageAddress + QStringLiteral("#code=") + m_code);
    // Without an image the label stays hidden, and the typed address and code still lead to the
    // same page.
    if (!qr.isNull()) {
        LQrCode->setPixmap(QPixmap::fromImage(qr));
        LQrCode->setVisible(true);
    }
    // Two hints at most, with an empty line between them. With remote access on and a certificate
    // file set, the list is empty and the label is blank.
    QStringList hints;
    const TSettingsData& settings = m_state.Settings;
    if (!settings.OperatorRemote)
        hints << QStringLiteral(
            "Der Bedienzugang ist nur auf diesem Rechner erreichbar. Damit "
            "ein Telefon ihn erreicht, in Larkwire.ini unter [Operator] "
            "Remote=1 setzen und PublicAddress auf die Adresse, unter der "
            "das Telefon diesen Rechner erreicht.");
    if (settings.OperatorCertFile.isEmpty())
        hints << QStringLiteral(
                     "Das Zertifikat ist selbst ausgestellt: der Browser des "
                     "Telefons warnt beim ersten Aufruf. Sein Fingerabdruck: %1")
                     .arg(m_access.Fingerprint());
    LHint->setText(hints.join(QStringLiteral("\n\n")));
}
