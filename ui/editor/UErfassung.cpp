/*
 * Implements the modal editor for one module: its tabs are built once in the constructor and
 * filled anew by EditDevice for each module. EditDevice copies the module into the controls, runs
 * the dialog and, when it is accepted, writes the controls back, through m_commands for a
 * registered module and directly for a new one. While the dialog is open, FollowEvent keeps the
 * event list current and lets go of a module that disappears. SetCommands has to come before
 * EditDevice, as changes to a registered module are not accepted without it. Test mails are
 * composed here and sent on m_worker.
 */
#include "ui/editor/UErfassung.h"

#include "core/ProgramError.h"
#include "core/RandomID.h"
#include "core/TDeviceData.h"
#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "core/TextLines.h"
#include "notify/CurlSupport.h"
#include "notify/MailComposer.h"
#include "notify/SendMail.h"
#include "notify/TSilenceWatch.h"
#include "service/TRegisterCommands.h"
#include "settings/AddressImport.h"
#include "ui/common/Hints.h"
#include "ui/common/ReportPresentation.h"
#include "ui/common/ReportTable.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TPictures.h"
#include "ui/common/TRadioGroup.h"
#include "ui/common/TReportListModel.h"
#include "ui/editor/TEventListModel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <vector>

namespace {

// The recipient memo: letters typed or pasted arrive in lower case.
class TLowerCaseMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        // Combinations with Ctrl or Meta are commands rather than typed letters and go to the base
        // class as they are.
        const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!command && !text.isEmpty() && text != text.toLower()) {
            // The text of a key event is fixed when it is created, so a copy with the lowered text
            // takes its place: typing "A" inserts "a".
            QKeyEvent lowered(event->type(), event->key(), event->modifiers(), text.toLower(),
                              event->isAutoRepeat(), static_cast<ushort>(event->count()));
            QPlainTextEdit::keyPressEvent(&lowered);
            // Qt looks at the original event to decide whether the key travels on to the parent,
            // so the verdict on the copy is carried over.
            event->setAccepted(lowered.isAccepted());
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    // Paste and drop both arrive here, and content without text is ignored. Text set by
    // setPlainText does not pass this way, so stored addresses loaded by EditDevice keep their
    // case.
    void insertFromMimeData(const QMimeData* source) override {
        if (source->hasText())
            insertPlainText(source->text().toLower());
    }
};

QString MemoText(const QString& storedText) {
    // Stored lines end with CR LF; the memo holds plain line breaks.
    QString text = storedText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// The read-only fields the module reports itself: bold, on the button face, skipped by Tab.
void MakeReadOnlyLook(QLineEdit* edit, bool centred) {
    edit->setReadOnly(true);
    // A click still gives the field the focus, so its text can be selected and copied.
    edit->setFocusPolicy(Qt::ClickFocus);
    QFont font = edit->font();
    font.setBold(true);
    font.setPixelSize(15);
    edit->setFont(font);
    QPalette palette = edit->palette();
    // Base is the fill colour of a line edit. EditDevice takes the same Button colour when it
    // resets the voltage field.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
    if (centred)
        edit->setAlignment(Qt::AlignCenter);
}

void SetBackground(QLineEdit* edit, const QColor& color) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, color);
    edit->setPalette(palette);
}

void SetHint(QWidget* widget, const QString& hint) {
    widget->setToolTip(ToolTipText(hint));
}

}  // namespace

