#pragma once

#include <QString>
#include <QStringList>

// The settings fields, named after their keys in Larkwire.ini, with their defaults.
struct TSettingsData {
    // [Application]
    QString CurrentDir;  // default: the data folder
    // [General]
    int PowerSupplyView = 0;  // 0 volts, 1 percent
    bool AutoBackup = true;
    bool AutoHide = false;
    int AfterSend = 0;  // 0 nothing, 1 done, 2 done and hidden
    bool LogAktiv = true;
    bool SearchUpdates = false;
    // After an unexpected end, keep the recovered register without asking: an unattended
    // machine (an autostart after a power cut) must take reports at once.
    bool RecoverWithoutQuestion = true;
    bool OpenLastFile = true;        // come back with the register of the last end
    bool RetryNotifications = true;  // try failed mails and pushes again
    bool ThinBackups = true;         // remove older automatic backups by age
    int LogMaxSize = 16;             // MiB; past it the oldest log lines go to an archive
    // What a module registered by its first report starts with: mail to these addresses
    // (none: mail off) and push on or off. "," between the addresses in the file.
    QStringList NewModuleMailTo;
    bool NewModulePush = false;
    // [WebServer]
    int WebServerPort = 80;
    // [EMail]
    QString UserName;
    QString Password;  // in the clear only in memory
    QString Host;
    int Port = 25;
    QString DeliverName;
    QString DeliverAdress;
    // [Operator]: the operator port for the window as a client and other operator clients.
    int OperatorPort = 8417;
    bool OperatorRemote = false;  // false: loopback only
    QString OperatorCertFile;     // empty (with KeyFile): a self-signed certificate of our own
    QString OperatorKeyFile;
    QString OperatorHosts;  // host names let in besides the machine's own, comma-separated
    // A link at the end of a report's mail and push message that marks the report done.
    bool AckLinks = false;
    // Where a phone reaches the operator port ("https://alarm.example.org:8417"); empty: the
    // machine's name and the port.
    QString PublicAddress;
    // Kept in the file but shown in no dialog.
    QString CAFile;       // [EMail] CAFile: extra CA bundle trusted for the mail server
    QString PushBaseURL;  // [Push] BaseURL
    QString UpdateURL;    // [Update] URL
    // The maker as the about box names it.
    QString MakerLine;            // [About] Maker
    QString MakerWebAddress;      // [About] WebAddress
    QString MakerServiceAddress;  // [About] ServiceAddress: e-mail address

    static QString DefaultPushBaseURL() { return QStringLiteral("https://api.simplepush.io/"); }
    static QString DefaultUpdateURL() {
        return QStringLiteral("https://update.larkwire.example/LarkwireServer/Update.ini");
    }
    static QString DefaultMakerLine() { return QStringLiteral("Larkwire Messenger Systeme"); }
    static QString DefaultMakerWebAddress() {
        return QStringLiteral("https://www.larkwire.example/");
    }
    static QString DefaultMakerServiceAddress() {
        return QStringLiteral("service@larkwire.example");
    }

    TSettingsData()
        : PushBaseURL(DefaultPushBaseURL()),
          UpdateURL(DefaultUpdateURL()),
          MakerLine(DefaultMakerLine()),
          MakerWebAddress(DefaultMakerWebAddress()),
          MakerServiceAddress(DefaultMakerServiceAddress()) {}
};
