/*
 * Moves settings between the INI file in the data folder and TSettingsData. On reading, the bytes
 * become a TIniFile, and FromIni lays its usable values over default-constructed settings. Read
 * makes do with whatever could be parsed, while ReadComplete refuses anything but a whole file.
 * Write reads the existing file first, because the stored password and keys it does not set itself
 * are carried over from there, and only then replaces it. ReadSettings and WriteSettings tie this
 * to the server state and pass the collected notes to its log.
 */
#include "settings/TSettingsFile.h"

#include "core/AtomicFile.h"
#include "core/EventLog.h"
#include "core/GermanFormat.h"
#include "core/TServerState.h"
#include "settings/TIniFile.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace {

// The section names are shared by FromIni and Write, but the key names are spelled out in both. A
// key renamed in only one of them would be written under one name and looked up under another, so
// its setting would fall back to the default at the next start.
const QString Application = QStringLiteral("Application");
const QString General = QStringLiteral("General");
const QString WebServer = QStringLiteral("WebServer");
const QString EMail = QStringLiteral("EMail");
const QString Push = QStringLiteral("Push");
const QString Update = QStringLiteral("Update");
const QString About = QStringLiteral("About");
const QString Operator = QStringLiteral("Operator");

// Each method changes the field it is given only when the file holds a usable value. What the
// caller put there beforehand is therefore the default, and one TReader can serve settings whose
// defaults come from different places.
class TReader {
public:
    // Only a reference is kept, so the TIniFile must outlive the reader. In FromIni it is the
    // caller's object and does.
    explicit TReader(const TIniFile& ini) : m_ini(ini) {}

    void Text(const QString& section, const QString& key, QString& field) const {
        const std::optional<QString> value = m_ini.Value(section, key);
        // An empty value counts like an absent one: "Host=" leaves the default standing instead of
        // clearing the field.
        if (value && !value->isEmpty())
            field = *value;
    }
    // A whole number; anything else keeps the default.
    void Number(const QString& section, const QString& key, int& field) const {
        // There is no range check here. A setting with limits needs one after the call, as FromIni
        // does for LogMaxSize and the operator port.
        const std::optional<QString> value = m_ini.Value(section, key);
        if (!value)
            return;
        bool ok = false;
        // The result waits in a local until `ok` is known, so text that is no number cannot
        // disturb the default already in `field`.
        const int number = ParseWholeNumber(*value, &ok);
        if (ok)
            field = number;
    }
    // A port, 1 to 65535. Anything else keeps the default; a whole number outside that range
    // (a port typed wrong, rather than no number at all) also leaves a note saying so.
    void Port(const QString& section, const QString& key, int& field, QStringList* notes) const {
        const std::optional<QString> value = m_ini.Value(section, key);
        if (!value)
            return;
        bool ok = false;
        const int number = ParseWholeNumber(*value, &ok);
        if (!ok)
            return;
        // 70000 is a whole number but fails this test: `field` stays as it was, and the note below
        // can name both the refused 70000 and the port used instead.
        if (number >= 1 && number <= 65535) {
            field = number;
            return;
        }
        if (notes)
            *notes << QStringLiteral(
                          "Der Port %1 unter %2 in der Einstellungsdatei liegt nicht zwischen 1 "
                          "und 65535, es wird Port %3 verwendet")
                          .arg(number)
                          .arg(key)
                          .arg(field);
    }
    // True exactly when the value begins with "1".
    void Flag(const QString& section, const QString& key, bool& field) const {
        const std::optional<QString> value = m_ini.Value(section, key);
        // "1" and "10" give true, "0" and "true" give false, and an empty value keeps the default.
        if (value && !value->isEmpty())
            field = value->startsWith(u'1');
    }

private:
    const TIniFile& m_ini;
};

