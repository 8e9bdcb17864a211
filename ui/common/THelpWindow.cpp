/*
 * Shows the handbook in a text browser and ties the help key of other windows to it.
 * InstallHelpKey puts a shortcut on a window; when pressed, it looks for that window's help
 * window, creates one if there is none, and asks it for the section. The help window is a child of
 * the window it serves, and that is also how it is found again.
 */
#include "ui/common/THelpWindow.h"

#include "ui/common/TPictures.h"
#include "ui/common/WindowKeys.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Larkwire Server - Hilfe"));
    setWindowIcon(TPictures::Picture(TPictures::ApplicationPictureName()));
    Browser = new QTextBrowser(this);
    Browser->setObjectName(QStringLiteral("HelpBrowser"));
    Browser->setOpenLinks(true);
    Browser->setOpenExternalLinks(false);  // the handbook links only to itself
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 4);
    buttons->addStretch(1);
    buttons->addWidget(NewCloseButton(this));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Browser);
    layout->addLayout(buttons);
    resize(720, 560);
    InstallEscapeKey(this);
    // The help window is a window of its own, so it needs its own shortcut for the time it is
    // active.
    auto* contents = new QShortcut(QKeySequence::HelpContents, this);
    contents->setContext(Qt::WindowShortcut);
    connect(contents, &QShortcut::activated, this, [this] { ShowSection(ContentsSection); });
}

void THelpWindow::ShowSection(const QString& section) {
    // Shown first: the browser scrolls to the section only once it knows its own size.
    show();
    raise();
    activateWindow();
    QUrl page(QStringLiteral("qrc:/help/handbuch.html"));
    page.setFragment(section);
    Browser->setSource(page);
}

// Read from the browser's current address, so it also follows links the user clicks in the
// handbook.
QString THelpWindow::Section() const {
    return Browser->source().fragment();
}

void InstallHelpKey(QWidget* window, const QString& section) {
    // The section is copied into the lambda, as the reference would not outlive this call.
    InstallHelpKey(window, [section] { return section; });
}

void InstallHelpKey(QWidget* window, std::function<QString()> section) {
    auto* key = new QShortcut(QKeySequence::HelpContents, window);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window, [window, section = std::move(section)] {
        THelpWindow* help = HelpWindowOf(window);
        if (!help)
            help = new THelpWindow(window);
        // Asked at each key press, so the answer can change with the page being shown.
        help->ShowSection(section());
    });
}

THelpWindow* HelpWindowOf(const QWidget* window) {
    // Direct children only: a dialog below this window may have a help window of its own, which a
    // search in depth could return instead.
    return window->findChild<THelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
}
