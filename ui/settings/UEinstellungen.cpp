/*
 * Builds the settings dialog and ties it to the engine's running parts: web service, server log,
 * test mail and push, recipient lists and old backups. LoadControls() and StoreControls() carry
 * the plain settings between the widgets and TSettingsData; the dialog calls neither itself, so
 * its owner decides when they run. Recipient changes are saved at once, and the service starts and
 * stops at once, so Cancel does not undo those. Both recipient pages run through the same methods,
 * which get a TRecipientPage. The two network tests share one worker and one cancel flag.
 */
#include "ui/settings/UEinstellungen.h"

#include "core/ProgramError.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TServerState.h"
#include "core/TWorker.h"
#include "intake/TWebService.h"
#include "notify/CurlSupport.h"
#include "notify/MailComposer.h"
#include "notify/Push.h"
#include "notify/SendMail.h"
#include "service/TLarkwireEngine.h"
#include "settings/Autostart.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"
#include "ui/common/Hints.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TRadioGroup.h"
#include "ui/settings/TCalendarDateEdit.h"
#include "ui/settings/TRecipientListModel.h"
#include "ui/settings/UEditrecipients.h"
#include "ui/settings/ULog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// The address the test mail proposes until the operator typed or picked another.
const QString ExampleTestMailAddress = QStringLiteral("max.mustermann@example.com");

// The parent owns the edit. The object name is what findChild() and style sheets can address it
// by.
QLineEdit* NewEdit(const QString& name, const QString& hint, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    return edit;
}

QCheckBox* NewCheckBox(const QString& name, const QString& caption, const QString& hint,
                       QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setToolTip(hint);
    return box;
}

}  // namespace

