/*
 * Lets the operator enter a recipient's name, contact text and active flag in a small modal
 * dialog. The caller sets the public fields, runs the dialog and reads Record() after OK; nothing
 * here stores the entry or checks the texts. The same dialog can be shown repeatedly, so position
 * and focus are set on each showing.
 */
#include "ui/settings/UEditrecipients.h"

#include "settings/TRecipientData.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/WindowPlacement.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TFEditRecipients::TFEditRecipients(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setObjectName(QStringLiteral("FEditRecipients"));
    setWindowTitle(QStringLiteral(" Empfänger Daten"));
    setModal(true);

    LRecipientName = new QLabel(QStringLiteral("Empfänger Name"), this);
    ERecipientName = new QLineEdit(this);
    ERecipientName->setObjectName(QStringLiteral("ERecipientName"));
    // This limit counts UTF-16 units, not bytes, so a text with umlauts can fit here and still be
    // cut in the record.
    ERecipientName->setMaxLength(29);
    LRecipientName->setBuddy(ERecipientName);
    LContact = new QLabel(QStringLiteral("Contact Info"), this);
    EContact = new QLineEdit(this);
    EContact->setObjectName(QStringLiteral("EContact"));
    EContact->setMaxLength(49);
    LContact->setBuddy(EContact);
    CBrecipientAktiv = new QCheckBox(QStringLiteral("Empfänger Aktiv"), this);
    CBrecipientAktiv->setObjectName(QStringLiteral("CBrecipientAktiv"));
    BOK = new QPushButton(QStringLiteral("OK"), this);
    BOK->setObjectName(QStringLiteral("BOK"));
    BOK->setDefault(true);
    // OK is the one button; Escape or closing the window ends in a rejection.
    connect(BOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(LRecipientName, 0, 0);
    layout->addWidget(ERecipientName, 1, 0);
    layout->addWidget(LContact, 2, 0);
    layout->addWidget(EContact, 3, 0);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CBrecipientAktiv);
    bottom->addStretch(1);
    bottom->addWidget(BOK);
    layout->addLayout(bottom, 4, 0);
    ERecipientName->setMinimumWidth(330);
    // The window follows its layout and cannot be resized, so the minimum width above decides how
    // wide it gets.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    InstallHelpKey(this, THelpWindow::RecipientsSection);
}

TRecipientData TFEditRecipients::Record() const {
    return TRecipientData(ERecipientName->text(), EContact->text(), CBrecipientAktiv->isChecked());
}

void TFEditRecipients::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnMainWindow(this);
    // Otherwise a reused dialog would keep the focus where it was last.
    ERecipientName->setFocus(Qt::OtherFocusReason);
}
