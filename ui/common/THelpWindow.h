#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QTextBrowser;

// The program's handbook, a German HTML page in the resources, in a window of its own. Each
// window opens it with F1 at its own section; the help window belongs to that window, so it
// can be used while that window is a modal dialog. F1 in the handbook shows its contents;
// Escape and its button close it.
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
    static inline const QString ContentsSection = QStringLiteral("inhalt");
    static inline const QString OverviewSection = QStringLiteral("uebersicht");
    static inline const QString HistorySection = QStringLiteral("verlauf");
    static inline const QString SilenceWatchSection = QStringLiteral("stille");
    static inline const QString MailSection = QStringLiteral("email");
    static inline const QString BackupSection = QStringLiteral("sicherungen");
    static inline const QString ServiceSection = QStringLiteral("dienst");
    static inline const QString RecoverySection = QStringLiteral("wiederherstellung");
    static inline const QString DeliveryLogSection = QStringLiteral("zustellprotokoll");
    static inline const QString RetrySection = QStringLiteral("wiederholungen");
    static inline const QString ReminderSection = QStringLiteral("erinnerungen");
    static inline const QString PhoneSection = QStringLiteral("telefon");
    static inline const QString AutostartSection = QStringLiteral("autostart");

    explicit THelpWindow(QWidget* parent);

    void ShowSection(const QString& section);
    QString Section() const;  // the anchor shown last

    QTextBrowser* Browser = nullptr;
};

// F1 in `window` shows the handbook at `section`.
void InstallHelpKey(QWidget* window, const QString& section);
// F1 in `window` shows the handbook at the section `section` names when F1 is pressed (a
// window with pages has one for each page).
void InstallHelpKey(QWidget* window, std::function<QString()> section);
// The help window F1 opened for `window`, or nullptr.
THelpWindow* HelpWindowOf(const QWidget* window);