// The order matters. The pages come first, because the code below uses their widgets; the signals
// of the service and its log are connected before the service starts, so what the start reports
// reaches the window; the backup date is connected last, so setting its first value lists nothing.
// The engine's parts, the view and the dialogs are held by reference and have to outlive the
// window.
TFEinstellungen::TFEinstellungen(TLarkwireEngine& engine, TMainView& view, TDialogs& dialogs,
                                 QWidget* parent)
    : QDialog(parent, Qt::Tool),
      m_state(engine.State()),
      m_view(view),
      m_dialogs(dialogs),
      m_engine(engine),
      m_webService(engine.WebService()),
      m_simplepushRecipients(engine.SimplepushRecipients()),
      m_emailRecipients(engine.EMailRecipients()),
      m_networkCancel(std::make_shared<TTransferCancel>()),
      m_network(std::make_unique<TWorker>()) {
    setObjectName(QStringLiteral("FEinstellungen"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    setModal(true);

    PCEinstellungen = new QTabWidget(this);
    PCEinstellungen->setObjectName(QStringLiteral("PCEinstellungen"));
    CreateGeneralPage();
    CreateServerPage();
    CreateEMailPage();
    CreateSimplepushPage();
    CreateBackupPage();

    BAbbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
    BAbbrechen->setObjectName(QStringLiteral("BAbbrechen"));
    // Buttons in a dialog are auto-default: one that has the focus would take the Enter key from
    // OK. The other buttons of the pages are set the same way.
    BAbbrechen->setAutoDefault(false);
    BOK = new QPushButton(QStringLiteral("OK"), this);
    BOK->setObjectName(QStringLiteral("BOK"));
    BOK->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(BAbbrechen, QDialogButtonBox::RejectRole);
    buttons->addButton(BOK, QDialogButtonBox::AcceptRole);
    // The buttons are connected themselves, not through the box's accepted() and rejected().
    // Connecting those as well would run reject(), and with it the restoring of the port, twice.
    connect(BAbbrechen, &QPushButton::clicked, this, &TFEinstellungen::reject);
    // Ends the dialog with Accepted and stores nothing; taking over the fields is left to a call
    // of StoreControls().
    connect(BOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PCEinstellungen);
    layout->addWidget(buttons);
    resize(600, 560);
    // Puts the middle of the window on the middle of the free screen area. For 1920 x 1080 the
    // centres are (959, 539) and (299, 279), so the window moves to (660, 260). Without a screen
    // it stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The mail set-up and the backups have sections of their own.
    InstallHelpKey(this, [this] {
        QWidget* page = PCEinstellungen->currentWidget();
        if (page == TSEMail)
            return THelpWindow::MailSection;
        if (page == TSBackup)
            return THelpWindow::BackupSection;
        return THelpWindow::SettingsSection;
    });

    connect(&m_webService, &TWebService::StateChanged, this, &TFEinstellungen::ShowWebServiceState);
    // A single-shot timer of 0 ms fires when the event loop has worked off what is waiting. Lines
    // reported in quick succession are thus collected and reach the memo in one append.
    m_logPass = new QTimer(this);
    m_logPass->setSingleShot(true);
    m_logPass->setInterval(0);
    connect(m_logPass, &QTimer::timeout, this, &TFEinstellungen::ShowPendingServerLogLines);
    connect(&m_webService.ServerLog(), &TServerLog::LinesAdded, this,
            &TFEinstellungen::ShowServerLogLines);
    // Lines still waiting belong to the log that was just emptied and would otherwise turn up in
    // the cleared memo. Memo and log are now both empty, so nothing has to be caught up at the
    // next show.
    connect(&m_webService.ServerLog(), &TServerLog::Cleared, this, [this] {
        m_pendingLogLines.clear();
        MLog->clear();
        m_memoBehind = false;
    });

    // Creation starts the service; when that fails the remaining creation steps are left
    // out and the error goes to the program-wide handler.
    try {
        m_engine.StartWebService();
        ShowWebServiceState();
        // The list proposes files from before two weeks ago: on 20 March the date is 6 March.
        DEBackupDate->setDate(QDate::currentDate().addDays(-14));
        PCEinstellungen->setCurrentWidget(TSAlgemeines);
        m_testMailAddress = ExampleTestMailAddress;
    } catch (const ELarkwireError& error) {
        HandleProgramError(error.Message(), m_state.LogFile(), m_state.Settings.LogAktiv,
                           m_dialogs);
    }
    // Attached to another program, its web service, mail, push, backups and recipient lists
    // are its own: this window does not start, test, delete or edit them here.
    if (m_engine.IsAttached()) {
        for (QWidget* control : std::initializer_list<QWidget*>{
                 BServerdiensStarten, BServerdiensStoppen, BSendTestMail, BSendSimplepush,
                 BDeleteOldBackups, BOpenLogfile, LVEMailRecipients, LVSimplepush})
            control->setEnabled(false);
    }
    // Only a change of the date by the operator rebuilds the list; showing rebuilds it too.
    connect(DEBackupDate, &QDateEdit::dateChanged, this, &TFEinstellungen::RefreshOldBackups);
}

TFEinstellungen::~TFEinstellungen() {
    // A test mail or push still on its way must not come back to a window that is going,
    // nor hold up the end of the program until its peer gives up.
    m_networkCancel->Cancel();
    m_network->Stop();
}

// ---- pages -----------------------------------------------------------------------------

void TFEinstellungen::CreateGeneralPage() {
    TSAlgemeines = new QWidget(PCEinstellungen);
    TSAlgemeines->setObjectName(QStringLiteral("TSAlgemeines"));

    // The order of the captions is part of the settings: StoreControls() writes the index of the
    // chosen item into PowerSupplyView and LoadControls() selects by it. A new caption belongs at
    // the end, or values already stored change their meaning.
    RGPowerSupplyView = new TRadioGroup(
        QStringLiteral("Anzeige der Spannungsversorgung"),
        {QStringLiteral("Spannungsversorgung in V"), QStringLiteral("Spannungsversorgung in %")},
        TSAlgemeines);
    RGPowerSupplyView->setObjectName(QStringLiteral("RGPowerSupplyView"));
    RGPowerSupplyView->setToolTip(
        QStringLiteral("Anzeige der Versorgungsspannung in den Listenansichten"));

    auto* messages = new QGroupBox(QStringLiteral("Nachrichten"), TSAlgemeines);
    CBAutoHide = NewCheckBox(QStringLiteral("CBAutoHide"),
                             QStringLiteral("Nach manueller Bearbeitung ausblenden"),
                             QStringLiteral("Nachrichten nach manueller Bearbeitung automatisch "
                                            "ausblenden"),
                             messages);
    auto* messagesLayout = new QVBoxLayout(messages);
    messagesLayout->addWidget(CBAutoHide);
    messagesLayout->addStretch(1);

    // As above, the item's index is the stored value, here AfterSend, so the order of the captions
    // has to stay.
    RGAfterSend = new TRadioGroup(
        QStringLiteral("Aktion nach erfolgreichem Nachrichten Versand"),
        {QStringLiteral("Keine weiteren Aktionen"),
         QStringLiteral("Status der Nachricht auf \"erledigt\" setzen"),
         QStringLiteral("Status Der Nachricht auf \"erledigt und ausgeblendet\" setzen")},
        TSAlgemeines);
    RGAfterSend->setObjectName(QStringLiteral("RGAfterSend"));
    RGAfterSend->setToolTip(ToolTipText(QStringLiteral(
        "Setze den Status der eingegangen Nachricht nach einem\r\nerfolgreichen NAchrichten "
        "Versand auf den ausgewählent Status.\r\nDiese Option betrifft sowohl den E-Mail als "
        "auch den Push Nachrichten Versand!")));

    auto* updates = new QGroupBox(QStringLiteral("Programm Updtaes"), TSAlgemeines);
    CBSearchUpdates = NewCheckBox(
        QStringLiteral("CBSearchUpdates"), QStringLiteral("Suche nach Updates"),
        QStringLiteral("Suche beim Programmstart automatisch nach neuen Software Updates"),
        updates);
    auto* updatesLayout = new QVBoxLayout(updates);
    updatesLayout->addWidget(CBSearchUpdates);
    updatesLayout->addStretch(1);

    auto* logFile = new QGroupBox(QStringLiteral("Logdatei"), TSAlgemeines);
    CBLogAktiv = NewCheckBox(QStringLiteral("CBLogAktiv"), QStringLiteral("Logdatei anlegen"),
                             QStringLiteral("Erzeuge neue Einträge in der Log-Datei"), logFile);
    BOpenLogfile = new QPushButton(QStringLiteral("Logdatei öffnen"), logFile);
    BOpenLogfile->setObjectName(QStringLiteral("BOpenLogfile"));
    BOpenLogfile->setAutoDefault(false);
    auto* logLayout = new QHBoxLayout(logFile);
    logLayout->addWidget(CBLogAktiv);
    logLayout->addStretch(1);
    logLayout->addWidget(BOpenLogfile);

    auto* start = new QGroupBox(QStringLiteral("Programmstart"), TSAlgemeines);
    CBAutostart = NewCheckBox(
        QStringLiteral("CBAutostart"), QStringLiteral("Mit der Anmeldung starten"),
        QStringLiteral("Das Programm startet mit der Anmeldung am Desktop, verkleinert im "
                       "Infobereich"),
        start);
    CBOpenLastFile = NewCheckBox(
        QStringLiteral("CBOpenLastFile"),
        QStringLiteral("Zuletzt benutzte Registerdatei beim Start öffnen"),
        QStringLiteral("Öffnet beim Start die Datei, die beim letzten Beenden geöffnet war"),
        start);
    CBRecoverWithoutQuestion = NewCheckBox(
        QStringLiteral("CBRecoverWithoutQuestion"),
        QStringLiteral("Nach einem unerwarteten Ende ohne Rückfrage wiederherstellen"),
        QStringLiteral("Für Rechner ohne Aufsicht: nach einem Absturz oder Stromausfall die "
                       "wiederhergestellten Daten ohne Rückfrage öffnen"),
        start);
    auto* startLayout = new QVBoxLayout(start);
    startLayout->addWidget(CBAutostart);
    startLayout->addWidget(CBOpenLastFile);
    startLayout->addWidget(CBRecoverWithoutQuestion);

    auto* notifications = new QGroupBox(QStringLiteral("Benachrichtigungen"), TSAlgemeines);
    CBRetryNotifications = NewCheckBox(
        QStringLiteral("CBRetryNotifications"),
        QStringLiteral("Fehlgeschlagene Benachrichtigungen wiederholen"),
        QStringLiteral("E-Mails und Push Nachrichten, die nicht zugestellt werden konnten, "
                       "bis zu 24 Stunden lang erneut senden"),
        notifications);
    // What a module that registers itself with its first report starts with, so that this
    // report already reaches someone.
    auto* newModuleMailLabel =
        new QLabel(QStringLiteral("Neue Module: E-Mail versenden an"), notifications);
    MNewModuleMailTo = new QPlainTextEdit(notifications);
    MNewModuleMailTo->setObjectName(QStringLiteral("MNewModuleMailTo"));
    MNewModuleMailTo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next field instead of putting a tab character into an address.
    MNewModuleMailTo->setTabChangesFocus(true);
    // Room for three lines and 12 pixels for frame and margins: a line spacing of 17 gives 63
    // pixels. Further lines are reached by scrolling.
    MNewModuleMailTo->setFixedHeight(MNewModuleMailTo->fontMetrics().lineSpacing() * 3 + 12);
    MNewModuleMailTo->setToolTip(ToolTipText(QStringLiteral(
        "Ein neues Modul, das sich mit seiner ersten Meldung anmeldet, versendet E-Mails an "
        "diese Empfänger.\r\nJeden Empfänger in eine eigene Zeile eintragen; leer: keine "
        "E-Mail")));
    newModuleMailLabel->setBuddy(MNewModuleMailTo);
    CBNewModulePush = NewCheckBox(
        QStringLiteral("CBNewModulePush"), QStringLiteral("Neue Module: Push Nachricht senden"),
        QStringLiteral("Ein neues Modul sendet seine Meldungen als Push Nachricht an alle aktiven "
                       "Simplepush Kontakte"),
        notifications);
    auto* notificationsLayout = new QVBoxLayout(notifications);
    notificationsLayout->addWidget(CBRetryNotifications);
    notificationsLayout->addWidget(newModuleMailLabel);
    notificationsLayout->addWidget(MNewModuleMailTo);
    notificationsLayout->addWidget(CBNewModulePush);

    auto* page = new QGridLayout(TSAlgemeines);
    page->addWidget(RGPowerSupplyView, 0, 0);
    page->addWidget(messages, 0, 1);
    page->addWidget(RGAfterSend, 1, 0, 1, 2);
    page->addWidget(updates, 2, 0);
    page->addWidget(logFile, 2, 1);
    page->addWidget(start, 3, 0, 1, 2);
    page->addWidget(notifications, 4, 0, 1, 2);
    page->setColumnStretch(0, 1);
    page->setColumnStretch(1, 1);
    // The empty row below the groups takes the spare height, so the groups stay together at the
    // top.
    page->setRowStretch(5, 1);

    PCEinstellungen->addTab(TSAlgemeines, QStringLiteral("Algemeines"));
    connect(BOpenLogfile, &QPushButton::clicked, this, &TFEinstellungen::BOpenLogfileClick);
}

void TFEinstellungen::CreateServerPage() {
    TSServer = new QWidget(PCEinstellungen);
    TSServer->setObjectName(QStringLiteral("TSServer"));

    auto* service = new QGroupBox(QStringLiteral("Webserver Dienst"), TSServer);
    PHTMLConnect = new QLabel(QStringLiteral("Server offline"), service);
    PHTMLConnect->setObjectName(QStringLiteral("PHTMLConnect"));
    PHTMLConnect->setToolTip(QStringLiteral("Webserver Status und Erreichbarkeit"));
    PHTMLConnect->setAlignment(Qt::AlignCenter);
    PHTMLConnect->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // Without this the label does not paint the Window colour of its palette, which
    // ShowWebServiceState() uses to show the state.
    PHTMLConnect->setAutoFillBackground(true);
    PHTMLConnect->setMinimumHeight(28);
    QFont bold = PHTMLConnect->font();
    bold.setBold(true);
    PHTMLConnect->setFont(bold);
    SEWebServerPort = new QSpinBox(service);
    SEWebServerPort->setObjectName(QStringLiteral("SEWebServerPort"));
    // The spin box clamps what it is given. A stored port of 0 would appear as 1, and
    // StoreControls() would then write 1 back.
    SEWebServerPort->setRange(1, 65535);
    SEWebServerPort->setValue(80);
    SEWebServerPort->setToolTip(QStringLiteral("Verwendeter Port für Webrequests"));
    BServerdiensStarten = new QPushButton(QStringLiteral("Starten"), service);
    BServerdiensStarten->setObjectName(QStringLiteral("BServerdiensStarten"));
    BServerdiensStarten->setToolTip(QStringLiteral("Webserver Dienst starten"));
    BServerdiensStarten->setAutoDefault(false);
    BServerdiensStoppen = new QPushButton(QStringLiteral("Stoppen"), service);
    BServerdiensStoppen->setObjectName(QStringLiteral("BServerdiensStoppen"));
    BServerdiensStoppen->setToolTip(QStringLiteral("Webserver Dienst stoppen"));
    BServerdiensStoppen->setAutoDefault(false);
    // The first state until ShowWebServiceState() at the end of this method sets both buttons from
    // the service.
    BServerdiensStoppen->setEnabled(false);

    auto* grid = new QGridLayout(service);
    grid->addWidget(new QLabel(QStringLiteral("Webserver IP"), service), 0, 0);
    grid->addWidget(PHTMLConnect, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Webserver Port"), service), 0, 2);
    grid->addWidget(SEWebServerPort, 1, 2);
    grid->addWidget(BServerdiensStarten, 0, 3);
    grid->addWidget(BServerdiensStoppen, 1, 3);
    grid->setColumnStretch(0, 1);

    auto* logGroup = new QGroupBox(QStringLiteral("Server Log"), TSServer);
    MLog = new QPlainTextEdit(logGroup);
    MLog->setObjectName(QStringLiteral("MLog"));
    MLog->setReadOnly(true);
    MLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With no wrapping, a log line stays one row on the screen, and long ones are reached with the
    // horizontal scroll bar.
    MLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* logLayout = new QVBoxLayout(logGroup);
    logLayout->addWidget(MLog);

    auto* phone = new QGroupBox(QStringLiteral("Vom Telefon aus bestätigen"), TSServer);
    CBAckLinks = NewCheckBox(QStringLiteral("CBAckLinks"),
                             QStringLiteral("Link zum Bestätigen in Benachrichtigungen"),
                             QStringLiteral("Jede E-Mail und Push Nachricht einer Meldung endet "
                                            "mit einem Link, der die Meldung als erledigt "
                                            "markiert (7 Tage gültig, einmal verwendbar)"),
                             phone);
    EPublicAddress = new QLineEdit(phone);
    EPublicAddress->setObjectName(QStringLiteral("EPublicAddress"));
    EPublicAddress->setPlaceholderText(QStringLiteral("https://alarm.example.org:8417"));
    EPublicAddress->setToolTip(
        QStringLiteral("Die Adresse, unter der ein Telefon den Bedienzugang dieses Rechners "
                       "erreicht; leer: der Rechnername und der Port des Bedienzugangs"));
    auto* phoneLayout = new QGridLayout(phone);
    phoneLayout->addWidget(CBAckLinks, 0, 0, 1, 2);
    auto* addressLabel = new QLabel(QStringLiteral("Öffentliche Adresse"), phone);
    addressLabel->setBuddy(EPublicAddress);
    phoneLayout->addWidget(addressLabel, 1, 0);
    phoneLayout->addWidget(EPublicAddress, 1, 1);
    phoneLayout->setColumnStretch(1, 1);

    auto* page = new QVBoxLayout(TSServer);
    page->addWidget(service);
    page->addWidget(phone);
    page->addWidget(logGroup, 1);

    PCEinstellungen->addTab(TSServer, QStringLiteral("Server"));

    connect(BServerdiensStarten, &QPushButton::clicked, this,
            &TFEinstellungen::BServerdiensStartenClick);
    connect(BServerdiensStoppen, &QPushButton::clicked, this,
            &TFEinstellungen::BServerdiensStoppenClick);
    // Called last because it sets the label, the port and both buttons, which all have to exist by
    // then.
    ShowWebServiceState();
}

void TFEinstellungen::CreateEMailPage() {
    TSEMail = new QWidget(PCEinstellungen);
    TSEMail->setObjectName(QStringLiteral("TSEMail"));

    auto* account = new QGroupBox(QStringLiteral("Admin E-Mail Einstellungen"), TSEMail);
    EEMailUserName = NewEdit(QStringLiteral("EEMailUserName"),
                             QStringLiteral("Mailservice Anmeldename"), account);
    EEMailPassword =
        NewEdit(QStringLiteral("EEMailPassword"), QStringLiteral("Mailservice Kennwort"), account);
    EEMailPassword->setEchoMode(QLineEdit::Password);
    EEMailPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    EEMailHost =
        NewEdit(QStringLiteral("EEMailHost"), QStringLiteral("Mailservice Hostmane"), account);
    SEEMailPort = new QSpinBox(account);
    SEEMailPort->setObjectName(QStringLiteral("SEEMailPort"));
    SEEMailPort->setRange(1, 65535);
    SEEMailPort->setToolTip(QStringLiteral("Mailservice  SMTP-Port (SSL)"));
    EEMailDeliverName = NewEdit(QStringLiteral("EEMailDeliverName"),
                                QStringLiteral("Name des E-Mail Absenders"), account);
    EEMailDeliverAdress = NewEdit(QStringLiteral("EEMailDeliverAdress"),
                                  QStringLiteral("E-Mail Adresse des Absenders"), account);
    BSendTestMail = new QPushButton(QStringLiteral("Sende Test E-Mail"), account);
    BSendTestMail->setObjectName(QStringLiteral("BSendTestMail"));
    BSendTestMail->setAutoDefault(false);

    // Label and edit side by side, two pairs a row, in reading order.
    auto* grid = new QGridLayout(account);
    const struct {
        const char* caption;
        QWidget* edit;
    } fields[] = {
        {"Benutzername", EEMailUserName},
        {"Kennwort", EEMailPassword},
        {"SMTP Host", EEMailHost},
        {"SMTP Port", SEEMailPort},
        {"Absender Name", EEMailDeliverName},
        {"Absender Adresse", EEMailDeliverAdress},
    };
    // i / 2 is the row and i % 2 the pair within it, each pair taking two columns. "SMTP Port"
    // with i = 3 gets its label in row 1, column 2 and its edit in column 3. The six entries fill
    // rows 0 to 2, so the button goes into row 3; a seventh field needs a new loop limit and
    // another row for the button.
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(QString::fromUtf8(fields[i].caption), account);
        label->setBuddy(fields[i].edit);
        grid->addWidget(label, i / 2, (i % 2) * 2);
        grid->addWidget(fields[i].edit, i / 2, (i % 2) * 2 + 1);
    }
    grid->addWidget(BSendTestMail, 3, 3, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // CreateRecipientGroup() builds the model on page.List, so the list has to be set before the
    // call. The two captions differ because adding and editing label the contact field
    // differently.
    m_emailPage.Kind = TRecipientKind::EMailRecipients;
    m_emailPage.ContactCaptionAdd = QStringLiteral("E-MailAdresse");
    m_emailPage.ContactCaptionEdit = QStringLiteral("E-Mail Adresse");
    m_emailPage.List = &m_emailRecipients;
    QWidget* templates = CreateRecipientGroup(
        m_emailPage, QStringLiteral("Vorlage Empfänger"),
        {QStringLiteral("Name"), QStringLiteral("E-Mail-Adresse")}, {200, 245}, TSEMail);
    // The group has filled the page by now. These members point to the same objects as m_emailPage
    // and own nothing in addition.
    LVEMailRecipients = m_emailPage.View;
    LVEMailRecipients->setObjectName(QStringLiteral("LVEMailRecipients"));
    LVEMailRecipients->setToolTip(QStringLiteral(
        "Aktive Einträge werden bein Import der Empfängerliste im Dialog Erfassung übernommen"));
    LEMailRecipientsFailure = m_emailPage.Failure;
    PMEMailRecipientList = m_emailPage.Menu;
    PMEMailRecipientList->setObjectName(QStringLiteral("PMEMailRecipientList"));
    MIAddEMailRecipient = m_emailPage.Add;
    MIEditEMailRecipient = m_emailPage.Edit;
    MIDeleteEMailRecipient = m_emailPage.Delete;

    auto* page = new QVBoxLayout(TSEMail);
    page->addWidget(account);
    page->addWidget(templates, 1);
    PCEinstellungen->addTab(TSEMail, QStringLiteral("E-Mail"));

    connect(BSendTestMail, &QPushButton::clicked, this, &TFEinstellungen::BSendTestMailClick);
    connect(LVEMailRecipients, &QTableView::clicked, this,
            &TFEinstellungen::LVEMailRecipientsClick);
    connect(LVEMailRecipients, &QTableView::doubleClicked, this,
            &TFEinstellungen::LVEMailRecipientsDblClick);
    // A toggled check box has already changed the list when this signal comes, so the slot just
    // has to save.
    connect(m_emailPage.Model, &TRecipientListModel::UserToggled, this,
            &TFEinstellungen::LVEMailRecipientsItemChecked);
    connect(MIAddEMailRecipient, &QAction::triggered, this,
            &TFEinstellungen::MIAddEMailRecipientClick);
    connect(MIEditEMailRecipient, &QAction::triggered, this,
            &TFEinstellungen::MIEditEMailRecipientClick);
    connect(MIDeleteEMailRecipient, &QAction::triggered, this,
            &TFEinstellungen::MIDeleteEMailRecipientClick);
    // The actions are brought up to date before the menu opens. For a scrolling view the position
    // is relative to its viewport, so it is the viewport, not the view, that maps it to the
    // screen.
    connect(LVEMailRecipients, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) {
                PMEMailRecipientListPopup();
                PMEMailRecipientList->popup(LVEMailRecipients->viewport()->mapToGlobal(position));
            });
}

void TFEinstellungen::CreateSimplepushPage() {
    TSSimplepush = new QWidget(PCEinstellungen);
    TSSimplepush->setObjectName(QStringLiteral("TSSimplepush"));

    auto* test = new QGroupBox(QStringLiteral("Test Nachricht"), TSSimplepush);
    // The first two test fields come filled in. The key stays empty until it is typed, or until a
    // click on a recipient or an edited recipient puts its key there.
    EDeviceName = NewEdit(QStringLiteral("EDeviceName"), QString(), test);
    EDeviceName->setText(QStringLiteral("Test Message Modul"));
    EMessageText = NewEdit(QStringLiteral("EMessageText"), QString(), test);
    EMessageText->setText(QStringLiteral("Das ist ein Test"));
    EAPIKey = NewEdit(QStringLiteral("EAPIKey"), QString(), test);
    BSendSimplepush = new QPushButton(QStringLiteral("Sende Test Simplepush"), test);
    BSendSimplepush->setObjectName(QStringLiteral("BSendSimplepush"));
    BSendSimplepush->setAutoDefault(false);

    auto* grid = new QGridLayout(test);
    const struct {
        const char* caption;
        QLineEdit* edit;
    } fields[] = {
        {"Greätename", EDeviceName},
        {"Nachrichtentext", EMessageText},
        {"API-Key", EAPIKey},
    };
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromUtf8(fields[i].caption), test);
        label->setBuddy(fields[i].edit);
        grid->addWidget(label, i, 0);
        grid->addWidget(fields[i].edit, i, 1);
    }
    grid->addWidget(BSendSimplepush, 3, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);

    // Kind and List have to be set before CreateRecipientGroup(), as on the mail page.
    m_simplepushPage.Kind = TRecipientKind::SimplepushRecipients;
    m_simplepushPage.ContactCaptionAdd = QStringLiteral("API-Key");
    m_simplepushPage.ContactCaptionEdit = QStringLiteral("API-Key");
    m_simplepushPage.List = &m_simplepushRecipients;
    QWidget* recipients = CreateRecipientGroup(m_simplepushPage, QStringLiteral("Empfänger Liste"),
                                               {QStringLiteral("Name"), QStringLiteral("API-Key")},
                                               {255, 190}, TSSimplepush);
    LVSimplepush = m_simplepushPage.View;
    LVSimplepush->setObjectName(QStringLiteral("LVSimplepush"));
    LSimplepushFailure = m_simplepushPage.Failure;
    PMSimplepushRecipientList = m_simplepushPage.Menu;
    PMSimplepushRecipientList->setObjectName(QStringLiteral("PMSimplepushRecipientList"));
    MIAddSimplePushRecipient = m_simplepushPage.Add;
    MIEditSimplePushRecipient = m_simplepushPage.Edit;
    MIDeleteSimplePushRecipient = m_simplepushPage.Delete;

    auto* page = new QVBoxLayout(TSSimplepush);
    page->addWidget(test);
    page->addWidget(recipients, 1);
    PCEinstellungen->addTab(TSSimplepush, QStringLiteral("Simlepush"));

    connect(BSendSimplepush, &QPushButton::clicked, this, &TFEinstellungen::BSendSimplepushClick);
    connect(LVSimplepush, &QTableView::clicked, this, &TFEinstellungen::LVSimplepushClick);
    // A double click goes straight to the edit slot, which also copies the edited key into the
    // test field. The first click of the pair has already put the old key there.
    connect(LVSimplepush, &QTableView::doubleClicked, this,
            &TFEinstellungen::MIEditSimplePushRecipientClick);
    connect(m_simplepushPage.Model, &TRecipientListModel::UserToggled, this,
            &TFEinstellungen::LVSimplepushItemChecked);
    connect(MIAddSimplePushRecipient, &QAction::triggered, this,
            &TFEinstellungen::MIAddSimplePushRecipientClick);
    connect(MIEditSimplePushRecipient, &QAction::triggered, this,
            &TFEinstellungen::MIEditSimplePushRecipientClick);
    connect(MIDeleteSimplePushRecipient, &QAction::triggered, this,
            &TFEinstellungen::MIDeleteSimplePushRecipientClick);
    connect(LVSimplepush, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) {
                PMSimplepushRecipientListPopup();
                PMSimplepushRecipientList->popup(LVSimplepush->viewport()->mapToGlobal(position));
            });
}

