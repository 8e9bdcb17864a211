#pragma once

#include "core/TDialogs.h"

#include <QPointer>
#include <QWidget>

// The dialog seam of the running program: message boxes, the input query, file dialogs
// and the desktop's default programs. Once the program is ending on a signal (OpenBoxes.h)
// it shows nothing more and answers No or Cancel.
class TQtDialogs : public TDialogs {
public:
    // Boxes are centred on `parent` (the main window) once it is set.
    void SetParent(QWidget* parent) { m_parent = parent; }

    bool Confirm(const QString& text) override;
    void Information(const QString& text) override;
    void Warning(const QString& text) override;
    void Error(const QString& text) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(const TFileDialogOptions& options) override;
    QString SaveFileName(const TFileDialogOptions& options) override;
    bool OpenUrl(const QString& url) override;

protected:
    // A box that is not modal: the window and the event loop go on while it is open.
    void OpenBox(TBoxKind kind, const QString& text, std::function<void()> closed) override;

private:
    QWidget* Parent() const;
    QPointer<QWidget> m_parent;
};
