#pragma once

#include <QString>

#include <functional>
#include <memory>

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

// The boxes ShowBox opens. ProgramError is the application's standard error box, titled
// "Larkwire Server".
enum class TBoxKind { Information, Warning, Error, ProgramError };

// Every question, message and file dialog of the program goes through this seam.
// The windows install message boxes and file dialogs; tests script the answers and
// read back what was asked, word for word.
class TDialogs {
public:
    TDialogs();
    virtual ~TDialogs();
    TDialogs(const TDialogs&) = delete;
    TDialogs& operator=(const TDialogs&) = delete;

    // These wait for the operator's answer: for the operator's own commands.
    virtual bool Confirm(const QString& text) = 0;  // Yes/No; true on Yes
    virtual void Information(const QString& text) = 0;
    virtual void Warning(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // Returns false when cancelled; `value` holds the pre-filled text and the answer.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // The chosen path, or an empty text when cancelled.
    virtual QString OpenFileName(const TFileDialogOptions& options) = 0;
    virtual QString SaveFileName(const TFileDialogOptions& options) = 0;
    // Opens an address or a document with the desktop's default program.
    virtual bool OpenUrl(const QString& url) = 0;

    // Shows a box and returns at once: the dispatch tick, the idle pass and the program-wide
    // handler must go on while a box waits on an unattended machine. While a box of the same
    // kind and text is still open, no second one opens, so a repeating error never piles up
    // boxes (its callers log every occurrence themselves).
    void ShowBox(TBoxKind kind, const QString& text);
    int OpenBoxCount() const;

    // The dialogs for background work, which never asks the operator: its messages become
    // boxes of ShowBox, its questions are answered No and its file and input dialogs
    // cancelled. Lives as long as this object.
    TDialogs& Unattended();

protected:
    // Opens a box without waiting for it; `closed` is called once the operator closed it
    // (at once, where nothing stays on screen). `closed` may outlive this object.
    virtual void OpenBox(TBoxKind kind, const QString& text, std::function<void()> closed) = 0;

private:
    struct TOpenBoxes;
    std::shared_ptr<TOpenBoxes> m_openBoxes;
    std::unique_ptr<TDialogs> m_unattended;
};

// Answers No and Cancel and shows nothing: for code that runs without any window.
class TSilentDialogs : public TDialogs {
public:
    bool Confirm(const QString&) override { return false; }
    void Information(const QString&) override {}
    void Warning(const QString&) override {}
    void Error(const QString&) override {}
    bool InputQuery(const QString&, const QString&, QString&) override { return false; }
    QString OpenFileName(const TFileDialogOptions&) override { return {}; }
    QString SaveFileName(const TFileDialogOptions&) override { return {}; }
    bool OpenUrl(const QString&) override { return false; }

protected:
    void OpenBox(TBoxKind, const QString&, std::function<void()> closed) override { closed(); }
};
