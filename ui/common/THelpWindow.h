#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

// The program's handbook, a German HTML page in the resources, in a window of its own. Each
// window opens it with F1 at its own section; the help window belongs to that window, so it
// can be used while that window is a modal dialog.
class THelpWindow : public QWidget {
    Q_OBJECT
public:
    // The handbook's sections.
    static inline const QString MainWindowSection = QStringLiteral("hauptfenster");
    static inline const QString EditorSection = QStringLiteral("erfassung");
    static inline const QString SettingsSection = QStringLiteral("einstellungen");
    static inline const QString RecipientsSection = QStringLiteral("empfaenger");
    static inline const QString LogSection = QStringLiteral("protokoll");
    static inline const QString ModulesSection = QStringLiteral("module");
    static inline const QString DataFolderSection = QStringLiteral("datenordner");
    static inline const QString InfoSection = QStringLiteral("info");

    explicit THelpWindow(QWidget* parent);

    void ShowSection(const QString& section);
    QString Section() const;  // the anchor shown last

    QTextBrowser* Browser = nullptr;
};

// F1 in `window` shows the handbook at `section`.
void InstallHelpKey(QWidget* window, const QString& section);
// The help window F1 opened for `window`, or nullptr.
THelpWindow* HelpWindowOf(const QWidget* window);