// m_device is not null here or after ReleaseDevice: it starts on the blank module and goes back to
// it, so FormShow and FollowEvent use it without a check. m_blankDevice has to be declared before
// m_device, which is initialised from it.
TFErfassung::TFErfassung(TServerState& state, TDialogs& dialogs,
                         const TRecipientList& emailTemplates, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      m_state(state),
      m_dialogs(dialogs),
      m_emailTemplates(emailTemplates),
      m_blankDevice(std::make_unique<TDeviceData>()),
      m_device(m_blankDevice.get()),
      m_testMailCancel(std::make_shared<TTransferCancel>()) {
    setObjectName(QStringLiteral("FErfassung"));
    setWindowTitle(QStringLiteral("Datenerfassung"));
    setModal(true);

    PCDatenerfassung = new QTabWidget(this);
    PCDatenerfassung->setObjectName(QStringLiteral("PCDatenerfassung"));
    CreateDeviceDataPage();
    CreateSendMessagesPage();
    CreateServerLogPage();

    BOK = new QPushButton(QStringLiteral("OK"), this);
    BOK->setObjectName(QStringLiteral("BOK"));
    BOK->setDefault(true);
    BCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    connect(BOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BOK);
    buttons->addWidget(BCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(PCDatenerfassung, 1);
    layout->addLayout(buttons);
    setFixedSize(667, 361);
    // The available geometry leaves out areas such as the task bar. Without a primary screen the
    // position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    InstallHelpKey(this, THelpWindow::EditorSection);
    // Puts the picture for an unknown module on the image label, so it can run only after
    // CreateDeviceDataPage has created that label.
    ShowModuleType(0);
}

TFErfassung::~TFErfassung() {
    // The end of the program does not wait for a test mail's stalled peer.
    m_testMailCancel->Cancel();
    // The callbacks given to SendTestMail use this dialog, so the worker is stopped here, while
    // the members still exist. The cancel comes first so that a transfer under way can give up.
    m_worker.Stop();
}

void TFErfassung::CreateDeviceDataPage() {
    TSDeviceData = new QWidget(PCDatenerfassung);
    TSDeviceData->setObjectName(QStringLiteral("TSDeviceData"));

    auto* general = new QGroupBox(QStringLiteral("Allgemeines"), TSDeviceData);
    // A null hint leaves the field without a tool tip. EVDD is created that way because its hint
    // depends on the module and is set in EditDevice.
    auto makeEdit = [general](const char* name, const char* hint) {
        auto* edit = new QLineEdit(general);
        edit->setObjectName(QString::fromLatin1(name));
        if (hint)
            SetHint(edit, QString::fromUtf8(hint));
        return edit;
    };
    EDeviceID = makeEdit("EDeviceID", "Eindeutige Geräte Identifikationsnummer");
    EDeviceIP = makeEdit("EDeviceIP", "Aktuelle Greäte IP-Adresse");
    EVDD = makeEdit("EVDD", nullptr);
    EWIFIQuality = makeEdit("EWIFIQuality", "Letze vom Modul übertragene WIFI-Qualität");
    EHSVersion = makeEdit("EHSVersion", "Hard- undFirmware Version des Moduls");
    EDeviceName = makeEdit("EDeviceName", "Aktueller Gerätename");
    EDescription = makeEdit("EDescription", "Kurz Beschreibung des Geräts und der Funktion");
    ELocation = makeEdit("ELocation", "Information über den Einbauplatz bzw. des Gerätestandorts");
    for (QLineEdit* edit : {EDeviceID, EDeviceIP, EVDD, EWIFIQuality, EHSVersion})
        MakeReadOnlyLook(edit, true);
    // Room for a whole value ("11,95 V", "100 %") in the bold font.
    EVDD->setMinimumWidth(EVDD->fontMetrics().horizontalAdvance(QStringLiteral("11,955 V")) + 14);
    // Measured after MakeReadOnlyLook, since the bold font it sets decides the width; the metrics
    // of the default font would not fit the text shown.
    EWIFIQuality->setMinimumWidth(
        EWIFIQuality->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 14);
    MakeReadOnlyLook(EDeviceName, false);
    for (QLineEdit* edit : {EDescription, ELocation}) {
        QFont font = edit->font();
        font.setPixelSize(15);
        edit->setFont(font);
    }

    auto* grid = new QGridLayout(general);
    grid->setVerticalSpacing(2);
    auto label = [general](const char* text) {
        return new QLabel(QString::fromUtf8(text), general);
    };
    grid->addWidget(label("Geräte ID"), 0, 0);
    grid->addWidget(EDeviceID, 0, 1);
    grid->addWidget(label("Geräte IP-Adresse"), 1, 0);
    grid->addWidget(EDeviceIP, 1, 1);
    // Voltage and Wi-Fi quality on rows of their own: side by side the values did not fit.
    grid->addWidget(label("Versorgungsspannung"), 2, 0);
    grid->addWidget(EVDD, 2, 1);
    grid->addWidget(label("WIFI Qualität"), 3, 0);
    grid->addWidget(EWIFIQuality, 3, 1);
    grid->addWidget(label("Hard- Firmware Version"), 4, 0);
    grid->addWidget(EHSVersion, 4, 1);
    grid->addWidget(label("Geräte Name"), 5, 0);
    grid->addWidget(EDeviceName, 5, 1);
    grid->addWidget(label("Beschreibung"), 6, 0);
    grid->addWidget(EDescription, 6, 1);
    grid->addWidget(label("Gerätestandort"), 7, 0);
    grid->addWidget(ELocation, 7, 1);
    grid->setColumnStretch(1, 1);
    // The empty row 8 takes up the spare height, so rows 0 to 7 stay together at the top.
    grid->setRowStretch(8, 1);

    IDeviceImage = new QLabel(TSDeviceData);
    IDeviceImage->setObjectName(QStringLiteral("IDeviceImage"));
    IDeviceImage->setFixedSize(107, 107);
    IDeviceImage->setScaledContents(true);
    IDeviceImage->setCursor(Qt::WhatsThisCursor);
    // A QLabel has no clicked signal; eventFilter watches the label and turns a left click into
    // IDeviceImageClick.
    IDeviceImage->installEventFilter(this);

    auto* online = new QGroupBox(QStringLiteral("Online Statusüberwachung"), TSDeviceData);
    CBPingDeviceIP = new QCheckBox(QStringLiteral("Ping Device IP-Adresse"), online);
    CBPingDeviceIP->setObjectName(QStringLiteral("CBPingDeviceIP"));
    SetHint(CBPingDeviceIP,
            QStringLiteral("Bei aktivierung wird der Online Status des Geräts regelmäßigen per "
                           "Ping request überprüft.\r\nDiese ist nur bei Modulen sinnvoll, die "
                           "sich nicht automatisch abschalten!"));
    EPingstate = new QLineEdit(online);
    EPingstate->setObjectName(QStringLiteral("EPingstate"));
    SetHint(EPingstate, QStringLiteral("Letzter Ping Status des Geräts"));
    MakeReadOnlyLook(EPingstate, false);
    // The silence watch: battery modules sleep, so the ping cannot tell that one went quiet.
    auto* watchLabel = new QLabel(QStringLiteral("Meldung erwartet spätestens alle"), online);
    SEWatchHours = new QSpinBox(online);
    SEWatchHours->setObjectName(QStringLiteral("SEWatchHours"));
    SEWatchHours->setRange(0, kSilenceWatchMaxHours);
    // Qt shows this text in place of the number when the box stands at its minimum, so "aus" means
    // 0 only as long as the range starts at 0.
    SEWatchHours->setSpecialValueText(QStringLiteral("aus"));
    SetHint(SEWatchHours,
            QStringLiteral("Kommt vom Modul länger keine Meldung, gilt es als überfällig: es wird "
                           "im Baum markiert und die Empfänger werden benachrichtigt.\r\n0 "
                           "schaltet die Überwachung aus."));
    watchLabel->setBuddy(SEWatchHours);
    auto* watchRow = new QHBoxLayout;
    watchRow->addWidget(SEWatchHours, 1);
    watchRow->addWidget(new QLabel(QStringLiteral("Stunden"), online));
    // Reminders of an open report, kept with the silence watch.
    auto* reminderLabel =
        new QLabel(QStringLiteral("Erinnern, solange die Meldung offen ist: alle"), online);
    SEReminderMinutes = new QSpinBox(online);
    SEReminderMinutes->setObjectName(QStringLiteral("SEReminderMinutes"));
    // Starts at 0 for the same reason as the hours above: the minimum is what "aus" is shown for.
    SEReminderMinutes->setRange(0, kReminderMaxMinutes);
    SEReminderMinutes->setSpecialValueText(QStringLiteral("aus"));
    SetHint(SEReminderMinutes,
            QStringLiteral("Solange die neueste Meldung des Moduls nicht erledigt, ausgeblendet "
                           "oder gelöscht ist, gehen ihre E-Mail und Push Nachricht in diesem "
                           "Abstand erneut hinaus (\"Erinnerung: \", höchstens 24 mal).\r\n0 "
                           "schaltet die Erinnerung aus."));
    reminderLabel->setBuddy(SEReminderMinutes);
    auto* reminderRow = new QHBoxLayout;
    reminderRow->addWidget(SEReminderMinutes, 1);
    reminderRow->addWidget(new QLabel(QStringLiteral("Minuten"), online));
    auto* onlineLayout = new QVBoxLayout(online);
    onlineLayout->addWidget(CBPingDeviceIP);
    onlineLayout->addWidget(EPingstate);
    onlineLayout->addWidget(watchLabel);
    onlineLayout->addLayout(watchRow);
    onlineLayout->addWidget(reminderLabel);
    onlineLayout->addLayout(reminderRow);

    auto* side = new QVBoxLayout;
    side->addWidget(IDeviceImage, 0, Qt::AlignHCenter);
    side->addStretch(1);
    side->addWidget(online);

    auto* page = new QHBoxLayout(TSDeviceData);
    page->addWidget(general, 1);
    page->addLayout(side);
    PCDatenerfassung->addTab(TSDeviceData, QStringLiteral("Geräte Daten"));
}

void TFErfassung::CreateSendMessagesPage() {
    TSSendMessages = new QWidget(PCDatenerfassung);
    TSSendMessages->setObjectName(QStringLiteral("TSSendMessages"));

    auto* push = new QGroupBox(QStringLiteral("Simplepush Nachricht"), TSSendMessages);
    CBSimplipush = new QCheckBox(QStringLiteral("Sende Push Nachricht"), push);
    CBSimplipush->setObjectName(QStringLiteral("CBSimplipush"));
    SetHint(CBSimplipush,
            QStringLiteral("Sende Push Nachricht an alle aktiven Siplepush Kontakte"));
    auto* pushLayout = new QHBoxLayout(push);
    pushLayout->setContentsMargins(9, 2, 9, 4);
    pushLayout->addWidget(CBSimplipush);

    auto* mail = new QGroupBox(QStringLiteral("E-Mail Versand"), TSSendMessages);
    CBEMailAktiv = new QCheckBox(QStringLiteral("E-Mail versenden"), mail);
    CBEMailAktiv->setObjectName(QStringLiteral("CBEMailAktiv"));
    SetHint(CBEMailAktiv,
            QStringLiteral("Automatischer E-Mail Versand, bei eingehenden Nachrichten für dieses "
                           "Greät"));

    MEmailAdress = new TLowerCaseMemo(mail);
    MEmailAdress->setObjectName(QStringLiteral("MEmailAdress"));
    MEmailAdress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MEmailAdress->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control; otherwise it would put a tab character among the
    // addresses.
    MEmailAdress->setTabChangesFocus(true);
    SetHint(MEmailAdress,
            QStringLiteral("Jeden einzelenen Empfänger in eine eigene Zeile eintragen\r\n\r\n"
                           "anna.beispiel@example.com\r\nhausmeister@example.org\r\n"
                           "alarm@example.net"));
    // This replaces the memo's built-in menu, with its copy and paste entries, by PMEmail. The
    // keyboard shortcuts for them go on working.
    MEmailAdress->setContextMenuPolicy(Qt::CustomContextMenu);
    PMEmail = new QMenu(this);
    PMEmail->setObjectName(QStringLiteral("PMEmail"));
    MIImportEMailVorlagen =
        PMEmail->addAction(QStringLiteral("E-Mail Adressen aus &Vorlagen importieren"));
    MIImportEMailVorlagen->setObjectName(QStringLiteral("MIImportEMailVorlagen"));
    PMEmail->addSeparator();
    MIImportEMailKopieren = PMEmail->addAction(
        QStringLiteral("Alle E-Mail Adressen aus den anderen &Datensätzen importieren"));
    MIImportEMailKopieren->setObjectName(QStringLiteral("MIImportEMailKopieren"));
    connect(MEmailAdress, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A scroll area reports the position relative to its viewport, so the viewport has to do
        // the conversion; the memo itself would be off by its frame.
        PMEmail->popup(MEmailAdress->viewport()->mapToGlobal(pos));
    });
    connect(MIImportEMailVorlagen, &QAction::triggered, this,
            &TFErfassung::MIImportEMailVorlagenClick);
    connect(MIImportEMailKopieren, &QAction::triggered, this,
            &TFErfassung::MIImportEMailKopierenClick);

    RGERecipientType = new TRadioGroup(
        QStringLiteral("Adressieren als"),
        {QStringLiteral("An"), QStringLiteral("CC"), QStringLiteral("BCC")}, mail, Qt::Horizontal);
    RGERecipientType->setObjectName(QStringLiteral("RGERecipientType"));
    SetHint(RGERecipientType,
            QStringLiteral("An:    Alle Empfänger sind in der Adresszeile sichtbar\r\n"
                           "CC:   Weitere Empfänger sind nicht in der Adresszeile sichtbar\r\n"
                           "BCC: Weitere Empfänger sind nicht in der Adresszeile sichtbar"));

    BSendTestMail = new QPushButton(QStringLiteral("Sende Test Mail"), mail);
    BSendTestMail->setObjectName(QStringLiteral("BSendTestMail"));
    SetHint(BSendTestMail,
            QStringLiteral("Sendet eine Test E-Mal mit den Grräteinformationen an alle "
                           "Empfängeradressen in der Verteilerlist"));
    connect(BSendTestMail, &QPushButton::clicked, this, &TFErfassung::BSendTestMailClick);

    EEmailBetreff = new QLineEdit(mail);
    EEmailBetreff->setObjectName(QStringLiteral("EEmailBetreff"));
    SetHint(EEmailBetreff, QStringLiteral("Betreff der E-Mail"));
    CBFixEmailText = new QCheckBox(QStringLiteral("Eigener Nachrichtentext"), mail);
    CBFixEmailText->setObjectName(QStringLiteral("CBFixEmailText"));
    SetHint(CBFixEmailText,
            QStringLiteral("Wird keinen eigenen Text eingegeben, wird der E-Mail Text vom "
                           "Programm automatisch erstellt!"));
    MEmailText = new QPlainTextEdit(mail);
    MEmailText->setObjectName(QStringLiteral("MEmailText"));
    MEmailText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MEmailText->setTabChangesFocus(true);
    MEmailText->setEnabled(false);
    SetHint(MEmailText, QStringLiteral("Fixer Nachrichten Text"));

    auto* grid = new QGridLayout(mail);
    grid->setVerticalSpacing(3);
    grid->addWidget(CBEMailAktiv, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Empfängeradressen"), mail), 1, 0);
    // Spans rows 2 to 4, beside the check box, label and text memo of the second column; row 4
    // takes the spare height.
    grid->addWidget(MEmailAdress, 2, 0, 3, 1);
    grid->addWidget(RGERecipientType, 5, 0);
    grid->addWidget(new QLabel(QStringLiteral("Betreff"), mail), 0, 1);
    grid->addWidget(EEmailBetreff, 1, 1);
    grid->addWidget(CBFixEmailText, 2, 1);
    auto* emailTextLabel = new QLabel(QStringLiteral("Eigener Nachrichtentext"), mail);
    emailTextLabel->setObjectName(QStringLiteral("LEmailText"));
    emailTextLabel->setBuddy(MEmailText);
    grid->addWidget(emailTextLabel, 3, 1);
    grid->addWidget(MEmailText, 4, 1);
    grid->addWidget(BSendTestMail, 5, 1, Qt::AlignRight | Qt::AlignBottom);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);

    connect(CBEMailAktiv, &QCheckBox::toggled, this, &TFErfassung::CBEMailAktivChange);
    connect(CBFixEmailText, &QCheckBox::toggled, this, &TFErfassung::CBFixEmailTextChange);
    connect(CBSimplipush, &QCheckBox::toggled, this, &TFErfassung::CBFixEmailTextChange);

    // Mail switched on without a mail server set goes nowhere: said where it is switched on.
    LNoMailServer = new QLabel(QStringLiteral("Kein Mailserver eingestellt: es wird keine E-Mail "
                                              "versendet (Einstellungen, Seite \"E-Mail\")"),
                               TSSendMessages);
    LNoMailServer->setObjectName(QStringLiteral("LNoMailServer"));
    LNoMailServer->setWordWrap(true);
    QPalette warning = LNoMailServer->palette();
    warning.setColor(QPalette::WindowText, QColor(200, 0, 0));
    LNoMailServer->setPalette(warning);
    // CBEMailAktivChange shows the warning when mail is switched on and no host is set.
    LNoMailServer->hide();

    auto* page = new QVBoxLayout(TSSendMessages);
    page->addWidget(push);
    page->addWidget(mail, 1);
    page->addWidget(LNoMailServer);
    PCDatenerfassung->addTab(TSSendMessages, QStringLiteral("Nachrichtenversand"));
}

void TFErfassung::CreateServerLogPage() {
    TSServerLog = new QWidget(PCDatenerfassung);
    TSServerLog->setObjectName(QStringLiteral("TSServerLog"));

    EventModel = new TEventListModel(this);
    LVEvents = new QTableView(TSServerLog);
    LVEvents->setObjectName(QStringLiteral("LVEvents"));
    LVEvents->setModel(EventModel);
    // One width for each column, in the order of the Column enum, which is also the order of the
    // view's columns.
    std::vector<int> widths;
    for (int column = 0; column < TEventListModel::ColumnCount; ++column)
        widths.push_back(TEventListModel::ColumnWidth(column));
    SetUpReportTable(LVEvents, widths);
    SetHint(LVEvents, QStringLiteral("Zeigt die gespeicherten Server Ereignisse in "
                                     "chronologischer Reihenfolge an"));
    connect(LVEvents, &QAbstractItemView::doubleClicked, this, &TFErfassung::LVEventsDblClick);

    PMLVEvent = new QMenu(this);
    PMLVEvent->setObjectName(QStringLiteral("PMLVEvent"));
    PMChangeState = PMLVEvent->addAction(QStringLiteral("&Status ändern"));
    PMChangeState->setObjectName(QStringLiteral("PMChangeState"));
    PMLVEvent->addSeparator();
    PMHideGetData = PMLVEvent->addAction(QStringLiteral("Eintrag &ausblenden"));
    PMHideGetData->setObjectName(QStringLiteral("PMHideGetData"));
    connect(PMChangeState, &QAction::triggered, this, &TFErfassung::PMChangeStateClick);
    connect(PMHideGetData, &QAction::triggered, this, &TFErfassung::PMHideGetDataClick);
    LVEvents->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LVEvents, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The entries are set for the selected report before the menu opens, since the selection
        // may have changed since the last time.
        PMLVEventPopup();
        PMLVEvent->popup(LVEvents->viewport()->mapToGlobal(pos));
    });

    auto* page = new QVBoxLayout(TSServerLog);
    page->setContentsMargins(2, 2, 2, 2);
    page->addWidget(LVEvents);
    PCDatenerfassung->addTab(TSServerLog, QStringLiteral("Server Log"));
}