// Builds the table, failure line and menu of one recipient page and stores them in `page`; the
// caller connects the actions and signals that differ between the pages. `page` is kept by
// reference in a connection below, so it has to live as long as the view. Both callers pass a
// member of the window.
QWidget* TFEinstellungen::CreateRecipientGroup(TRecipientPage& page, const QString& caption,
                                               const QStringList& headers, const QList<int>& widths,
                                               QWidget* parent) {
    auto* group = new QGroupBox(caption, parent);
    page.Model = new TRecipientListModel(*page.List, headers, this);
    page.View = new QTableView(group);
    page.View->setModel(page.Model);
    page.View->setSelectionBehavior(QAbstractItemView::SelectRows);
    page.View->setSelectionMode(QAbstractItemView::SingleSelection);
    // Texts are edited in the dialog, not in the cell, so a double click opens no cell editor. The
    // check boxes still react, since the view's delegate handles clicks on them apart from the
    // edit triggers.
    page.View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    page.View->setShowGrid(true);
    page.View->setWordWrap(false);
    // Tab leaves the table for the next control instead of moving from cell to cell.
    page.View->setTabKeyNavigation(false);
    page.View->setContextMenuPolicy(Qt::CustomContextMenu);
    page.View->verticalHeader()->hide();
    // All rows keep one height, taken from the font plus 6 pixels, and the user cannot drag them.
    page.View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    page.View->verticalHeader()->setDefaultSectionSize(page.View->fontMetrics().height() + 6);
    page.View->horizontalHeader()->setHighlightSections(false);
    // The last column takes the width that is left, so its entry in `widths` gives no fixed size;
    // the first column keeps its own until the user drags it.
    page.View->horizontalHeader()->setStretchLastSection(true);
    page.View->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < widths.size(); ++column)
        page.View->setColumnWidth(column, widths[column]);

    // Stands under the table and stays hidden until ShowRecipientFailure() gets a text. The text
    // can be selected with the mouse, for instance to copy a path out of it.
    page.Failure = new QLabel(group);
    page.Failure->setWordWrap(true);
    page.Failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = page.Failure->palette();
    red.setColor(QPalette::WindowText, QColor(200, 0, 0));
    page.Failure->setPalette(red);
    page.Failure->hide();

    page.Menu = new QMenu(page.View);
    page.Add = new QAction(QStringLiteral("Eintrag &hinzufügen"), page.View);
    page.Add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    page.Edit = new QAction(QStringLiteral("Eintrag &bearbeiten"), page.View);
    page.Edit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // Nothing is selected at first. From then on UpdateRecipientActions() switches this action and
    // the one for deleting.
    page.Edit->setEnabled(false);
    page.Delete = new QAction(QStringLiteral("Eintrag &löschen"), page.View);
    page.Delete->setShortcut(QKeySequence(Qt::Key_Delete));
    page.Delete->setEnabled(false);
    // The keys belong to the list: elsewhere on the page Ctrl+A selects an edit's text.
    for (QAction* action : {page.Add, page.Edit, page.Delete}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        // A widget shortcut works for the widget that holds the action and has the focus. Being in
        // the menu alone would not make the key work while the menu is closed.
        page.View->addAction(action);
    }
    page.Menu->addAction(page.Add);
    page.Menu->addAction(page.Edit);
    page.Menu->addSeparator();
    page.Menu->addAction(page.Delete);

    // The selection model exists once setModel() has run, so this has to come after it. Another
    // setModel() on the view would bring a new selection model without this connection, and the
    // actions would no longer follow the selection.
    connect(page.View->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, &page] { UpdateRecipientActions(page); });

    auto* layout = new QVBoxLayout(group);
    layout->addWidget(page.View, 1);
    layout->addWidget(page.Failure);
    return group;
}

