#pragma once

#include <QString>

// What a file dialog is asked to show. Filter uses the "Beschreibung|*.ext|…" form.
struct TFileDialogOptions {
    QString Title;
    QString Filter;
    QString DefaultExt;  // with the dot: ".lkf"
    QString FileName;    // preset file name
    QString InitialDir;
    bool FileMustExist = false;    // open dialog
    bool OverwritePrompt = false;  // save dialog
};

// Every question, message and file dialog of the program goes through this seam.
// The windows install message boxes and file dialogs; tests script the answers and
// read back what was asked, word for word.
class TDialogs {
public:
    virtual ~TDialogs() = default;

    virtual bool Confirm(const QString& text) = 0;  // Yes/No; true on Yes
    virtual void Information(const QString& text) = 0;
    virtual void Warning(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // The application's standard error box, titled "Larkwire Server".
    virtual void ProgramError(const QString& text) = 0;
    // Returns false when cancelled; `value` holds the pre-filled text and the answer.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // The chosen path, or an empty text when cancelled.
    virtual QString OpenFileName(const TFileDialogOptions& options) = 0;
    virtual QString SaveFileName(const TFileDialogOptions& options) = 0;
    // Opens an address or a document with the desktop's default program.
    virtual bool OpenUrl(const QString& url) = 0;
};

// Answers No and Cancel and shows nothing: for code that runs without any window.
class TSilentDialogs : public TDialogs {
public:
    bool Confirm(const QString&) override { return false; }
    void Information(const QString&) override {}
    void Warning(const QString&) override {}
    void Error(const QString&) override {}
    void ProgramError(const QString&) override {}
    bool InputQuery(const QString&, const QString&, QString&) override { return false; }
    QString OpenFileName(const TFileDialogOptions&) override { return {}; }
    QString SaveFileName(const TFileDialogOptions&) override { return {}; }
    bool OpenUrl(const QString&) override { return false; }
};