void TFErfassung::ShowModuleType(int moduleType) {
    // Kept for IDeviceImageClick, which finds the documentation by the module type.
    m_moduleType = moduleType;
    // Types 1 and 3 have pictures of their own; every other value, such as the 0 passed by the
    // constructor, gets the unknown picture.
    const int picture = moduleType == 1   ? TPictures::DeviceBoard
                        : moduleType == 3 ? TPictures::DeviceRail
                                          : TPictures::DeviceUnknown;
    // The label scales its contents, so a picture of up to 128 by 128 pixels is drawn at the
    // label's 107 by 107.
    IDeviceImage->setPixmap(TPictures::DevicePicture(picture).pixmap(QSize(128, 128)));
    IDeviceImage->setProperty("pictureName", TPictures::DevicePictureName(picture));
    SetHint(IDeviceImage, ModuleTypeHint(moduleType));
}

QString GermanVoltageText(const QString& sent) {
    // "3.227 V" as sent by a module reads "3,227 V"; anything that is not one number stays.
    QString number = sent;
    if (number.endsWith(QStringLiteral(" V")))
        number.chop(2);
    // Without a dot there is nothing to convert, and with two or more it is not one number: "3 V"
    // and "1.2.3 V" come back as they were sent.
    if (number.count(u'.') != 1)
        return sent;
    bool ok = false;
    number.toDouble(&ok);
    if (!ok)
        return sent;
    number.replace(u'.', u',');
    // The unit comes back only if it was there: "3.227 V" gives "3,227 V" and "3.227" gives
    // "3,227".
    return sent.endsWith(QStringLiteral(" V")) ? number + QStringLiteral(" V") : number;
}