void TFEinstellungen::CreateBackupPage() {
    TSBackup = new QWidget(PCEinstellungen);
    TSBackup->setObjectName(QStringLiteral("TSBackup"));

    auto* listLabel = new QLabel(QStringLiteral("Alte Backup Dateien"), TSBackup);
    LBOldBackups = new QListWidget(TSBackup);
    LBOldBackups->setObjectName(QStringLiteral("LBOldBackups"));
    // Several files can be marked with Ctrl and Shift and deleted in one go.
    LBOldBackups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listLabel->setBuddy(LBOldBackups);

    auto* dateLabel = new QLabel(QStringLiteral("Backup Dateien vor diesem Datum"), TSBackup);
    // Its dateChanged signal is not connected here but at the end of the constructor, after the
    // first date has been set.
    DEBackupDate = new TCalendarDateEdit(TSBackup);
    DEBackupDate->setObjectName(QStringLiteral("DEBackupDate"));
    dateLabel->setBuddy(DEBackupDate);
    BDeleteOldBackups = new QPushButton(QStringLiteral("Ausgewählte Dateien löschen "), TSBackup);
    BDeleteOldBackups->setObjectName(QStringLiteral("BDeleteOldBackups"));
    BDeleteOldBackups->setAutoDefault(false);
    // Enabled by LBOldBackupsClick() while at least one file is selected.
    BDeleteOldBackups->setEnabled(false);
    CBAutoBackup = NewCheckBox(QStringLiteral("CBAutoBackup"),
                               QStringLiteral("Automatische Backups erstellen"),
                               QStringLiteral("Bei neuem Nachrichten Messenger Datei als Backup "
                                              "speichern"),
                               TSBackup);
    CBThinBackups = NewCheckBox(
        QStringLiteral("CBThinBackups"), QStringLiteral("Automatische Backups ausdünnen"),
        QStringLiteral("Von den automatischen Backups bleiben alle der letzten Stunde, dann je "
                       "eines pro Stunde, Tag und Woche"),
        TSBackup);

    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(dateLabel);
    dateRow->addWidget(DEBackupDate);
    dateRow->addStretch(1);
    dateRow->addWidget(BDeleteOldBackups);
    auto* page = new QVBoxLayout(TSBackup);
    page->addWidget(listLabel);
    page->addWidget(LBOldBackups, 1);
    page->addLayout(dateRow);
    page->addWidget(CBAutoBackup);
    page->addWidget(CBThinBackups);
    PCEinstellungen->addTab(TSBackup, QStringLiteral("Backup"));

    connect(LBOldBackups, &QListWidget::itemSelectionChanged, this,
            &TFEinstellungen::LBOldBackupsClick);
    connect(BDeleteOldBackups, &QPushButton::clicked, this,
            &TFEinstellungen::BDeleteOldBackupsClick);
}

