#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TDialogs;
class TServerState;

// The about box: the program's name and version and two links to the maker, whose line,
// web address and service address are settings. Filled again on every activation.
class TFAbout : public QDialog {
    Q_OBJECT
public:
    TFAbout(const TServerState& state, TDialogs& dialogs, QWidget* parent = nullptr);

    void FormActivate();
    // The click on either link: the web address, or a mail to the service address.
    void Label5Click(QObject* sender);
    // Pointing at a link colours it pure blue and the other in the highlight colour;
    // pointing at the panel gives both the highlight colour again.
    void Label5MouseMove();
    void Label6MouseMove();
    void Panel1MouseMove();

    // "mailto:<service>?subject= <product> V <version>&body= Geben Sie hier ihre Frage ein ..."
    QString ServiceMailAddress() const;

    QFrame* Panel1 = nullptr;
    QLabel* ILogo = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* BClose = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetLinkColor(QLabel* label, const QColor& color);

    const TServerState& m_state;
    TDialogs& m_dialogs;
};