void TFErfassung::SetCommands(TRegisterCommands* commands) {
    // Without this, a replaced commands object would go on reporting its events to the dialog. On
    // the first call there is no connection yet, and disconnecting an empty one does nothing.
    disconnect(m_following);
    // Null is allowed: the dialog then follows no events, and the actions on reports do nothing.
    m_commands = commands;
    if (m_commands)
        m_following =
            connect(m_commands, &TRegisterCommands::Published, this, &TFErfassung::FollowEvent);
}

bool TFErfassung::InRegister() const {
    // False for the blank module and for a new one still being entered. EditDevice chooses by this
    // how the values are written back.
    return m_device != m_blankDevice.get() && m_state.DatenBank.IndexOf(m_device) >= 0;
}

bool TFErfassung::EditDevice(TDeviceData& device) {
    m_device = &device;
    // Remembered as it was on opening. After a resync FollowEvent has to tell a module that
    // dropped out of the register from a new one that was never in it.
    m_wasInRegister = InRegister();
    if (device.DeviceID.isEmpty()) {
        if (m_wasInRegister) {
            // A change of the register like any other, whatever closes the dialog.
            if (m_commands) {
                // Fields gives the module's present values, so replacing the ID in them leaves the
                // others as they are. The editor reads the ID back from the module below.
                TModuleFields fields = device.Fields();
                fields.DeviceID = MakeRandomID();
                m_commands->EditModule(device.Serial(), fields);
            }
        } else {
            // Set before the dialog opens, so a new module keeps this ID even if the dialog is
            // cancelled.
            device.DeviceID = MakeRandomID();
        }
    }
    ShowModuleType(::ModuleType(device.HardwareVersion));

    const TDeviceEditorValues shown = TDeviceEditorValues::Shown(device);
    EDeviceID->setText(shown.DeviceID);
    EDeviceIP->setText(shown.DeviceIP);
    SetHint(EVDD, VoltageRangeHint(device));
    // The same dialog can edit one module after another, so a red field left by the last one is
    // cleared before the range is checked below.
    SetBackground(EVDD, EVDD->palette().color(QPalette::Button));
    // Shown with the decimal comma of every other voltage; kept as the module sent it.
    m_shownVDDText = shown.VDDText;
    EVDD->setText(GermanVoltageText(shown.VDDText));
    EWIFIQuality->setText(shown.WIFIText);
    if (NewestVoltageOutOfRange(device))
        SetBackground(EVDD, QColor(255, 0, 0));
    EDeviceName->setText(shown.DeviceName);
    EDescription->setText(shown.Description);
    ELocation->setText(shown.Location);
    EHSVersion->setText(shown.HSVersion);
    CBPingDeviceIP->setChecked(shown.PingDeviceIP);
    EPingstate->setText(device.PingState);
    MEmailAdress->setPlainText(MemoText(shown.EmailAdressText));
    EEmailBetreff->setText(shown.EmailBetreff);
    MEmailText->setPlainText(shown.EmailText);
    CBEMailAktiv->setChecked(shown.EMailAktiv);
    CBFixEmailText->setChecked(shown.FixEmailText);
    CBSimplipush->setChecked(shown.PushAktiv);
    SetRecipientTypeIndex(shown.RecipientType);
    // A check box emits toggled only when its state really changes. Called directly, this sets the
    // enabled states and the mail server warning even if the module has the same ticks as the last
    // one.
    CBEMailAktivChange();
    // The watch is looked up by DeviceID, so this has to follow the step that gives a missing ID.
    // Without a watch object both boxes show 0, which reads "aus", and are disabled. The two
    // values are kept to detect a change after the dialog closes.
    const int watchedHours = m_silenceWatch ? m_silenceWatch->Hours(device.DeviceID) : 0;
    SEWatchHours->setValue(watchedHours);
    SEWatchHours->setEnabled(m_silenceWatch != nullptr);
    const int reminderMinutes =
        m_silenceWatch ? m_silenceWatch->ReminderMinutes(device.DeviceID) : 0;
    SEReminderMinutes->setValue(reminderMinutes);
    SEReminderMinutes->setEnabled(m_silenceWatch != nullptr);
    // Each edit starts at its beginning, as a fresh dialog would show it.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setCursorPosition(0);

    // exec shows the dialog, which fills the event list through showEvent, and then runs its own
    // event loop. FollowEvent can therefore change m_device before exec returns, and what was
    // known about the module has to be checked again.
    const bool finished = exec() == QDialog::Accepted;
    // The module may go while the dialog is open (the program was ended meanwhile and let
    // it go with ReleaseDevice): then nothing is written back.
    const bool stillHere = m_device == &device;
    // Asked again rather than taken from m_wasInRegister, because membership may have changed
    // while the dialog was open.
    const bool inRegister = stillHere && InRegister();
    // OK counts only if the values can be written. For a registered module without m_commands the
    // function returns false, as it does after Abbrechen.
    const bool accepted = finished && stillHere && (!inRegister || m_commands);
    if (accepted) {
        if (inRegister) {
            // Onto the module as it is now: reports that came while the dialog was open keep
            // what they changed beside the editor's fields.
            TModuleFields fields = device.Fields();
            ControlValues().WriteBack(fields);
            // The command gets the module's serial and a complete set of fields, so the register
            // is changed by the command and not by the dialog.
            m_commands->EditModule(device.Serial(), fields);
        } else {
            // A module outside the register is changed in place; the caller finds the values in
            // the object it passed when true is returned.
            ControlValues().WriteBack(device);
        }
        // Beside the register, in its own file: written only when it was changed.
        QString error;
        // SetWatch is the last operand, so it runs only if one of the two values differs from what
        // was shown. If it fails, the user is warned, but the module's fields are already written
        // and the result stays true.
        if (m_silenceWatch &&
            (SEWatchHours->value() != watchedHours ||
             SEReminderMinutes->value() != reminderMinutes) &&
            !m_silenceWatch->SetWatch(device.DeviceID, SEWatchHours->value(),
                                      SEReminderMinutes->value(), &error))
            m_dialogs.Warning(error);
    }
    // The rows name records of the module; nothing shows them until the next opening.
    EventModel->Clear();
    return accepted;
}