// ---- the window's fields ---------------------------------------------------------------

void TFEinstellungen::LoadControls(const TSettingsData& settings) {
    // Fills every field from `settings`, apart from the autostart box. Fields edited since the
    // last call are overwritten, so this is also how entries that were not accepted are thrown
    // away.
    SEWebServerPort->setValue(settings.WebServerPort);
    RGPowerSupplyView->SetItemIndex(settings.PowerSupplyView);
    CBAutoBackup->setChecked(settings.AutoBackup);
    CBAutoHide->setChecked(settings.AutoHide);
    CBSearchUpdates->setChecked(settings.SearchUpdates);
    CBLogAktiv->setChecked(settings.LogAktiv);
    CBRecoverWithoutQuestion->setChecked(settings.RecoverWithoutQuestion);
    CBOpenLastFile->setChecked(settings.OpenLastFile);
    CBRetryNotifications->setChecked(settings.RetryNotifications);
    CBThinBackups->setChecked(settings.ThinBackups);
    // One address per line, the form that StoreControls() splits again with SplitAddressList().
    MNewModuleMailTo->setPlainText(settings.NewModuleMailTo.join(u'\n'));
    CBNewModulePush->setChecked(settings.NewModulePush);
    // Read from the desktop's own autostart entry, not from the settings, so the box shows the
    // real state even if the entry was added or removed outside the program.
    CBAutostart->setChecked(Autostart::IsEnabled());
    EEMailUserName->setText(settings.UserName);
    EEMailPassword->setText(settings.Password);
    EEMailHost->setText(settings.Host);
    SEEMailPort->setValue(settings.Port);
    EEMailDeliverName->setText(settings.DeliverName);
    EEMailDeliverAdress->setText(settings.DeliverAdress);
    RGAfterSend->SetItemIndex(settings.AfterSend);
    CBAckLinks->setChecked(settings.AckLinks);
    EPublicAddress->setText(settings.PublicAddress);
}

