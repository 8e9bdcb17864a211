#include "settings/TSettingsFile.h"

#include "core/AtomicFile.h"
#include "core/EventLog.h"
#include "core/TServerState.h"
#include "settings/TIniFile.h"

#include <QFile>

#include <optional>
#include <utility>

namespace {

const QString Application = QStringLiteral("Application");
const QString General = QStringLiteral("General");
const QString WebServer = QStringLiteral("WebServer");
const QString EMail = QStringLiteral("EMail");
const QString Push = QStringLiteral("Push");
const QString Update = QStringLiteral("Update");
const QString About = QStringLiteral("About");

class TReader {
public:
    explicit TReader(const TIniFile& ini) : m_ini(ini) {}

    void Text(const QString& section, const QString& key, QString& field) const {
        const std::optional<QString> value = m_ini.Value(section, key);
        if (value && !value->isEmpty())
            field = *value;
    }
    void Number(const QString& section, const QString& key, int& field) const {
        const std::optional<QString> value = m_ini.Value(section, key);
        if (!value)
            return;
        bool ok = false;
        const int number = value->toInt(&ok, 10);
        if (ok)
            field = number;
    }
    // True exactly when the value begins with "1".
    void Flag(const QString& section, const QString& key, bool& field) const {
        const std::optional<QString> value = m_ini.Value(section, key);
        if (value && !value->isEmpty())
            field = value->startsWith(u'1');
    }

private:
    const TIniFile& m_ini;
};

QString FlagText(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

TIniFile ReadIni(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return TIniFile::Parse(file.readAll());
}

}  // namespace

TSettingsFile::TSettingsFile(QString dataDir, TPasswordProtection protection)
    : m_dataDir(std::move(dataDir)), m_protection(std::move(protection)) {}

QString TSettingsFile::Path() const {
    return m_dataDir + QStringLiteral("Larkwire.ini");
}

TSettingsData TSettingsFile::Read(
    const std::function<void(const TSettingsData&)>& afterGeneral) const {
    const TIniFile ini = ReadIni(Path());
    const TReader read(ini);
    TSettingsData settings;
    settings.CurrentDir = m_dataDir;

    read.Text(Application, QStringLiteral("CurrentDir"), settings.CurrentDir);

    read.Number(General, QStringLiteral("PowerSupplyView"), settings.PowerSupplyView);
    read.Flag(General, QStringLiteral("AutoBackup"), settings.AutoBackup);
    read.Flag(General, QStringLiteral("AutoHide"), settings.AutoHide);
    read.Number(General, QStringLiteral("AfterSend"), settings.AfterSend);
    read.Flag(General, QStringLiteral("LogAktiv"), settings.LogAktiv);
    read.Flag(General, QStringLiteral("SearchUpdates"), settings.SearchUpdates);
    if (afterGeneral)
        afterGeneral(settings);

    read.Number(WebServer, QStringLiteral("WebServerPort"), settings.WebServerPort);

    read.Text(EMail, QStringLiteral("UserName"), settings.UserName);
    settings.Password =
        m_protection.Unprotect(ini.Value(EMail, QStringLiteral("Password")).value_or(QString()));
    read.Text(EMail, QStringLiteral("Host"), settings.Host);
    read.Number(EMail, QStringLiteral("Port"), settings.Port);
    read.Text(EMail, QStringLiteral("DeliverName"), settings.DeliverName);
    read.Text(EMail, QStringLiteral("DeliverAdress"), settings.DeliverAdress);
    read.Text(EMail, QStringLiteral("CAFile"), settings.CAFile);

    read.Text(Push, QStringLiteral("BaseURL"), settings.PushBaseURL);
    read.Text(Update, QStringLiteral("URL"), settings.UpdateURL);
    read.Text(About, QStringLiteral("Maker"), settings.MakerLine);
    read.Text(About, QStringLiteral("WebAddress"), settings.MakerWebAddress);
    read.Text(About, QStringLiteral("ServiceAddress"), settings.MakerServiceAddress);
    return settings;
}

bool TSettingsFile::Write(const TSettingsData& settings, QString* error) const {
    const TIniFile previous = ReadIni(Path());

    const QString previousPassword =
        previous.Value(EMail, QStringLiteral("Password")).value_or(QString());
    QString password;
    QString protectionError;
    const bool passwordProtected =
        m_protection.Protect(settings.Password, password, &protectionError);
    if (!passwordProtected)
        password = previousPassword;
    // A stored password this key cannot open read as empty; unless a new one was entered it
    // stays, so a key that is only out of reach for now does not cost the password.
    else if (settings.Password.isEmpty() && !previousPassword.isEmpty() &&
             m_protection.Unprotect(previousPassword).isEmpty())
        password = previousPassword;

    TIniFile ini;
    ini.SetValue(Application, QStringLiteral("CurrentDir"), settings.CurrentDir);

    ini.SetValue(General, QStringLiteral("PowerSupplyView"),
                 QString::number(settings.PowerSupplyView));
    ini.SetValue(General, QStringLiteral("AutoBackup"), FlagText(settings.AutoBackup));
    ini.SetValue(General, QStringLiteral("AutoHide"), FlagText(settings.AutoHide));
    ini.SetValue(General, QStringLiteral("AfterSend"), QString::number(settings.AfterSend));
    ini.SetValue(General, QStringLiteral("SearchUpdates"), FlagText(settings.SearchUpdates));
    ini.SetValue(General, QStringLiteral("LogAktiv"), FlagText(settings.LogAktiv));

    ini.SetValue(WebServer, QStringLiteral("WebServerPort"),
                 QString::number(settings.WebServerPort));

    ini.SetValue(EMail, QStringLiteral("UserName"), settings.UserName);
    ini.SetValue(EMail, QStringLiteral("Password"), password);
    ini.SetValue(EMail, QStringLiteral("Host"), settings.Host);
    ini.SetValue(EMail, QStringLiteral("Port"), QString::number(settings.Port));
    ini.SetValue(EMail, QStringLiteral("DeliverName"), settings.DeliverName);
    ini.SetValue(EMail, QStringLiteral("DeliverAdress"), settings.DeliverAdress);
    ini.SetValue(EMail, QStringLiteral("CAFile"), settings.CAFile);

    ini.SetValue(Push, QStringLiteral("BaseURL"), settings.PushBaseURL);
    ini.SetValue(Update, QStringLiteral("URL"), settings.UpdateURL);
    ini.SetValue(About, QStringLiteral("Maker"), settings.MakerLine);
    ini.SetValue(About, QStringLiteral("WebAddress"), settings.MakerWebAddress);
    ini.SetValue(About, QStringLiteral("ServiceAddress"), settings.MakerServiceAddress);

    // What a user added by hand stays, behind the program's own keys.
    for (const TIniFile::Section& section : previous.Sections()) {
        for (const TIniFile::Entry& entry : section.Entries) {
            if (!ini.Value(section.Name, entry.Key))
                ini.SetValue(section.Name, entry.Key, entry.Value);
        }
    }

    if (!WriteFileAtomically(Path(), ini.ToBytes(), TFileAccess::OwnerOnly, error))
        return false;
    if (!passwordProtected) {
        if (error)
            *error = QStringLiteral("Das Kennwort konnte nicht geschützt gespeichert werden: ") +
                     protectionError;
        return false;
    }
    return true;
}

void ReadSettings(TServerState& state) {
    state.Settings = TSettingsFile(state.DataDir).Read([&state](const TSettingsData& settings) {
        WriteLog(state.LogFile(), QStringLiteral("Programm wurde gestartet, Log-Einträge aktiv! "),
                 settings.LogAktiv);
    });
}

bool WriteSettings(const TServerState& state, QString* error) {
    return TSettingsFile(state.DataDir).Write(state.Settings, error);
}