TDeviceEditorValues TFErfassung::ControlValues() const {
    TDeviceEditorValues values;
    values.DeviceID = EDeviceID->text();
    values.WIFIText = EWIFIQuality->text();
    values.DeviceIP = EDeviceIP->text();
    // Not read from EVDD, which shows the converted text: the module's "3.227 V" would otherwise
    // be stored as "3,227 V".
    values.VDDText = m_shownVDDText;
    values.DeviceName = EDeviceName->text();
    values.Description = EDescription->text();
    values.Location = ELocation->text();
    values.HSVersion = EHSVersion->text();
    values.PingDeviceIP = CBPingDeviceIP->isChecked();
    values.EmailAdressText = MEmailAdress->toPlainText();
    values.EmailBetreff = EEmailBetreff->text();
    values.EmailText = MEmailText->toPlainText();
    values.EMailAktiv = CBEMailAktiv->isChecked();
    values.FixEmailText = CBFixEmailText->isChecked();
    values.PushAktiv = CBSimplipush->isChecked();
    // Goes through the helper so that a stored type with no button of its own survives an edit.
    values.RecipientType = RecipientTypeIndex();
    return values;
}

void TFErfassung::ReleaseDevice() {
    // The rows point at the module, so they go first. With m_device on the blank module, stillHere
    // becomes false in EditDevice: an open dialog keeps its texts, but OK writes none of them
    // back.
    EventModel->Clear();
    m_device = m_blankDevice.get();
    m_wasInRegister = false;
}