// Brings the autostart entry in line with the check box. When both agree nothing is written or
// logged, so an OK without a change leaves the entry alone. A new entry gets the path of the
// running executable. Success goes to the log; a failure goes to the log and is shown to the
// operator.
void TFEinstellungen::StoreAutostart() const {
    const bool wanted = CBAutostart->isChecked();
    if (wanted == Autostart::IsEnabled())
        return;
    QString error;
    if (Autostart::SetEnabled(wanted, QCoreApplication::applicationFilePath(), &error)) {
        m_state.Log((wanted ? QStringLiteral("Autostart-Eintrag angelegt: %1")
                            : QStringLiteral("Autostart-Eintrag entfernt: %1"))
                        .arg(Autostart::EntryPath()));
        return;
    }
    m_state.Log(error);
    m_dialogs.Warning(error);
}

void TFEinstellungen::StoreControls(TSettingsData& settings) const {
    // The counterpart of LoadControls(): a field added to one has to be added to the other, or it
    // is lost on the next OK.
    settings.WebServerPort = SEWebServerPort->value();
    // A value from the file that no item stands for stays as it was unless one is picked.
    if (RGPowerSupplyView->ItemIndex() >= 0)
        settings.PowerSupplyView = RGPowerSupplyView->ItemIndex();
    settings.AutoBackup = CBAutoBackup->isChecked();
    settings.AutoHide = CBAutoHide->isChecked();
    settings.SearchUpdates = CBSearchUpdates->isChecked();
    settings.LogAktiv = CBLogAktiv->isChecked();
    settings.RecoverWithoutQuestion = CBRecoverWithoutQuestion->isChecked();
    settings.OpenLastFile = CBOpenLastFile->isChecked();
    settings.RetryNotifications = CBRetryNotifications->isChecked();
    settings.ThinBackups = CBThinBackups->isChecked();
    settings.NewModuleMailTo = SplitAddressList(MNewModuleMailTo->toPlainText());
    settings.NewModulePush = CBNewModulePush->isChecked();
    // Acts on the desktop at once and is the one step here that can fail. It returns nothing:
    // after its warning the remaining fields are stored all the same.
    StoreAutostart();
    settings.UserName = EEMailUserName->text();
    settings.Password = EEMailPassword->text();
    settings.Host = EEMailHost->text();
    settings.Port = SEEMailPort->value();
    settings.DeliverName = EEMailDeliverName->text();
    settings.DeliverAdress = EEMailDeliverAdress->text();
    // The same rule as for PowerSupplyView: without a chosen item the stored value is kept.
    if (RGAfterSend->ItemIndex() >= 0)
        settings.AfterSend = RGAfterSend->ItemIndex();
    settings.AckLinks = CBAckLinks->isChecked();
    // Spaces around a pasted address are dropped; a field of spaces alone counts as empty.
    settings.PublicAddress = EPublicAddress->text().trimmed();
}

void TFEinstellungen::SelectServerPage() {
    PCEinstellungen->setCurrentWidget(TSServer);
}

bool TFEinstellungen::ServerPageSelected() const {
    return PCEinstellungen->currentWidget() == TSServer;
}

void TFEinstellungen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when the window is restored
    // after being minimised. The dialog was open all along, so the remembered port and the backup
    // list are not started over.
    if (event->spontaneous())
        return;
    // Lines arrived while the window was hidden, so the memo is rebuilt from the whole server log.
    // Otherwise it is left alone and keeps its scroll position.
    if (std::exchange(m_memoBehind, false)) {
        // Waiting lines are in the server log as well and would appear twice after the refill.
        m_pendingLogLines.clear();
        MLog->setPlainText(m_webService.ServerLog().Lines().join(u'\n'));
        MLog->moveCursor(QTextCursor::End);
    }
    // The other half of RestorePortOnCancel() in BAbbrechenClick(): taken at each showing, before
    // the operator can change or restart anything.
    m_webService.RememberPortForCancel();
    RefreshOldBackups();
}

// The Cancel button, Escape and the window's close button all end here, since QDialog turns
// closing into reject(). Undoing the port belongs here and not in the button's own slot, or two of
// the three ways would miss it.
void TFEinstellungen::reject() {
    QDialog::reject();
    BAbbrechenClick();
}

void TFEinstellungen::ShowServerLogLines(const QStringList& lines) {
    // Nobody sees the memo of a hidden window: it is filled from the server log when the
    // window is shown, so a burst of reports costs the window nothing here.
    if (!isVisible()) {
        m_memoBehind = true;
        return;
    }
    m_pendingLogLines += lines;
    // A pass that is already due takes the new lines along. Three reports before the timer fires
    // lead to one append.
    if (!m_logPass->isActive())
        m_logPass->start();
}