// The counterpart of TReader::Flag: what is written here reads back as the same value.
QString FlagText(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Missing means that nothing stands at the path; Unreadable means that something does, but
// opening, reading or parsing it did not succeed in full. Write needs the difference: the first
// can simply be created, the second must be kept aside before it is replaced.
enum class TIniState { Missing, ReadWhole, Unreadable };

// The settings file as far as it can be read, and whether that was all of it.
TIniFile ReadIni(const QString& path, TIniState* state = nullptr) {
    const QFileInfo info(path);
    TIniState found = TIniState::Missing;
    TIniFile ini;
    // QFileInfo::exists follows links and is false for one whose target is gone. Asking for the
    // link as well makes such a path Unreadable rather than Missing.
    if (info.exists() || info.isSymLink()) {
        // The worst case is assumed first, so each failure on the way down leaves the right state
        // without a branch of its own.
        found = TIniState::Unreadable;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            bool whole = false;
            // readAll returns what it got even when reading broke off, so only the error state
            // tells a short file from a failed read. After an error nothing is parsed and `ini`
            // stays empty.
            if (file.error() == QFileDevice::NoError) {
                // `ini` takes the result even when `whole` comes back false. Read can thus use the
                // lines that were understood, while Write sees Unreadable and drops them.
                ini = TIniFile::Parse(bytes, &whole);
                if (whole)
                    found = TIniState::ReadWhole;
            }
        }
    }
    if (state)
        *state = found;
    return ini;
}

// A name next to `path` that is not taken yet: "<path>.unlesbar", then ".unlesbar.2", ...
QString FreeKeepName(const QString& path) {
    // The count starts at 2 because the name without a number is the first: ".unlesbar",
    // ".unlesbar.2", ".unlesbar.3".
    QString name = path + QStringLiteral(".unlesbar");
    // A link without a target also occupies its name although exists() denies it, hence the second
    // test.
    for (int number = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++number)
        name = path + QStringLiteral(".unlesbar.%1").arg(number);
    return name;
}

}  // namespace

// Addresses separated by "," (in the file) or by line breaks (in the dialog), blanks around
// them and empty entries left out.
QStringList SplitAddressList(const QString& text) {
    QStringList addresses;
    // The text is copied first because replace works in place. "a, b\r\nc" turns into "a, b,,c";
    // the empty piece between the two commas comes from the line break pair and is dropped below,
    // which leaves a, b and c.
    for (QString entry : QString(text).replace(u'\n', u',').replace(u'\r', u',').split(u',')) {
        entry = entry.trimmed();
        if (!entry.isEmpty())
            addresses << entry;
    }
    return addresses;
}

TSettingsFile::TSettingsFile(QString dataDir, TPasswordProtection protection)
    : m_dataDir(std::move(dataDir)), m_protection(std::move(protection)) {}

QString TSettingsFile::Path() const {
    // The parts are joined as they are, so a folder without its final slash would give a file
    // beside the folder: "/srv/data" would become "/srv/dataLarkwire.ini".
    return m_dataDir + QStringLiteral("Larkwire.ini");
}

TSettingsData TSettingsFile::Read(const std::function<void(const TSettingsData&)>& afterGeneral,
                                  QStringList* notes) const {
    // The state of the file is not asked for: with a missing or half-understood file the caller
    // still gets complete settings, made up of defaults where nothing could be read.
    return FromIni(ReadIni(Path()), afterGeneral, notes);
}