int TFErfassung::RecipientTypeIndex() const {
    const int checked = RGERecipientType->ItemIndex();
    // A stored value the radio group cannot show stays as it was.
    return checked >= 0 ? checked : m_shownRecipientType;
}

void TFErfassung::SetRecipientTypeIndex(int index) {
    // Kept for RecipientTypeIndex. If a stored 7 leaves no button checked, 7 is also what is
    // written back, until the user picks one of the three.
    m_shownRecipientType = index;
    RGERecipientType->SetItemIndex(index);
}

void TFErfassung::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFErfassung::FormShow() {
    // EditDevice sets m_device before it calls exec, so the list filled on showing belongs to the
    // module being edited.
    FillEventList(*m_device);
    PCDatenerfassung->setCurrentWidget(TSDeviceData);
}

void TFErfassung::FillEventList(TDeviceData& device) {
    // The unit is read from the settings at each filling, so a change of the setting takes effect
    // the next time the dialog is shown.
    EventModel->Fill(device, m_state.Settings.PowerSupplyView);
}

void TFErfassung::CBEMailAktivChange() {
    const bool mail = CBEMailAktiv->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{MEmailAdress, EEmailBetreff,
                                                            CBFixEmailText, RGERecipientType})
        control->setEnabled(mail);
    // Stays disabled while a test mail is under way. BSendTestMailClick calls this method after
    // setting the flag, and again from its callback after clearing it.
    BSendTestMail->setEnabled(mail && !m_testMailRunning);
    MEmailText->setEnabled(mail && CBFixEmailText->isChecked());
    // Overrides the loop above, which enabled the subject with mail alone: it can be edited only
    // together with a text of one's own.
    EEmailBetreff->setEnabled(MEmailText->isEnabled());
    // A host made up of blanks counts as not set.
    LNoMailServer->setVisible(mail && m_state.Settings.Host.trimmed().isEmpty());
}