void TFEinstellungen::ShowPendingServerLogLines() {
    // The list can be emptied between the start of the timer and this call, by a cleared log or by
    // showEvent(). An append would then add an empty line.
    if (m_pendingLogLines.isEmpty())
        return;
    // Lines beyond the limit would be removed again right below, so they are not laid out at all.
    // With a limit of 1000 and 1200 lines waiting, the first 200 are dropped.
    if (m_pendingLogLines.size() > TServerLog::kMaxLines)
        m_pendingLogLines.remove(0, m_pendingLogLines.size() - TServerLog::kMaxLines);
    // One paragraph per line.
    MLog->appendPlainText(m_pendingLogLines.join(u'\n'));
    m_pendingLogLines.clear();
    // Only the newest lines stay. Not with the memo's own block limit: that walks the cursor
    // over every block it drops, laying each one out first.
    QTextDocument* document = MLog->document();
    // The memo holds one block per line, so the excess is the number of blocks to cut at the top.
    // With 5 too many, blocks 0 to 4 go: the cursor starts at position 0, selects up to the start
    // of block 5 and removes that range in one step.
    const int excess = document->blockCount() - TServerLog::kMaxLines;
    if (excess > 0) {
        QTextCursor cursor(document);
        cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// ---- web service -----------------------------------------------------------------------

void TFEinstellungen::ShowWebServiceState() {
    // The buttons and the port follow the real state of the service, also after a start
    // that failed.
    const bool active = m_webService.IsActive();
    // Start and stop exclude each other. The port is locked while the service runs, because it is
    // handed over in Start() and a change would have no effect until the next one.
    BServerdiensStarten->setEnabled(!active);
    BServerdiensStoppen->setEnabled(active);
    SEWebServerPort->setEnabled(!active);
    PHTMLConnect->setText(m_webService.PanelCaption());
    QPalette palette = PHTMLConnect->palette();
    palette.setColor(QPalette::Window,
                     m_webService.PanelRed() ? QColor(255, 0, 0) : QColor(0, 255, 0));
    // Black is set explicitly: the text colour of a dark desktop theme could be hard to read on
    // the bright red or green.
    palette.setColor(QPalette::WindowText, Qt::black);
    PHTMLConnect->setPalette(palette);
}

void TFEinstellungen::BServerdiensStartenClick() {
    // A start can also come through TBWebServerClick() while the window is hidden. The spin box
    // may then hold a number that was typed and not accepted, so the stored port is used.
    const int port = isVisible() ? SEWebServerPort->value() : m_state.Settings.WebServerPort;
    m_webService.Start(port);
    // Refreshed directly, so the display is right after a failed start too and does not depend on
    // a signal from the service.
    ShowWebServiceState();
}

void TFEinstellungen::BServerdiensStoppenClick() {
    m_webService.Stop();
    ShowWebServiceState();
}

// Switches the service to its other state by way of the two button slots, so the choice of port
// and the refresh of the display are the same as for the buttons.
void TFEinstellungen::TBWebServerClick() {
    if (m_webService.IsActive())
        BServerdiensStoppenClick();
    else
        BServerdiensStartenClick();
}

// Called from reject(), after the dialog has closed. Restoring the port may change the state of
// the service, so the display is refreshed afterwards.
void TFEinstellungen::BAbbrechenClick() {
    m_webService.RestorePortOnCancel();
    ShowWebServiceState();
}

// ---- windows opened from here ----------------------------------------------------------

void TFEinstellungen::SetLogViewer(TFLog* viewer) {
    // A viewer given here is used in place of one created by LogViewer(). The pointer is just
    // stored; the window does not become its owner.
    m_logViewer = viewer;
}

// As with the viewer: set it before the first use, or RecipientEditor() will already have made one
// of its own.
void TFEinstellungen::SetRecipientEditor(TFEditRecipients* editor) {
    m_recipientEditor = editor;
}

// Created at the first use and kept as a child of this window, so opening the log again shows the
// same viewer.
TFLog& TFEinstellungen::LogViewer() {
    if (!m_logViewer)
        m_logViewer = new TFLog(m_state.DataDir, m_dialogs, this);
    return *m_logViewer;
}

// One editor serves both recipient pages and is kept between calls. It still holds what was last
// typed, so a caller has to set every field and the contact caption before exec().
TFEditRecipients& TFEinstellungen::RecipientEditor() {
    if (!m_recipientEditor)
        m_recipientEditor = new TFEditRecipients(this);
    return *m_recipientEditor;
}

// Shown without blocking. If the viewer is already open, the calls after show() bring it to the
// front.
void TFEinstellungen::BOpenLogfileClick() {
    TFLog& viewer = LogViewer();
    viewer.show();
    viewer.raise();
    viewer.activateWindow();
}

// ---- test mail and test push -----------------------------------------------------------

bool TFEinstellungen::NetworkTestRunning() const {
    // True for a test mail as well as a test push, since both run on the same worker.
    return m_network->Busy();
}

// Sends with the values now in the fields, so an account can be tried before OK stores it. The
// query works on a copy: cancelling it leaves the proposed address unchanged, and an accepted one
// is proposed next time even if the mail fails.
void TFEinstellungen::BSendTestMailClick() {
    QString address = m_testMailAddress;
    if (!m_dialogs.InputQuery(QStringLiteral("E-Mail Empfänger"), QStringLiteral("E-Mail Adresse"),
                              address))
        return;
    m_testMailAddress = address;

    // The values as typed, not yet taken into the settings.
    TMailAccount account = TMailAccount::FromSettings(m_state.Settings);
    // The account starts from the stored settings, and the six values that have a field on the
    // page are replaced. Whatever else it contains stays as stored.
    account.Port = SEEMailPort->value();
    account.UserName = EEMailUserName->text();
    account.Password = EEMailPassword->text();
    account.Host = EEMailHost->text();
    account.DeliverAdress = EEMailDeliverAdress->text();
    account.DeliverName = EEMailDeliverName->text();
    const TMailMessage message = ComposeSettingsTestMail(address, account.DeliverAdress);
    // Blocks a second click while the mail is on its way; the callback passed to SendTestMail()
    // enables the button again.
    BSendTestMail->setEnabled(false);
    SendTestMail(*m_network, account, message, m_networkCancel, this, m_dialogs,
                 [this] { BSendTestMail->setEnabled(true); });
}

// Sends one push with the key in the test field, regardless of the recipient list. The texts are
// copied here, because the sending function runs on the worker and widgets may be touched on the
// GUI thread alone. The base address has no field on the page and comes from the settings.
void TFEinstellungen::BSendSimplepushClick() {
    const QString title = EDeviceName->text();
    const QString text = EMessageText->text();
    const QString key = EAPIKey->text();
    const QString baseUrl = m_state.Settings.PushBaseURL;
    // A key of spaces counts as missing. The check uses a trimmed copy; the key itself is sent as
    // typed.
    if (key.trimmed().isEmpty()) {
        m_dialogs.Information(
            QStringLiteral("Versand fehlgeschlagen: kein API-Key eingetragen "
                           "(ein Klick auf einen Eintrag der Empfänger Liste "
                           "setzt seinen Key ein)"));
        return;
    }
    BSendSimplepush->setEnabled(false);
    // The first function does the sending and captures copies, not the window. It also holds a
    // share of the cancel flag, so the flag still exists if the window goes first. The second gets
    // the result and may use the widgets.
    m_network->Run<bool>(
        [title, text, key, baseUrl, cancel = m_networkCancel] {
            return SendSimplepush(title, text, key, baseUrl, 10000, cancel.get());
        },
        this,
        [this](bool sent) {
            BSendSimplepush->setEnabled(true);
            ShowTestPushOutcome(sent, m_dialogs);
        });
}

// ---- recipient lists -------------------------------------------------------------------

void TFEinstellungen::LoadRecipientLists() {
    // The failures are indexed by recipient kind. value() gives an empty string for a missing
    // entry, which counts as success.
    const QStringList failures = m_engine.LoadRecipientLists();
    for (TRecipientPage* page : {&m_simplepushPage, &m_emailPage}) {
        const QString failure = failures.value(page->Kind);
        // The engine has replaced the lists behind the models, so the rows have to be read anew
        // before anything is selected or shown.
        page->Model->Reload();
        // Called by hand, because a selection model that is reset along with its model clears the
        // selection without sending selectionChanged.
        UpdateRecipientActions(*page);
        // An empty text hides a message left from an earlier attempt.
        ShowRecipientFailure(*page, failure);
        // The operator may not open this window for a long time; say it now as well.
        if (!failure.isEmpty())
            m_view.ShowNotice(QStringLiteral("Empfängerliste"), failure, 2);
    }
}

// Gives -1 when nothing is selected. The view allows one selected row, so the first is the only
// one.
int TFEinstellungen::SelectedRow(const TRecipientPage& page) const {
    const QModelIndexList rows = page.View->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Makes the row both current and selected, so keyboard and menu act on the same entry, and scrolls
// it into view. A negative row is ignored.
void TFEinstellungen::SelectRow(TRecipientPage& page, int row) {
    if (row < 0)
        return;
    const QModelIndex index = page.Model->index(row, 0);
    page.View->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page.View->scrollTo(index);
}

// Editing and deleting need a selected entry, adding does not. It runs on each selection change
// and is called directly where the selection may change without a signal.
void TFEinstellungen::UpdateRecipientActions(TRecipientPage& page) {
    const bool selected = SelectedRow(page) >= 0;
    page.Add->setEnabled(true);
    page.Edit->setEnabled(selected);
    page.Delete->setEnabled(selected);
}

void TFEinstellungen::ShowRecipientFailure(TRecipientPage& page, const QString& failure) {
    page.Failure->setText(failure);
    page.Failure->setVisible(!failure.isEmpty());
}

// Called after every change to a list, since OK and Cancel do not cover the lists. On failure the
// change stays in memory and in the view; the text remains under the table until a later save
// succeeds and hides it with an empty one.
void TFEinstellungen::SaveRecipients(TRecipientPage& page) {
    const QString failure = SaveRecipientListAndReport(*page.List, page.Kind, m_state);
    ShowRecipientFailure(page, failure);
    if (!failure.isEmpty())
        m_dialogs.Warning(failure);
}

// All fields of the shared editor are reset, because the last entry may still stand in them. A new
// entry starts as active. Cancelling leaves the list and its file untouched.
void TFEinstellungen::AddRecipient(TRecipientPage& page) {
    TFEditRecipients& editor = RecipientEditor();
    editor.ERecipientName->clear();
    editor.EContact->clear();
    editor.LContact->setText(page.ContactCaptionAdd);
    editor.CBrecipientAktiv->setChecked(true);
    if (editor.exec() != QDialog::Accepted)
        return;
    // The list keeps its own display order, so the new entry need not be in the last row;
    // AddEntry() returns where it went.
    SelectRow(page, page.Model->AddEntry(editor.Record()));
    SaveRecipients(page);
}

// Changes the selected entry and returns its new row, or -1 when nothing is selected or the dialog
// was cancelled. It does not save: the callers do, after using the row for what their page needs.
int TFEinstellungen::EditRecipient(TRecipientPage& page) {
    const int row = SelectedRow(page);
    if (row < 0)
        return -1;
    TFEditRecipients& editor = RecipientEditor();
    // The reference is used before the dialog opens and not after ReplaceEntry(), which changes
    // the list it points into.
    const TRecipientData& entry = page.Model->Entry(row);
    editor.ERecipientName->setText(entry.Name());
    editor.EContact->setText(entry.ContactText());
    editor.CBrecipientAktiv->setChecked(entry.IsAktiv());
    editor.LContact->setText(page.ContactCaptionEdit);
    if (editor.exec() != QDialog::Accepted)
        return -1;
    // A new name can move the entry in the display order, so `row` no longer has to be right from
    // here on. The returned row is the one to select and to read from.
    const int moved = page.Model->ReplaceEntry(row, editor.Record());
    SelectRow(page, moved);
    return moved;
}

// Does nothing without a selection or without a yes to the question. The actions are updated after
// the removal, because no row may be left to edit or delete.
void TFEinstellungen::DeleteRecipient(TRecipientPage& page) {
    const int row = SelectedRow(page);
    if (row < 0)
        return;
    if (!m_dialogs.Confirm(
            QStringLiteral("Sollen der ausgewählte Eintrag wirklich gelöscht werden?")))
        return;
    page.Model->RemoveEntry(row);
    UpdateRecipientActions(page);
    SaveRecipients(page);
}

// Clicking a recipient makes its address the proposal for the next test mail. A click that leaves
// no row selected keeps the earlier one.
void TFEinstellungen::LVEMailRecipientsClick() {
    const int row = SelectedRow(m_emailPage);
    if (row >= 0)
        m_testMailAddress = m_emailPage.Model->Entry(row).ContactText();
}

void TFEinstellungen::LVEMailRecipientsDblClick() {
    MIEditEMailRecipientClick();
}

// The row is not needed, since the list is saved as a whole.
void TFEinstellungen::LVEMailRecipientsItemChecked(int) {
    SaveRecipients(m_emailPage);
}

// Clicking a recipient copies its key into the test field, replacing what was typed there.
void TFEinstellungen::LVSimplepushClick() {
    const int row = SelectedRow(m_simplepushPage);
    if (row >= 0)
        EAPIKey->setText(m_simplepushPage.Model->Entry(row).ContactText());
}

void TFEinstellungen::LVSimplepushItemChecked(int) {
    SaveRecipients(m_simplepushPage);
}

void TFEinstellungen::MIAddEMailRecipientClick() {
    AddRecipient(m_emailPage);
}

void TFEinstellungen::MIAddSimplePushRecipientClick() {
    AddRecipient(m_simplepushPage);
}

// Saves when the entry was really replaced; a cancelled dialog writes no file.
void TFEinstellungen::MIEditEMailRecipientClick() {
    if (EditRecipient(m_emailPage) >= 0)
        SaveRecipients(m_emailPage);
}

void TFEinstellungen::MIEditSimplePushRecipientClick() {
    const int row = EditRecipient(m_simplepushPage);
    if (row < 0)
        return;
    // Read with the row after the edit, so the test field gets the key just entered even if the
    // entry has moved.
    EAPIKey->setText(m_simplepushPage.Model->Entry(row).ContactText());
    SaveRecipients(m_simplepushPage);
}

void TFEinstellungen::MIDeleteEMailRecipientClick() {
    DeleteRecipient(m_emailPage);
}

void TFEinstellungen::MIDeleteSimplePushRecipientClick() {
    DeleteRecipient(m_simplepushPage);
}

// Called right before the menu opens, so its entries fit the current selection.
void TFEinstellungen::PMEMailRecipientListPopup() {
    UpdateRecipientActions(m_emailPage);
}

void TFEinstellungen::PMSimplepushRecipientListPopup() {
    UpdateRecipientActions(m_simplepushPage);
}

// ---- old backups -----------------------------------------------------------------------

void TFEinstellungen::RefreshOldBackups() {
    // Row i of the list box stands for m_oldBackups[i], and deleting relies on that. Whoever
    // changes one has to refill the other in the same order; sorting the list box by itself would
    // make the wrong files go.
    m_oldBackups = ListOldBackups(m_state, DEBackupDate->date());
    LBOldBackups->clear();
    for (const TFileInfo& file : m_oldBackups)
        LBOldBackups->addItem(OldBackupLine(file));
    // The new rows are not selected, so there is nothing to delete yet.
    BDeleteOldBackups->setEnabled(false);
}

void TFEinstellungen::LBOldBackupsClick() {
    BDeleteOldBackups->setEnabled(!LBOldBackups->selectedItems().isEmpty());
}

// Collects the numbers of the selected rows from top to bottom and hands them over together with
// m_oldBackups, the list they index. The date is not looked at again: what goes is what was
// selected on the screen. Without a yes to the question nothing is touched.
void TFEinstellungen::BDeleteOldBackupsClick() {
    if (!m_dialogs.Confirm(
            QStringLiteral("Sollen die ausgewählten Dateien wirklich gelöscht werden?")))
        return;
    std::vector<int> selected;
    for (int row = 0; row < LBOldBackups->count(); ++row)
        if (LBOldBackups->item(row)->isSelected())
            selected.push_back(row);
    const int deleted = DeleteOldBackups(m_state, m_oldBackups, selected);
    // Refilled from m_oldBackups as it stands after the call, which keeps rows and entries matched
    // for a further deletion.
    LBOldBackups->clear();
    for (const TFileInfo& file : m_oldBackups)
        LBOldBackups->addItem(OldBackupLine(file));
    BDeleteOldBackups->setEnabled(false);
    // The number comes from DeleteOldBackups(), not from the selection, so the two can differ.
    m_dialogs.Information(QString::number(deleted) + QStringLiteral(" Datien wurden gelöcht!"));
}
