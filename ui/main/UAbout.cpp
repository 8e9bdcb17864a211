/*
 * Builds a fixed-size modal box with the program's picture and version and the maker's lines, in
 * which two labels act as links. The constructor lays the widgets out once; FormActivate fills
 * them from the settings at its end and again on every window activation, so changed settings show
 * without building the box anew. Mouse events of the panel and the links come in through
 * eventFilter, which turns moves into link colours and a left release into Label5Click. The state
 * and the dialogs are held by reference and must outlive the box.
 */
#include "ui/main/UAbout.h"

#include "core/ProgramVersion.h"
#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TPictures.h"
#include "ui/common/WindowKeys.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// With CustomizeWindowHint only the title bar parts listed here appear, so the box has no minimize
// or maximize button to go against its fixed size.
TFAbout::TFAbout(const TServerState& state, TDialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      m_state(state),
      m_dialogs(dialogs) {
    setObjectName(QStringLiteral("FAbout"));
    setWindowTitle(QStringLiteral("Über Larkwire Server"));
    setModal(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);

    ILogo = new QLabel(Panel1);
    ILogo->setObjectName(QStringLiteral("ILogo"));
    ILogo->setFixedSize(58, 60);
    ILogo->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont nameFont(QStringLiteral("Arial"));
    nameFont.setPixelSize(13);
    nameFont.setBold(true);
    Label1->setFont(nameFont);
    QPalette black = Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(black);

    Label2 = new QLabel(QStringLiteral("Autor: Larkwire Entwicklerteam"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3 = new QLabel(Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label4 = new QLabel(QStringLiteral("Weitere Informationen erhalten Sie unter:"), Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));

    // Turns a plain label into a link. Without mouse tracking Qt sends moves only while a button
    // is held, and pointing alone would not colour the link; the event filter then brings moves
    // and clicks to this box. PlainText keeps a setting that contains markup from being shown as
    // rich text.
    auto makeLink = [this](const char* name, const char* hint) {
        auto* label = new QLabel(Panel1);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setToolTip(QString::fromUtf8(hint));
        label->setCursor(Qt::PointingHandCursor);
        QFont underlined = label->font();
        underlined.setUnderline(true);
        label->setFont(underlined);
        label->setMouseTracking(true);
        label->installEventFilter(this);
        return label;
    };
    Label5 = makeLink("Label5", "Klicken Sie hier um zur Homepage zu gelangen");
    Label6 = makeLink("Label6", "Klicken Sie hier um eine e-Mail zu schreiben");
    for (QLabel* label : {Label1, Label2, Label3, Label4})
        label->setTextFormat(Qt::PlainText);
    // Leaving a link is noticed only by the next move over the panel, so the panel needs tracking
    // and the filter as well.
    Panel1->setMouseTracking(true);
    Panel1->installEventFilter(this);

    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    grid->addWidget(ILogo, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(Label1, 0, 1);
    grid->addWidget(Label2, 1, 1);
    grid->addWidget(Label3, 2, 1);
    grid->setRowMinimumHeight(3, 8);
    grid->addWidget(Label4, 4, 0, 1, 2);
    grid->addWidget(Label5, 5, 0, 1, 2);
    grid->addWidget(Label6, 6, 0, 1, 2);
    // Inside the panel: the client area keeps its size.
    BClose = NewCloseButton(this);
    // Adding the button to the grid makes it a child of Panel1, although it was created for the
    // box. Row 7 takes the spare height, which keeps the button at the bottom edge.
    grid->addWidget(BClose, 7, 1, Qt::AlignRight | Qt::AlignBottom);
    grid->setRowStretch(7, 1);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(Panel1);
    // The size has to be fixed before the box is centred, since the position is worked out from
    // rect().
    setFixedSize(322, 193);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    InstallHelpKey(this, THelpWindow::InfoSection);
    FormActivate();
}

bool TFAbout::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(event);
}

// Ends with Panel1MouseMove, so both links start in the highlight colour even if one was blue when
// the box lost the activation.
void TFAbout::FormActivate() {
    const QIcon icon = TPictures::Picture(TPictures::ApplicationPictureName());
    ILogo->setPixmap(icon.pixmap(QSize(58, 58)));
    Label1->setText(
        QStringLiteral("%1, Version: %2").arg(QStringLiteral("Larkwire Server"), GetFileVersion()));
    Label3->setText(m_state.Settings.MakerLine);
    Label5->setText(m_state.Settings.MakerWebAddress);
    Label6->setText(m_state.Settings.MakerServiceAddress);
    setWindowTitle(QStringLiteral("Über Larkwire Server"));
    Panel1MouseMove();
}

QString TFAbout::ServiceMailAddress() const {
    return QStringLiteral("mailto:") + m_state.Settings.MakerServiceAddress +
           QStringLiteral("?subject=") + u' ' + ProductShortName() + u' ' + u'V' + u' ' +
           GetFileVersion() + QStringLiteral("&body= Geben Sie hier ihre Frage ein ...");
}

// Any sender other than Label5, null included, opens the mail.
void TFAbout::Label5Click(QObject* sender) {
    if (sender == Label5)
        m_dialogs.OpenUrl(m_state.Settings.MakerWebAddress);
    else
        m_dialogs.OpenUrl(ServiceMailAddress());
}

void TFAbout::SetLinkColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Each of the move handlers colours both links, so going straight from one link to the other
// leaves no blue one behind.
void TFAbout::Label5MouseMove() {
    SetLinkColor(Label5, QColor(0, 0, 255));
    SetLinkColor(Label6, palette().color(QPalette::Highlight));
}

void TFAbout::Label6MouseMove() {
    SetLinkColor(Label6, QColor(0, 0, 255));
    SetLinkColor(Label5, palette().color(QPalette::Highlight));
}

void TFAbout::Panel1MouseMove() {
    SetLinkColor(Label5, palette().color(QPalette::Highlight));
    SetLinkColor(Label6, palette().color(QPalette::Highlight));
}

// Returning true ends the event here. Moves over the panel are only noted and still go on to
// QDialog, as do releases of other buttons.
bool TFAbout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        // A move over a link ends there: passed on to the panel it would undo the colour.
        if (watched == Label5) {
            Label5MouseMove();
            return true;
        }
        if (watched == Label6) {
            Label6MouseMove();
            return true;
        }
        if (watched == Panel1)
            Panel1MouseMove();
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
               (watched == Label5 || watched == Label6)) {
        Label5Click(watched);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