void TFErfassung::CBFixEmailTextChange() {
    // The same rule as in CBEMailAktivChange, so the text and the subject end in the same state
    // whichever box was changed last.
    MEmailText->setEnabled(CBFixEmailText->isChecked() && CBEMailAktiv->isChecked());
    EEmailBetreff->setEnabled(MEmailText->isEnabled());
}

void TFErfassung::IDeviceImageClick() {
    const QString path = ModuleDocumentationPath(m_moduleType, m_state.ProgramDir);
    // A click does nothing if the module type has no documentation path or the path is not an
    // existing file.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        m_dialogs.OpenUrl(path);
}

int TFErfassung::SelectedRow() const {
    // Without a selection the row is -1. The model answers that with identity 0 and a null record,
    // so callers can pass it on unchecked.
    const QModelIndexList rows = LVEvents->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

TReportRef TFErfassung::SelectedReport() const {
    const TDeviceData* device = EventModel->Device();
    const quint64 id = EventModel->ReportIdAt(SelectedRow());
    // A row can outlive its record until the deletion has been followed, so an identity alone is
    // not enough. Callers test the empty reference with IsValid before they give a command.
    return device && id != 0 && EventModel->RecordAt(SelectedRow())
               ? TReportRef{device->Serial(), id}
               : TReportRef{};
}

void TFErfassung::FollowEvent(const TChangeEvent& event) {
    // Read before ReleaseDevice can clear the list. Both branches that may release the module
    // return, so the pointer is not used after that.
    const TDeviceData* shown = EventModel->Device();
    if (const auto* deleted = event.As<TModuleDeletedEvent>()) {
        // The module is gone: OK must not reach it.
        if (m_device->Serial() == deleted->Serial)
            ReleaseDevice();
        // The deletion of another module ends here too, since it touches none of the rows shown.
        return;
    }
    if (event.As<TResyncEvent>()) {
        // A module of the old register is gone with it; a new entry is not the register's.
        if (m_wasInRegister && m_state.DatenBank.IndexOf(m_device) < 0)
            ReleaseDevice();
        return;
    }
    // Deletions and resyncs above concern m_device and are handled even when no list is filled;
    // the report events below matter only to the rows.
    if (!shown)
        return;
    const quint64 serial = shown->Serial();
    if (const auto* report = event.As<TReportEvent>()) {
        // Reports of other modules come through the same signal and are told apart by the serial.
        // An arrival changes no row already listed, so 0 is passed and Follow only takes in what
        // is new.
        if (report->Module.Serial == serial)
            EventModel->Follow(0);
    } else if (const auto* state = event.As<TReportStateEvent>()) {
        if (state->Module.Serial == serial)
            EventModel->Follow(state->Report.Ref.Report);
    } else if (const auto* deleted = event.As<TReportDeletedEvent>()) {
        if (deleted->Module.Serial != serial)
            return;
        // Deleting everything empties the list in one step. A single deletion goes through Follow,
        // where ChangeFor finds no record for the identity and answers Remove. This depends on the
        // record having left the module before the event is sent; a record still there would be
        // taken for an update.
        if (deleted->AllReports())
            EventModel->ClearRows();
        else
            EventModel->Follow(deleted->Report.Report);
    }
}

void TFErfassung::LVEventsDblClick() {
    // The module and the identity are taken from the selected row. Only the command is given here;
    // the list itself is brought up to date in FollowEvent.
    const TReportRef report = SelectedReport();
    if (report.IsValid() && m_commands)
        m_commands->ChangeState(report);
}

void TFErfassung::PMLVEventPopup() {
    // The record is null if no row is selected or the row's record has gone.
    SetReportMenuStates(EventModel->RecordAt(SelectedRow()), PMChangeState, PMHideGetData);
}

void TFErfassung::PMHideGetDataClick() {
    // This list takes in hidden reports as well, so a report that is hidden here keeps its row and
    // is only redrawn.
    const TReportRef report = SelectedReport();
    if (report.IsValid() && m_commands)
        m_commands->ToggleHidden(report);
}

void TFErfassung::BSendTestMailClick() {
    // Only one test mail runs at a time, as a single flag and a single cancel object serve them
    // all.
    if (m_testMailRunning)
        return;
    // Filled from the controls and not from the module, so the test mail shows entries that have
    // not been confirmed with OK.
    TDeviceEditorMailData editor;
    editor.DeviceID = EDeviceID->text();
    editor.WIFIText = EWIFIQuality->text();
    editor.DeviceIP = EDeviceIP->text();
    // Takes the voltage as displayed, with the decimal comma, whereas ControlValues keeps the text
    // as the module sent it.
    editor.VDDText = EVDD->text();
    editor.HSVersion = EHSVersion->text();
    editor.DeviceName = EDeviceName->text();
    editor.Description = EDescription->text();
    editor.Location = ELocation->text();
    editor.RecipientsText = MEmailAdress->toPlainText();
    editor.RecipientType = RecipientTypeIndex();
    // RecordAt points into the module's own records, so they are copied. Rows whose record has
    // gone are skipped, which makes the row count reserved below an upper limit.
    std::vector<TGetData> reports;
    reports.reserve(static_cast<size_t>(EventModel->rowCount()));
    for (int row = 0; row < EventModel->rowCount(); ++row)
        if (const TGetData* report = EventModel->RecordAt(row))
            reports.push_back(*report);
    editor.Reports = reports;

    // Composed here, sent on the worker: the worker touches nothing of the register.
    const TMailMessage mail = ComposeDeviceTestMail(editor, m_state.Settings);
    // Built from the settings now, so the transfer does not have to read them on the worker.
    const TMailAccount account = TMailAccount::FromSettings(m_state.Settings);
    // Made before sending, because the address memo may hold something else by the time the result
    // arrives.
    const QString logLine = DeviceTestMailLogLine(editor.RecipientsText);
    // Set before CBEMailAktivChange, which reads it to disable the button, and before
    // SendTestMail, whose first callback clears it again.
    m_testMailRunning = true;
    CBEMailAktivChange();
    // The first callback frees the button, the second logs the line prepared above and passes on
    // the result through TestMailDone. Both use the dialog's members.
    SendTestMail(
        m_worker, account, mail, m_testMailCancel, this, m_dialogs,
        [this] {
            m_testMailRunning = false;
            CBEMailAktivChange();
        },
        [this, logLine](int result) {
            m_state.Log(logLine);
            emit TestMailDone(result);
        });
}

void TFErfassung::MIImportEMailVorlagenClick() {
    // Replaces the whole memo, including its undo history; the addresses it held are not merged
    // in. The module gets the new list only when the dialog is accepted.
    MEmailAdress->setPlainText(MemoText(JoinTextLines(ImportTemplateAddresses(m_emailTemplates))));
}

void TFErfassung::MIImportEMailKopierenClick() {
    // Reads the addresses from the register, so changes not yet confirmed in this dialog are not
    // among them. The memo is replaced here too.
    MEmailAdress->setPlainText(MemoText(JoinTextLines(ImportDeviceAddresses(m_state.DatenBank))));
}

bool TFErfassung::eventFilter(QObject* watched, QEvent* event) {
    // The event type is tested before the cast, since only a mouse event may be read as a
    // QMouseEvent. Releases of other buttons go on to the base class.
    if (watched == IDeviceImage && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        IDeviceImageClick();
        // True ends the handling here, so the label does not receive the release.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
