/*
 * Puts messages, questions and file choices to the user through Qt dialogs and hands addresses and
 * files to the desktop. The message boxes, the input query and the file dialogs ask
 * ProgramEnding() first and, once it is true, give their negative answer without showing anything.
 * Confirm, InputQuery and the file dialogs wait in a nested event loop, while OpenBox returns at
 * once and reports through its callback. The boxes take their parent from Parent().
 */
#include "ui/common/TQtDialogs.h"

#include "ui/common/FileDialogFilter.h"
#include "ui/common/OpenBoxes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

// An empty result stands for each way of getting no file: the program ending, a cancel, or a save
// folder that does not exist.
QString FileDialog(QWidget* parent, const TFileDialogOptions& options, bool save) {
    if (ProgramEnding())
        return {};
    QFileDialog dialog(parent, options.Title, options.InitialDir, QtFileFilter(options.Filter));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.selectNameFilter(QtFileFilterEntry(options.Filter, 0));
    QString suffix = options.DefaultExt;
    // ".csv" and "csv" both become "csv"; only one leading dot is dropped.
    if (suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (save && !options.OverwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // An absolute preset overrides InitialDir: "/data/logs/a.txt" opens "/data/logs" with "a.txt"
    // filled in. A bare name keeps the initial folder.
    if (!options.FileName.isEmpty()) {
        const QFileInfo preset(options.FileName);
        if (preset.isAbsolute())
            dialog.setDirectory(preset.absolutePath());
        dialog.selectFile(preset.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString chosen = dialog.selectedFiles().constFirst();
    // The folder of a file to be saved must exist.
    if (save && !QFileInfo(chosen).absoluteDir().exists())
        return {};
    return chosen;
}

}  // namespace

// m_parent clears itself when the window is destroyed, so the active window steps in. That may be
// null, which leaves the box without a parent.
QWidget* TQtDialogs::Parent() const {
    return m_parent ? m_parent.data() : QApplication::activeWindow();
}

bool TQtDialogs::Confirm(const QString& text) {
    if (ProgramEnding())
        return false;
    // Yes is the default button, so Enter accepts; closing the box without a choice counts as No.
    return QMessageBox::question(Parent(), QStringLiteral("Bestätigung"), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void TQtDialogs::Information(const QString& text) {
    if (ProgramEnding())
        return;
    QMessageBox::information(Parent(), QStringLiteral("Information"), text);
}

void TQtDialogs::Warning(const QString& text) {
    if (ProgramEnding())
        return;
    QMessageBox::warning(Parent(), QStringLiteral("Warnung"), text);
}

void TQtDialogs::Error(const QString& text) {
    if (ProgramEnding())
        return;
    QMessageBox::critical(Parent(), QStringLiteral("Fehler"), text);
}

// `closed` runs on either path and must hold a callable function: at once when the program is
// ending, otherwise when the box is destroyed.
void TQtDialogs::OpenBox(TBoxKind kind, const QString& text, std::function<void()> closed) {
    if (ProgramEnding()) {
        closed();
        return;
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title = QStringLiteral("Information");
    switch (kind) {
        case TBoxKind::Information:
            break;
        case TBoxKind::Warning:
            icon = QMessageBox::Warning;
            title = QStringLiteral("Warnung");
            break;
        case TBoxKind::Error:
            icon = QMessageBox::Critical;
            title = QStringLiteral("Fehler");
            break;
        case TBoxKind::ProgramError:
            icon = QMessageBox::Critical;
            title = QStringLiteral("Larkwire Server");
            break;
    }
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, Parent());
    // Closing the box destroys it, and the destruction is what runs `closed`. Without this a
    // dismissed box would only be hidden and the caller would not hear of it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Also when the box goes with its parent window, unanswered.
    QObject::connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
    box->show();
}

// `value` is the preset and the result; it changes only when true is returned.
bool TQtDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    if (ProgramEnding())
        return false;
    // Wide enough for a whole mail address, which the default width cuts. Held by a guard:
    // the end of the program may take the parent, and the box with it, while it is open.
    QPointer<QInputDialog> dialog = new QInputDialog(Parent());
    // The box must outlive exec(), because its text is read afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(prompt);
    dialog->setTextValue(value);
    dialog->setMinimumWidth(
        std::max(420, dialog->fontMetrics().horizontalAdvance(value + QStringLiteral("MMMM"))));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The guard is null when the parent took the box along; neither reading nor deleting it is
    // allowed then.
    if (!dialog)
        return false;
    // The program may have begun to end while the box was open; that counts as a cancel even after
    // OK.
    const bool ok = accepted && !ProgramEnding();
    if (ok)
        value = dialog->textValue();
    delete dialog;
    return ok;
}

QString TQtDialogs::OpenFileName(const TFileDialogOptions& options) {
    return FileDialog(Parent(), options, false);
}

QString TQtDialogs::SaveFileName(const TFileDialogOptions& options) {
    return FileDialog(Parent(), options, true);
}

bool TQtDialogs::OpenUrl(const QString& url) {
    // A mail address with subject and body carries blanks; the mail program gets them encoded.
    const QUrl::ParsingMode mode = url.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)
                                       ? QUrl::TolerantMode
                                       : QUrl::StrictMode;
    // An existing absolute path becomes a file URL. Parsed as an address, "C:/a#1.txt" would give
    // the scheme "c" and the fragment "1.txt".
    const QUrl target = QFileInfo(url).isAbsolute() && QFileInfo::exists(url)
                            ? QUrl::fromLocalFile(url)
                            : QUrl(url, mode);
    if (!target.isValid())
        return false;
    return QDesktopServices::openUrl(target);
}