std::optional<TSettingsData> TSettingsFile::ReadComplete(QStringList* notes,
                                                         QString* reason) const {
    // Each refusal goes through here, so an empty result comes with its reason whenever the caller
    // passed `reason`. The texts start with "sie" and read as the end of a sentence about the
    // file.
    const auto refuse = [&](const QString& why) -> std::optional<TSettingsData> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // ReadIni is not used here because it folds the different failures into one state, while the
    // caller is to learn which one it was.
    QFile file(Path());
    if (!QFileInfo::exists(Path()))
        return refuse(QStringLiteral("sie fehlt"));
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("sie kann nicht gelesen werden: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("sie kann nicht gelesen werden: ") + file.errorString());
    // Must come before the line-break test: an empty file does not end with a line break either
    // and would be reported as cut off.
    if (bytes.trimmed().isEmpty())
        return refuse(QStringLiteral("sie ist leer"));
    // An editor still writing it, or a copy cut short: every line the program and the common
    // editors write ends with its line break.
    if (!bytes.endsWith('\n'))
        return refuse(QStringLiteral("sie endet mitten in einer Zeile"));
    // A single line that is no setting refuses the whole file here, whereas Read would carry on
    // with the remaining lines.
    bool whole = false;
    const TIniFile ini = TIniFile::Parse(bytes, &whole);
    if (!whole)
        return refuse(QStringLiteral("sie enthält Zeilen, die keine Einstellungen sind"));
    // No `afterGeneral` is passed, so reading the file again does not write another start line to
    // the log.
    return FromIni(ini, {}, notes);
}

TSettingsData TSettingsFile::FromIni(const TIniFile& ini,
                                     const std::function<void(const TSettingsData&)>& afterGeneral,
                                     QStringList* notes) const {
    const TReader read(ini);
    TSettingsData settings;
    // This default depends on the object, not on TSettingsData, so it has to be set before the
    // file gets its say.
    settings.CurrentDir = m_dataDir;

    read.Text(Application, QStringLiteral("CurrentDir"), settings.CurrentDir);

    read.Number(General, QStringLiteral("PowerSupplyView"), settings.PowerSupplyView);
    read.Flag(General, QStringLiteral("AutoBackup"), settings.AutoBackup);
    read.Flag(General, QStringLiteral("AutoHide"), settings.AutoHide);
    read.Number(General, QStringLiteral("AfterSend"), settings.AfterSend);
    read.Flag(General, QStringLiteral("LogAktiv"), settings.LogAktiv);
    read.Flag(General, QStringLiteral("SearchUpdates"), settings.SearchUpdates);
    read.Flag(General, QStringLiteral("RecoverWithoutQuestion"), settings.RecoverWithoutQuestion);
    read.Flag(General, QStringLiteral("OpenLastFile"), settings.OpenLastFile);
    read.Flag(General, QStringLiteral("RetryNotifications"), settings.RetryNotifications);
    read.Flag(General, QStringLiteral("ThinBackups"), settings.ThinBackups);
    read.Number(General, QStringLiteral("LogMaxSize"), settings.LogMaxSize);
    // Zero and negative sizes give way to the built-in default. This happens before `afterGeneral`
    // runs, because ReadSettings hands the size to the log from there.
    if (settings.LogMaxSize < 1)
        settings.LogMaxSize = TSettingsData().LogMaxSize;
    // Unlike the fields read through TReader this one is assigned in every case: an absent key
    // gives an empty list.
    settings.NewModuleMailTo =
        SplitAddressList(ini.Value(General, QStringLiteral("NewModuleMailTo")).value_or(QString()));
    read.Flag(General, QStringLiteral("NewModulePush"), settings.NewModulePush);
    // At this point only CurrentDir and the section General come from the file. Everything below
    // still has its default, so the callback must not rely on it.
    if (afterGeneral)
        afterGeneral(settings);

    read.Port(WebServer, QStringLiteral("WebServerPort"), settings.WebServerPort, notes);

    read.Text(EMail, QStringLiteral("UserName"), settings.UserName);
    QString whyNoPassword;
    // An absent key is passed on as empty text. The reason for an unusable password comes back
    // separately, since the returned text alone cannot tell "none stored" from "could not be
    // opened".
    settings.Password = m_protection.Unprotect(
        ini.Value(EMail, QStringLiteral("Password")).value_or(QString()), &whyNoPassword);
    if (notes && !whyNoPassword.isEmpty())
        *notes << whyNoPassword;
    read.Text(EMail, QStringLiteral("Host"), settings.Host);
    read.Port(EMail, QStringLiteral("Port"), settings.Port, notes);
    read.Text(EMail, QStringLiteral("DeliverName"), settings.DeliverName);
    read.Text(EMail, QStringLiteral("DeliverAdress"), settings.DeliverAdress);
    read.Text(EMail, QStringLiteral("CAFile"), settings.CAFile);

    read.Text(Push, QStringLiteral("BaseURL"), settings.PushBaseURL);
    read.Text(Update, QStringLiteral("URL"), settings.UpdateURL);
    read.Text(About, QStringLiteral("Maker"), settings.MakerLine);
    read.Text(About, QStringLiteral("WebAddress"), settings.MakerWebAddress);
    read.Text(About, QStringLiteral("ServiceAddress"), settings.MakerServiceAddress);

    // 0 takes any free port (its number is in the data folder's Operator.local).
    int operatorPort = settings.OperatorPort;
    // TReader::Port would refuse 0, which is meaningful here, so the number is read without limits
    // into a local and checked afterwards. The local starts with the default, so an absent key
    // passes the check unchanged.
    read.Number(Operator, QStringLiteral("Port"), operatorPort);
    if (operatorPort >= 0 && operatorPort <= 65535)
        settings.OperatorPort = operatorPort;
    else if (notes)
        *notes << QStringLiteral(
                      "Der Port %1 unter Port im Abschnitt [Operator] liegt nicht "
                      "zwischen 0 und 65535, es wird Port %2 verwendet")
                      .arg(operatorPort)
                      .arg(settings.OperatorPort);
    read.Flag(Operator, QStringLiteral("Remote"), settings.OperatorRemote);
    read.Text(Operator, QStringLiteral("CertFile"), settings.OperatorCertFile);
    read.Text(Operator, QStringLiteral("KeyFile"), settings.OperatorKeyFile);
    read.Text(Operator, QStringLiteral("Hosts"), settings.OperatorHosts);
    read.Flag(Operator, QStringLiteral("AckLinks"), settings.AckLinks);
    read.Text(Operator, QStringLiteral("PublicAddress"), settings.PublicAddress);
    return settings;
}

// The steps depend on their order: read the old file, put it aside if it was unreadable, settle
// the password, build the new content, add foreign keys, replace the file. A false result does not
// mean that nothing was written: when only the password could not be protected, the other settings
// are on disk.
bool TSettingsFile::Write(const TSettingsData& settings, QString* error, QStringList* notes) const {
    TIniState previousState = TIniState::Missing;
    // The file is read afresh instead of relying on what was loaded at the start, so foreign keys
    // added by hand while the program ran are carried over too.
    TIniFile previous = ReadIni(Path(), &previousState);
    if (previousState == TIniState::Unreadable) {
        // What could not be read is not thrown away: the operator may still want it.
        const QString kept = FreeKeepName(Path());
        // QFile::copy refuses an existing target, so a name taken since FreeKeepName looked is not
        // overwritten. The copy is then limited to its owner, because the original may hold a
        // password. If either step fails, the function ends with the settings file untouched.
        if (!QFile::copy(Path(), kept) ||
            !QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (error)
                *error = QStringLiteral(
                             "Die nicht lesbare Einstellungsdatei \"%1\" konnte nicht "
                             "als \"%2\" aufbewahrt werden und bleibt unverändert")
                             .arg(Path(), kept);
            return false;
        }
        if (notes)
            *notes << QStringLiteral(
                          "Die Einstellungsdatei \"%1\" konnte nicht gelesen werden "
                          "und wurde als \"%2\" aufbewahrt")
                          .arg(Path(), kept);
        previous = TIniFile();  // nothing of it is taken over
    }

    // After an unreadable file `previous` is empty, so no old password is found here; it survives
    // only in the copy put aside.
    const QString previousPassword =
        previous.Value(EMail, QStringLiteral("Password")).value_or(QString());
    QString password;
    QString protectionError;
    // The result is needed twice: here to choose the text to store, and at the end to report the
    // failure after the other settings have been saved.
    const bool passwordProtected =
        m_protection.Protect(settings.Password, password, &protectionError);
    // When protecting failed, the stored value stays. When it worked and a password was entered,
    // the new one is used. When the entered password is empty, the old value stays only if it
    // cannot be opened; one that opens is replaced, which is how a user deletes a password.
    if (!passwordProtected)
        password = previousPassword;
    // A stored password this key cannot open read as empty; unless a new one was entered it
    // stays, so a key that is only out of reach for now does not cost the password.
    else if (settings.Password.isEmpty() && !previousPassword.isEmpty() &&
             m_protection.Unprotect(previousPassword).isEmpty())
        password = previousPassword;
    // Only the protected form is ever written: a password typed into the file in the clear
    // read as empty and is not written back.
    if (!TPasswordProtection::LooksProtected(password))
        password.clear();

    TIniFile ini;
    ini.SetValue(Application, QStringLiteral("CurrentDir"), settings.CurrentDir);

    ini.SetValue(General, QStringLiteral("PowerSupplyView"),
                 QString::number(settings.PowerSupplyView));
    ini.SetValue(General, QStringLiteral("AutoBackup"), FlagText(settings.AutoBackup));
    ini.SetValue(General, QStringLiteral("AutoHide"), FlagText(settings.AutoHide));
    ini.SetValue(General, QStringLiteral("AfterSend"), QString::number(settings.AfterSend));
    ini.SetValue(General, QStringLiteral("SearchUpdates"), FlagText(settings.SearchUpdates));
    ini.SetValue(General, QStringLiteral("LogAktiv"), FlagText(settings.LogAktiv));
    ini.SetValue(General, QStringLiteral("RecoverWithoutQuestion"),
                 FlagText(settings.RecoverWithoutQuestion));
    ini.SetValue(General, QStringLiteral("OpenLastFile"), FlagText(settings.OpenLastFile));
    ini.SetValue(General, QStringLiteral("RetryNotifications"),
                 FlagText(settings.RetryNotifications));
    ini.SetValue(General, QStringLiteral("ThinBackups"), FlagText(settings.ThinBackups));
    ini.SetValue(General, QStringLiteral("LogMaxSize"), QString::number(settings.LogMaxSize));
    // Joining and splitting again brings the list into one form: the elements "a, b" and "" become
    // "a,b". It also removes line breaks inside an element, which would otherwise tear the INI
    // line apart.
    ini.SetValue(General, QStringLiteral("NewModuleMailTo"),
                 SplitAddressList(settings.NewModuleMailTo.join(u',')).join(u','));
    ini.SetValue(General, QStringLiteral("NewModulePush"), FlagText(settings.NewModulePush));

    ini.SetValue(WebServer, QStringLiteral("WebServerPort"),
                 QString::number(settings.WebServerPort));

    ini.SetValue(EMail, QStringLiteral("UserName"), settings.UserName);
    // The local `password` is written, not settings.Password, which holds the readable text.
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
    // The rest of [Operator] is edited in the file only; what stands there is kept below, as
    // written.
    ini.SetValue(Operator, QStringLiteral("AckLinks"), FlagText(settings.AckLinks));
    ini.SetValue(Operator, QStringLiteral("PublicAddress"), settings.PublicAddress);

    // What a user added by hand stays, behind the program's own keys.
    for (const TIniFile::Section& section : previous.Sections()) {
        // Entries are taken over only where the new content has no such key, so the program's own
        // values win. The [Operator] keys not set above, such as Port and CertFile, get into the
        // new file through this loop as well.
        for (const TIniFile::Entry& entry : section.Entries) {
            if (!ini.Value(section.Name, entry.Key))
                ini.SetValue(section.Name, entry.Key, entry.Value);
        }
    }

    // The file holds the protected password, hence the access for its owner only. The reason for a
    // failure is filled in by the call itself through `error`.
    if (!WriteFileAtomically(Path(), ini.ToBytes(), TFileAccess::OwnerOnly, error))
        return false;
    // Reported only after the file has been replaced, so a failing key costs the user the password
    // change and not the rest of the settings.
    if (!passwordProtected) {
        if (error)
            *error = QStringLiteral("Das Kennwort konnte nicht geschützt gespeichert werden: ") +
                     protectionError;
        return false;
    }
    return true;
}

void ReadSettings(TServerState& state) {
    QStringList notes;
    // state.Settings is assigned when Read returns, which is after the callback has run. The
    // callback therefore takes LogAktiv and LogMaxSize from its parameter; state.Settings would
    // still hold the old values.
    state.Settings =
        TSettingsFile(state.DataDir)
            .Read(
                [&state](const TSettingsData& settings) {
                    // The limit has to be in force before the first line is written. The setting
                    // counts units of 1024 * 1024 bytes, and the conversion to qint64 comes first
                    // because 2048 of them already exceed a 32-bit int.
                    SetLogMaxSize(qint64(settings.LogMaxSize) * 1024 * 1024);
                    WriteLog(state.LogFile(),
                             QStringLiteral("Programm wurde gestartet, Log-Einträge aktiv! "),
                             settings.LogAktiv);
                },
                &notes);
    // The notes are gathered while reading and logged only now, when state.Settings holds the new
    // values.
    for (const QString& note : notes)
        state.Log(note);
}

bool WriteSettings(const TServerState& state, QString* error) {
    QStringList notes;
    const bool written = TSettingsFile(state.DataDir).Write(state.Settings, error, &notes);
    // Logged whether or not writing succeeded: an old file may have been put aside even though a
    // later step failed.
    for (const QString& note : notes)
        state.Log(note);
    return written;
}
