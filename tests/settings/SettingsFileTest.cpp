/*
 * Drives the settings storage against real files in a temporary folder: values go from
 * TSettingsData through Write into the INI file and come back through Read or ReadComplete. The
 * password takes a second path, encrypted with a key kept below XDG_CONFIG_HOME, so the tests move
 * that variable to play another account or a key that cannot be stored. TSettingsFile objects are
 * made anew for the calls, which makes a later read stand for a restart. ReadSettings and
 * WriteSettings are checked on top, with their notes looked up in the event log.
 */
#include "core/TServerState.h"
#include "settings/TSettingsFile.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace {

// Every field of the settings, named, for comparing two of them field by field.
std::vector<std::pair<const char*, QVariant>> Fields(const TSettingsData& s) {
    // The names serve only the failure message; the pairing goes by position. A field added to
    // TSettingsData has to be added here too, otherwise the round-trip test does not compare it
    // and a lost value goes unnoticed.
    return {{"CurrentDir", s.CurrentDir},
            {"PowerSupplyView", s.PowerSupplyView},
            {"AutoBackup", s.AutoBackup},
            {"AutoHide", s.AutoHide},
            {"AfterSend", s.AfterSend},
            {"LogAktiv", s.LogAktiv},
            {"SearchUpdates", s.SearchUpdates},
            {"RecoverWithoutQuestion", s.RecoverWithoutQuestion},
            {"OpenLastFile", s.OpenLastFile},
            {"RetryNotifications", s.RetryNotifications},
            {"ThinBackups", s.ThinBackups},
            {"LogMaxSize", s.LogMaxSize},
            {"NewModuleMailTo", s.NewModuleMailTo},
            {"NewModulePush", s.NewModulePush},
            {"WebServerPort", s.WebServerPort},
            {"UserName", s.UserName},
            {"Password", s.Password},
            {"Host", s.Host},
            {"Port", s.Port},
            {"DeliverName", s.DeliverName},
            {"DeliverAdress", s.DeliverAdress},
            {"CAFile", s.CAFile},
            {"PushBaseURL", s.PushBaseURL},
            {"UpdateURL", s.UpdateURL},
            {"MakerLine", s.MakerLine},
            {"MakerWebAddress", s.MakerWebAddress},
            {"MakerServiceAddress", s.MakerServiceAddress},
            {"AckLinks", s.AckLinks},
            {"PublicAddress", s.PublicAddress}};
}

// Both lists come from the same Fields call and so have equal length and order, which lets one
// index serve both. EXPECT instead of ASSERT reports all differing fields in one run, not just the
// first.
void ExpectSameSettings(const TSettingsData& actual, const TSettingsData& expected) {
    const auto a = Fields(actual);
    const auto e = Fields(expected);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].second, e[i].second) << a[i].first;
}

// Gives a test its own temporary folder, with the data under "data" and the key under "config".
// Tests that reach for the INI or key file directly take the paths from here, so the layout is
// stated once.
class SettingsFile : public ::testing::Test {
protected:
    // The data folder is named but not created, so a test that calls Write first also checks that
    // Write makes the folder itself.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The environment belongs to the whole process, so the value must be saved before
        // UseConfigHome replaces it. qgetenv gives an empty array both for an unset and for an
        // empty variable; the separate flag tells TearDown which of the two to restore.
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        UseConfigHome(QStringLiteral("config"));
        // The slash at the end is part of the value: IniPath appends the file name directly, and
        // the missing-file test expects CurrentDir to come back with it.
        dataDir = dir.filePath(QStringLiteral("data")) + u'/';
    }
    // Puts the variable back as it was, removing it if it had not been set, so that later tests in
    // the same process do not look for keys in a folder that is deleted with the fixture.
    void TearDown() override {
        if (hadConfigHome)
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Another user account is another configuration folder, hence another key.
    void UseConfigHome(const QString& name) {
        // Neither creates nor checks the folder. That lets a test name a regular file here, below
        // which no key file can be made.
        qputenv("XDG_CONFIG_HOME", dir.filePath(name).toUtf8());
    }
    // Only builds the path and touches nothing, so it can also be used to check that no key file
    // exists. The default argument has to match the name SetUp passes to UseConfigHome.
    QString KeyFile(const QString& configHome = QStringLiteral("config")) const {
        return dir.filePath(configHome) + QStringLiteral("/Larkwire Server/password.key");
    }
    QString IniPath() const { return dataDir + QStringLiteral("Larkwire.ini"); }
    // Creates the data folder first because SetUp leaves it out. The text is taken as raw bytes,
    // which lets tests write Latin-1, byte-order marks and broken lines.
    void WriteIni(const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(dataDir));
        WriteFileBytes(IniPath(), text);
    }
    // Uses a new object, so nothing remembered from an earlier write can stand in for what is in
    // the file. Tests that need the notes or the callback call TSettingsFile::Read themselves.
    TSettingsData Read() const { return TSettingsFile(dataDir).Read(); }

    // QTemporaryDir deletes the folder with its contents when the fixture is destroyed, which
    // covers the data, the keys and the files kept aside.
    QTemporaryDir dir;
    QString dataDir;
    QByteArray savedConfigHome;
    bool hadConfigHome = false;
};

// A filled set whose values mostly differ from the defaults, so a key that is not written or not
// read shows up as a difference. The two flags that equal their default here, OpenLastFile and
// RetryNotifications, are given the other value in the round-trip test.
TSettingsData NonDefaultSettings() {
    TSettingsData s;
    s.CurrentDir = QStringLiteral("/home/anna/Messenger Dateien");
    s.PowerSupplyView = 1;
    s.AutoBackup = false;
    s.AutoHide = true;
    s.AfterSend = 2;
    s.LogAktiv = false;
    s.SearchUpdates = true;
    s.RecoverWithoutQuestion = false;
    s.OpenLastFile = true;
    s.RetryNotifications = true;
    s.ThinBackups = false;
    s.LogMaxSize = 2;
    // Two entries, because the list is stored as one comma-separated value: one entry alone would
    // not show that it is joined and split again.
    s.NewModuleMailTo = {QStringLiteral("haus@example.org"), QStringLiteral("anna@example.org")};
    s.NewModulePush = true;
    s.WebServerPort = 8080;
    s.UserName = QStringLiteral("anna.müller");
    // Holds an equals sign, a semicolon, a hash, a blank and an umlaut. None of them reaches the
    // INI file as such, since the value is encrypted and stored as Base64, but the text has to
    // come back unchanged.
    s.Password = QStringLiteral("Geheim=Wort;#1 ä");
    s.Host = QStringLiteral("smtp.example.org");
    s.Port = 465;
    s.DeliverName = QStringLiteral("Hausmeisterei Süd");
    s.DeliverAdress = QStringLiteral("alarm@example.org");
    s.CAFile = QStringLiteral("/etc/larkwire/ca.pem");
    s.PushBaseURL = QStringLiteral("http://127.0.0.1:8099/");
    s.UpdateURL = QStringLiteral("http://127.0.0.1:8098/Update.ini");
    s.MakerLine = QStringLiteral("Funkhaus Müller GmbH");
    s.MakerWebAddress = QStringLiteral("https://funkhaus.example/");
    s.MakerServiceAddress = QStringLiteral("hilfe@funkhaus.example");
    s.AckLinks = true;
    s.PublicAddress = QStringLiteral("https://alarm.funkhaus.example:8417");
    return s;
}

// A first start has no file and no data folder, and Read must still give a complete set of values.
TEST_F(SettingsFile, MissingFileGivesEveryDefault) {
    // The callback has to run exactly once even without a file, because the start line in the log
    // depends on it. LogAktiv must already have its value at that moment.
    int calls = 0;
    const TSettingsData read = TSettingsFile(dataDir).Read([&](const TSettingsData& s) {
        ++calls;
        EXPECT_TRUE(s.LogAktiv);
    });
    EXPECT_EQ(calls, 1);

    // This default is not a fixed text but the data folder handed to the constructor.
    EXPECT_EQ(read.CurrentDir, dataDir);
    EXPECT_EQ(read.PowerSupplyView, 0);
    EXPECT_TRUE(read.AutoBackup);
    EXPECT_FALSE(read.AutoHide);
    EXPECT_EQ(read.AfterSend, 0);
    EXPECT_TRUE(read.LogAktiv);
    EXPECT_FALSE(read.SearchUpdates);
    // An unattended machine comes back to its register after a crash, and after an orderly
    // end as it was; what failed is retried.
    EXPECT_TRUE(read.RecoverWithoutQuestion);
    EXPECT_TRUE(read.OpenLastFile);
    EXPECT_TRUE(read.RetryNotifications);
    EXPECT_TRUE(read.ThinBackups);
    EXPECT_EQ(read.LogMaxSize, 16);
    EXPECT_TRUE(read.NewModuleMailTo.isEmpty());
    EXPECT_FALSE(read.NewModulePush);
    EXPECT_EQ(read.WebServerPort, 80);
    EXPECT_EQ(read.Port, 25);
    EXPECT_TRUE(read.UserName.isEmpty() && read.Password.isEmpty() && read.Host.isEmpty() &&
                read.DeliverName.isEmpty() && read.DeliverAdress.isEmpty() &&
                read.CAFile.isEmpty());
    EXPECT_EQ(read.PushBaseURL, TSettingsData::DefaultPushBaseURL());
    EXPECT_EQ(read.UpdateURL, TSettingsData::DefaultUpdateURL());
    // Spelled out here, unlike the two addresses above that are compared with the functions
    // supplying them, so a changed maker text fails this test.
    EXPECT_EQ(read.MakerLine, QStringLiteral("Larkwire Messenger Systeme"));
    EXPECT_EQ(read.MakerWebAddress, QStringLiteral("https://www.larkwire.example/"));
    EXPECT_EQ(read.MakerServiceAddress, QStringLiteral("service@larkwire.example"));
    // Mails are as they always were until the links are asked for.
    EXPECT_FALSE(read.AckLinks);
    EXPECT_TRUE(read.PublicAddress.isEmpty());
}

TEST_F(SettingsFile, EveryKeyRoundTrips) {
    // Turns round all ten flags of NonDefaultSettings, so over the two cases each flag passes
    // through the file once as 0 and once as 1. The ports take the two ends of the allowed range,
    // 65535 and 1.
    TSettingsData allFlagsOther = NonDefaultSettings();
    allFlagsOther.AutoBackup = true;
    allFlagsOther.AutoHide = false;
    allFlagsOther.LogAktiv = true;
    allFlagsOther.SearchUpdates = false;
    allFlagsOther.RecoverWithoutQuestion = true;
    allFlagsOther.OpenLastFile = false;
    allFlagsOther.RetryNotifications = false;
    allFlagsOther.ThinBackups = true;
    allFlagsOther.NewModuleMailTo = {QStringLiteral("ein@example.org")};
    allFlagsOther.NewModulePush = false;
    allFlagsOther.PowerSupplyView = 0;
    allFlagsOther.AfterSend = 1;
    allFlagsOther.Port = 65535;
    allFlagsOther.WebServerPort = 1;
    allFlagsOther.AckLinks = false;

    // Texts that look like INI syntax must stay plain values.
    TSettingsData syntaxLike = NonDefaultSettings();
    syntaxLike.UserName = QStringLiteral("#kein Kommentar");
    // The line becomes "Host==host=". Only the first equals sign divides key from value, so the
    // value read back is "=host=".
    syntaxLike.Host = QStringLiteral("=host=");
    // Stands behind "DeliverName=" in the file, so its line does not begin with a bracket and must
    // not open a section. The leading hash and semicolon of the other texts are harmless for the
    // same reason.
    syntaxLike.DeliverName = QStringLiteral("[EMail]");
    syntaxLike.DeliverAdress = QStringLiteral(";a@b.de");
    syntaxLike.Password = QStringLiteral("x");

    const struct {
        const char* name;
        TSettingsData settings;
    } cases[] = {
        {"non-default values", NonDefaultSettings()},
        {"the other flag values", allFlagsOther},
        {"texts looking like syntax", syntaxLike},
    };
    // The cases share one data folder, so from the second on Write meets the file of the case
    // before. That also shows that old values are replaced and not carried over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        ASSERT_TRUE(TSettingsFile(dataDir).Write(c.settings, &error)) << error.toStdString();
        ExpectSameSettings(Read(), c.settings);
    }
}

// Pins the file byte for byte: section order, key order, one blank line between sections and none
// after the last. The order in the file is its own and not that of Fields; SearchUpdates, for
// example, stands before LogAktiv here.
TEST_F(SettingsFile, WritesEveryKeyInOrderAsPlainLines) {
    TSettingsData s = NonDefaultSettings();
    // Encryption gives other bytes on each write, so a file with a password could not be compared
    // with a fixed text.
    s.Password.clear();  // an empty password is an empty value
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));
    // The literal is split after "\xBC" before a "d" because a hex escape takes all hex digits
    // that follow; unsplit, the "d" would become part of the number. In "M\xC3\xBCller" the "l" is
    // no hex digit and ends the escape by itself.
    const QByteArray expected =
        "[Application]\n"
        "CurrentDir=/home/anna/Messenger Dateien\n"
        "\n"
        "[General]\n"
        "PowerSupplyView=1\n"
        "AutoBackup=0\n"
        "AutoHide=1\n"
        "AfterSend=2\n"
        "SearchUpdates=1\n"
        "LogAktiv=0\n"
        "RecoverWithoutQuestion=0\n"
        "OpenLastFile=1\n"
        "RetryNotifications=1\n"
        "ThinBackups=0\n"
        "LogMaxSize=2\n"
        "NewModuleMailTo=haus@example.org,anna@example.org\n"
        "NewModulePush=1\n"
        "\n"
        "[WebServer]\n"
        "WebServerPort=8080\n"
        "\n"
        "[EMail]\n"
        "UserName=anna.m\xC3\xBCller\n"
        "Password=\n"
        "Host=smtp.example.org\n"
        "Port=465\n"
        "DeliverName=Hausmeisterei S\xC3\xBC"
        "d\n"
        "DeliverAdress=alarm@example.org\n"
        "CAFile=/etc/larkwire/ca.pem\n"
        "\n"
        "[Push]\n"
        "BaseURL=http://127.0.0.1:8099/\n"
        "\n"
        "[Update]\n"
        "URL=http://127.0.0.1:8098/Update.ini\n"
        "\n"
        "[About]\n"
        "Maker=Funkhaus M\xC3\xBCller GmbH\n"
        "WebAddress=https://funkhaus.example/\n"
        "ServiceAddress=hilfe@funkhaus.example\n"
        "\n"
        "[Operator]\n"
        "AckLinks=1\n"
        "PublicAddress=https://alarm.funkhaus.example:8417\n";
    EXPECT_EQ(ReadFileBytes(IniPath()), expected);
    // Owner-only access holds for the settings file in general, here even with no password in it.
    EXPECT_EQ(FileMode(IniPath()), 0600);
    // No password, no key needed.
    EXPECT_FALSE(QFileInfo::exists(KeyFile()));
}

// Every key the program writes is described in larkwire-server.ini(5), under its section and
// with the default the program writes, and in the handbook's table.
TEST_F(SettingsFile, EveryKeyWrittenIsDocumentedWithItsDefault) {
    // The defaults are taken from a file that was really written, not from a list in the test, so
    // a new key is checked as soon as Write puts it out.
    ASSERT_TRUE(TSettingsFile(dataDir).Write(TSettingsData()));
    const QString manPage = QString::fromUtf8(
        ReadFileBytes(QStringLiteral(LARKWIRE_SOURCE_DIR "/packaging/larkwire-server.ini.5.in")));
    const QString handbook = QString::fromUtf8(
        ReadFileBytes(QStringLiteral(LARKWIRE_SOURCE_DIR "/resources/help/handbuch.html")));
    // An empty text here means the source folder or a file name is wrong. Stopping gives one clear
    // failure in place of one for each key.
    ASSERT_FALSE(manPage.isEmpty());
    ASSERT_FALSE(handbook.isEmpty());
    QString section;
    int keys = 0;
    for (const QString& line : QString::fromUtf8(ReadFileBytes(IniPath())).split(u'\n')) {
        if (line.startsWith(u'[')) {
            // The brackets stay on the name, as both documents show it in that form: the man page
            // in its part headings, the handbook in the table cell before the key.
            section = line;
            continue;
        }
        const int equals = line.indexOf(u'=');
        // Passes over the blank lines between sections, where indexOf gives -1.
        if (equals <= 0)
            continue;
        ++keys;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        SCOPED_TRACE((section + key).toStdString());
        // The man page: the section's part, and in it the key's own entry.
        const int from = manPage.indexOf(QStringLiteral(".SH \"%1\"").arg(section));
        // Reported without stopping the test, so one run lists the gaps for all keys.
        if (from < 0) {
            ADD_FAILURE() << "no part for the section";
            continue;
        }
        // Cuts out the text from this heading to the next one, or to the end for the last part.
        // Searching only there means a key described under the wrong section counts as missing.
        const int to = manPage.indexOf(QStringLiteral("\n.SH "), from + 1);
        const QString part = manPage.mid(from, to < 0 ? -1 : to - from);
        // Finds a .BR line on which the key comes first or right after the characters that join it
        // to another key, so one entry may describe several. The word boundary keeps Port from
        // matching a longer name that begins with it. Multiline mode lets ^ and $ match at each
        // line and not just at the ends of the part.
        const QRegularExpression entry(QStringLiteral("^\\.BR (?:[^\\n]*\", \")?%1\\b[^\\n]*$")
                                           .arg(QRegularExpression::escape(key)),
                                       QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = entry.match(part);
        if (!match.hasMatch()) {
            ADD_FAILURE() << "no entry in larkwire-server.ini(5)";
            continue;
        }
        // A key that is empty by default, such as Host, needs an entry but no stated default. For
        // the others the default must be followed by a closing bracket, a quote, white space, a
        // semicolon, a comma or the end of the line: for WebServerPort "Vorgabe 80)" fits and
        // "Vorgabe 8080" does not.
        if (!value.isEmpty()) {
            EXPECT_TRUE(match.captured(0).contains(
                QRegularExpression(QStringLiteral("Vorgabe %1(?![^)\"\\s;,])")
                                       .arg(QRegularExpression::escape(value)))))
                << match.captured(0).toStdString() << " does not give the default "
                << value.toStdString();
        }
        // The handbook's table.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("<td>%1</td><td>[^<]*\\b%2\\b")
                                           .arg(QRegularExpression::escape(section),
                                                QRegularExpression::escape(key)))
                        .match(handbook)
                        .hasMatch())
            << "no row in the handbook";
    }
    // Keeps the test from passing on an empty or nearly empty file, where the loop would check
    // nothing. Write puts out 29 keys.
    EXPECT_GT(keys, 20);
}

// The old file mixes lower-case names, a comment, a repeated key, a foreign section and a key in a
// section where the program does not use it. The expected text shows what becomes of each.
TEST_F(SettingsFile, KeysAUserAddedStayBehindTheProgramsOwn) {
    WriteIni(
        "; my notes\n"
        "[general]\n"
        "logaktiv=1\n"
        "Farbe=blau\n"
        "Farbe=rot\n"
        "[Extra]\n"
        "A = 1\n"
        "[operator]\n"
        "Port=9000\n"
        "AckLinks=1\n");
    // The program's own keys take the values from here: "logaktiv=1" is matched regardless of case
    // and comes out as "LogAktiv=0". Short values for the folder and the two addresses keep the
    // expected text free of defaults that are defined elsewhere.
    TSettingsData s;
    s.CurrentDir = QStringLiteral("/d");
    s.LogAktiv = false;
    s.OpenLastFile = false;
    s.RetryNotifications = false;
    s.PushBaseURL = QStringLiteral("p");
    s.UpdateURL = QStringLiteral("u");
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));
    // Added keys follow the program's own within their section, and the added section comes last.
    // Of the two Farbe lines the first is kept, the blanks around "A = 1" go and the comment line
    // is dropped. Port=9000 stays because under [Operator] it is not one of the program's keys;
    // the mail port under [EMail] remains 25.
    const QByteArray expected =
        "[Application]\nCurrentDir=/d\n\n"
        "[General]\nPowerSupplyView=0\nAutoBackup=1\nAutoHide=0\nAfterSend=0\n"
        "SearchUpdates=0\nLogAktiv=0\nRecoverWithoutQuestion=1\nOpenLastFile=0\n"
        "RetryNotifications=0\nThinBackups=1\nLogMaxSize=16\nNewModuleMailTo=\n"
        "NewModulePush=0\nFarbe=blau\n\n"
        "[WebServer]\nWebServerPort=80\n\n"
        "[EMail]\nUserName=\nPassword=\nHost=\nPort=25\nDeliverName=\nDeliverAdress=\n"
        "CAFile=\n\n"
        "[Push]\nBaseURL=p\n\n"
        "[Update]\nURL=u\n\n"
        "[About]\nMaker=Larkwire Messenger Systeme\nWebAddress=https://www.larkwire.example/\n"
        "ServiceAddress=service@larkwire.example\n\n"
        "[Operator]\nAckLinks=0\nPublicAddress=\nPort=9000\n\n"
        "[Extra]\nA=1\n";
    EXPECT_EQ(ReadFileBytes(IniPath()), expected);
}

// Runs one small file per case and looks at a single field. Numbers must be valid as a whole, so
// "2x" gives the default and not 2. Flags know three outcomes: an empty value gives the default, a
// leading "1" gives true, and other text gives false even where the default is true.
TEST_F(SettingsFile, MalformedOrEmptyValuesGiveTheKeysDefault) {
    using Field = std::function<QVariant(const TSettingsData&)>;
    const Field powerSupplyView = [](const TSettingsData& s) { return s.PowerSupplyView; };
    const Field afterSend = [](const TSettingsData& s) { return s.AfterSend; };
    const Field webServerPort = [](const TSettingsData& s) { return s.WebServerPort; };
    const Field port = [](const TSettingsData& s) { return s.Port; };
    const Field autoBackup = [](const TSettingsData& s) { return s.AutoBackup; };
    const Field autoHide = [](const TSettingsData& s) { return s.AutoHide; };
    const Field logAktiv = [](const TSettingsData& s) { return s.LogAktiv; };
    const Field searchUpdates = [](const TSettingsData& s) { return s.SearchUpdates; };
    const Field currentDir = [](const TSettingsData& s) { return s.CurrentDir; };
    const Field thinBackups = [](const TSettingsData& s) { return s.ThinBackups; };
    const Field recover = [](const TSettingsData& s) { return s.RecoverWithoutQuestion; };
    const Field pushBaseURL = [](const TSettingsData& s) { return s.PushBaseURL; };
    const Field makerLine = [](const TSettingsData& s) { return s.MakerLine; };
    const Field openLastFile = [](const TSettingsData& s) { return s.OpenLastFile; };
    const Field retry = [](const TSettingsData& s) { return s.RetryNotifications; };
    const Field mailTo = [](const TSettingsData& s) { return s.NewModuleMailTo; };

    // Expected values are QVariants so that numbers, flags, texts and lists fit into one table.
    const struct {
        const char* ini;
        Field field;
        QVariant expected;
    } cases[] = {
        {"[General]\nPowerSupplyView=abc\n", powerSupplyView, 0},
        {"[General]\nPowerSupplyView=1.5\n", powerSupplyView, 0},
        {"[General]\nAfterSend=\n", afterSend, 0},
        {"[General]\nAfterSend=2x\n", afterSend, 0},
        {"[WebServer]\nWebServerPort=99999999999\n", webServerPort, 80},
        {"[WebServer]\nWebServerPort=0x50\n", webServerPort, 80},
        {"[WebServer]\nWebServerPort=0\n", webServerPort, 80},
        {"[WebServer]\nWebServerPort=-8080\n", webServerPort, 80},
        {"[WebServer]\nWebServerPort=65536\n", webServerPort, 80},
        {"[WebServer]\nWebServerPort=65535\n", webServerPort, 65535},
        {"[WebServer]\nWebServerPort=1\n", webServerPort, 1},
        {"[WebServer]\nWebServerPort=+\n", webServerPort, 80},
        {"[EMail]\nPort=+\n", port, 25},
        {"[EMail]\nPort=\n", port, 25},
        {"[EMail]\nPort=fünfundzwanzig\n", port, 25},
        {"[General]\nAutoBackup=\n", autoBackup, true},
        {"[General]\nAutoBackup=true\n", autoBackup, false},  // only a leading "1" is true
        {"[General]\nAutoHide=true\n", autoHide, false},
        {"[General]\nAutoHide=1ja\n", autoHide, true},
        {"[General]\nLogAktiv=0\n", logAktiv, false},
        {"[General]\nLogAktiv=\n", logAktiv, true},
        {"[General]\nSearchUpdates=yes\n", searchUpdates, false},
        {"[General]\nThinBackups=\n", thinBackups, true},
        {"[General]\nThinBackups=nein\n", thinBackups, false},
        {"[General]\nRecoverWithoutQuestion=0\n", recover, false},
        {"[General]\nRecoverWithoutQuestion=\n", recover, true},
        {"[EMail]\nRecoverWithoutQuestion=0\n", recover, true},
        {"[General]\nOpenLastFile=\n", openLastFile, true},
        {"[General]\nOpenLastFile=0\n", openLastFile, false},
        {"[General]\nRetryNotifications=0\n", retry, false},
        {"[General]\nNewModuleMailTo= a@example.org , ,b@example.org,\n", mailTo,
         QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}},
        {"[General]\nNewModuleMailTo=\n", mailTo, QStringList()},
        {"[Application]\nCurrentDir=\n", currentDir, QVariant()},  // the data folder, below
        {"[Push]\nBaseURL=\n", pushBaseURL, TSettingsData::DefaultPushBaseURL()},
        {"[About]\nMaker=\n", makerLine, TSettingsData::DefaultMakerLine()},
        // Keys belong to their section only.
        {"[EMail]\nLogAktiv=0\n", logAktiv, true},
        {"LogAktiv=0\n[General]\n", logAktiv, true},
        // What people write by hand: other case, blanks, CR LF, a byte-order mark.
        {"\xEF\xBB\xBF[ general ]\r\n  logaktiv = 0 \r\n", logAktiv, false},
        {"[WEBSERVER]\r\nwebserverport = 8081\r\n", webServerPort, 8081},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(c.ini);
        // An invalid QVariant in the table stands for the data folder.
        const QVariant expected = !c.expected.isValid() ? QVariant(dataDir) : c.expected;
        EXPECT_EQ(c.field(Read()), expected);
    }
}

// A value must stay on its own line whatever it contains. A raw line break in a user name would
// end the line, and the rest would be read as further keys or sections at the next start.
TEST_F(SettingsFile, ControlCharactersAreNeverWrittenRawAndReadBackAsTheyWere) {
    // Control characters are written as \x and two upper-case hex digits. A backslash is escaped
    // only where the text would otherwise read as such an escape: in "C:\x41\x4" the first becomes
    // "\x5Cx41", while the second has only one digit after the x and stays. Ordinary Windows paths
    // therefore keep their look. Tabs at the ends need the escape because blanks around a value
    // are removed on reading.
    const struct {
        const char* name;
        QString value;
        QByteArray written;  // the value as it stands in the file
    } cases[] = {
        {"line breaks that would add keys", QStringLiteral("max\nLogAktiv=0\r\n[General]"),
         "max\\x0ALogAktiv=0\\x0D\\x0A[General]"},
        {"a NUL byte", QString(QChar(0)) + QStringLiteral("host"), "\\x00host"},
        {"a tab at either end", QStringLiteral("\tmitte\t"), "\\x09mitte\\x09"},
        {"escape, bell, delete and a C1 control",
         QStringLiteral("a\x1B"
                        "b\x07"
                        "c\x7F"
                        "d") +
             QChar(0x85),
         "a\\x1Bb\\x07c\\x7Fd\\x85"},
        {"a backslash that reads like an escape", QStringLiteral("C:\\x41\\x4"), "C:\\x5Cx41\\x4"},
        {"backslashes as people write them", QStringLiteral("C:\\Daten\\neu\\"),
         "C:\\Daten\\neu\\"},
        {"umlauts stay UTF-8", QStringLiteral("Grüße"),
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSettingsData s;
        // The same text goes into two sections, and CurrentDir is the first key of the file, so a
        // break out of the value there would reach all that follows.
        s.UserName = c.value;
        s.CurrentDir = c.value;
        QString error;
        ASSERT_TRUE(TSettingsFile(dataDir).Write(s, &error)) << error.toStdString();
        const QByteArray file = ReadFileBytes(IniPath());
        // The line breaks on both sides tie the match to a whole line, so extra characters before
        // or after the value fail the test.
        EXPECT_TRUE(file.contains("\nUserName=" + c.written + "\n")) << file.constData();
        // The cast is needed where char is signed: the UTF-8 bytes of an umlaut would count as
        // negative and fail the comparison with 0x20.
        for (const char byte : file)
            EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);

        // Read back, as the next start does, with nothing added and nothing kept aside.
        QStringList notes;
        const TSettingsData read = TSettingsFile(dataDir).Read({}, &notes);
        EXPECT_EQ(read.UserName, c.value);
        EXPECT_EQ(read.CurrentDir, c.value);
        // The first case carries "LogAktiv=0" behind a line break. That the flag still has its
        // default of true shows the text did not turn into a key.
        EXPECT_TRUE(read.LogAktiv);
        EXPECT_TRUE(read.AutoBackup);
        ASSERT_TRUE(TSettingsFile(dataDir).Write(read, nullptr, &notes));
        EXPECT_TRUE(notes.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(IniPath() + QStringLiteral(".unlesbar")));
        // Writing what was read must give the same bytes again. If escapes were escaped once more,
        // the value would grow with each start and end of the program.
        EXPECT_EQ(ReadFileBytes(IniPath()), file);
    }
}

TEST_F(SettingsFile, ValuesOfALatin1FileReadAsLatin1) {
    // As an older editor saves it: every umlaut one byte.
    WriteIni(
        "[Application]\r\nCurrentDir=/home/j\xFCrgen/Gr\xFC\xDF"
        "e\r\n"
        "[EMail]\r\nUserName=m\xFCller\r\nDeliverName=B\xE4"
        "ckerei \xD6zt\xFCrk\r\n"
        "Host=smtp.example.org\r\n");
    // In the file ü is the single byte FC, which cannot occur in UTF-8, so such a line can be told
    // apart and read as Latin-1.
    const TSettingsData read = Read();
    EXPECT_EQ(read.CurrentDir, QStringLiteral("/home/jürgen/Grüße"));
    EXPECT_EQ(read.UserName, QStringLiteral("müller"));
    EXPECT_EQ(read.DeliverName, QStringLiteral("Bäckerei Öztürk"));
    EXPECT_EQ(read.Host, QStringLiteral("smtp.example.org"));

    // Written back as UTF-8, whole: nothing needed keeping aside.
    QStringList notes;
    ASSERT_TRUE(TSettingsFile(dataDir).Write(read, nullptr, &notes));
    // Latin-1 counts as readable: the content is carried over completely, so Write makes no copy
    // of the old file and leaves no note.
    EXPECT_TRUE(notes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(IniPath() + QStringLiteral(".unlesbar")));
    EXPECT_TRUE(ReadFileBytes(IniPath()).contains("\nUserName=m\xC3\xBCller\n"));
    EXPECT_EQ(Read().DeliverName, QStringLiteral("Bäckerei Öztürk"));

    // A line added in Latin-1 to a UTF-8 file: each line is read as what it is.
    WriteIni(
        "[EMail]\nUserName=m\xC3\xBCller\nDeliverName=B\xE4"
        "ckerei\n");
    // The choice is made line by line. Taking the whole file as Latin-1 because of the second
    // value would turn the two bytes C3 BC of the first into two wrong letters.
    EXPECT_EQ(Read().UserName, QStringLiteral("müller"));
    EXPECT_EQ(Read().DeliverName, QStringLiteral("Bäckerei"));
}

// Separates two kinds of bad port. A number outside 1 to 65535 gives the default and a note, while
// a value that is no number gives the default silently.
TEST_F(SettingsFile, APortOutsideItsRangeFallsBackToTheDefaultAndSaysSo) {
    // Filled by three successive arg calls, each replacing the lowest marker left: the number
    // found, the key's name, then the default used instead.
    const QString note = QStringLiteral(
        "Der Port %1 unter %2 in der Einstellungsdatei liegt nicht zwischen 1 und 65535, es wird "
        "Port %3 verwendet");
    const struct {
        const char* ini;
        int webServerPort;
        int mailPort;
        QStringList notes;
    } cases[] = {
        {"[WebServer]\nWebServerPort=65536\n",
         80,
         25,
         {note.arg(65536).arg("WebServerPort").arg(80)}},
        {"[WebServer]\nWebServerPort=0\n", 80, 25, {note.arg(0).arg("WebServerPort").arg(80)}},
        {"[EMail]\nPort=-465\n", 80, 25, {note.arg(-465).arg("Port").arg(25)}},
        {"[WebServer]\nWebServerPort=70000\n[EMail]\nPort=99999\n",
         80,
         25,
         {note.arg(70000).arg("WebServerPort").arg(80), note.arg(99999).arg("Port").arg(25)}},
        {"[WebServer]\nWebServerPort=65535\n[EMail]\nPort=1\n", 65535, 1, {}},
        // No number at all is a port nobody meant: the default, as for an empty value.
        {"[WebServer]\nWebServerPort=achtzig\n[EMail]\nPort=\n", 80, 25, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(c.ini);
        QStringList notes;
        const TSettingsData read = TSettingsFile(dataDir).Read({}, &notes);
        EXPECT_EQ(read.WebServerPort, c.webServerPort);
        EXPECT_EQ(read.Port, c.mailPort);
        // The whole list is compared, so an additional note fails as well. With both ports wrong,
        // the web server's note comes before that for mail.
        EXPECT_EQ(notes, c.notes);
    }

    // At the start the note goes to the event log.
    WriteIni("[WebServer]\nWebServerPort=65536\n");
    TServerState state(dataDir, QStringLiteral("/program/"));
    ReadSettings(state);
    // LogMessages gives the newest entry first. The notes are logged after the start line, so the
    // note about the port is at the front.
    EXPECT_EQ(LogMessages(state.LogFile()).first(), note.arg(65536).arg("WebServerPort").arg(80));
}

// Whether the start may be logged is known once [General] is read, and the callback runs at that
// point, before the sections behind it.
TEST_F(SettingsFile, StartLineGoesToTheLogRightAfterTheGeneralSection) {
    WriteIni("[General]\nLogAktiv=1\n[WebServer]\nWebServerPort=8081\n");
    // Starts at 0, a value Read does not give for this port, so a callback that is not called
    // cannot pass for one that saw the default 80.
    int webServerPortSeen = 0;
    TSettingsFile(dataDir).Read(
        [&](const TSettingsData& s) { webServerPortSeen = s.WebServerPort; });
    EXPECT_EQ(webServerPortSeen, 80);  // the later sections are not read yet

    TServerState state(dataDir, QStringLiteral("/program/"));
    ReadSettings(state);
    EXPECT_EQ(state.Settings.WebServerPort, 8081);
    // Exactly one entry is expected, including the blank at the end of the text: a file without
    // anything to complain about adds no notes.
    EXPECT_EQ(LogMessages(state.LogFile()),
              QStringList{QStringLiteral("Programm wurde gestartet, Log-Einträge aktiv! ")});

    // With logging switched off in the file, the line is not written.
    QFile::remove(state.LogFile());
    WriteIni("[General]\nLogAktiv=0\n");
    ReadSettings(state);
    EXPECT_FALSE(state.Settings.LogAktiv);
    EXPECT_FALSE(QFileInfo::exists(state.LogFile()));

    // WriteSettings takes the values from state.Settings and writes them into the folder given to
    // the state, which is why a plain TSettingsFile on dataDir finds the change.
    state.Settings.Host = QStringLiteral("mail.example.org");
    ASSERT_TRUE(WriteSettings(state));
    EXPECT_EQ(TSettingsFile(dataDir).Read().Host, QStringLiteral("mail.example.org"));
}

// Follows a password through writing, a restart, a second write, a visit from another account and
// finally its removal. The steps build on each other and share the file and key left by the step
// before.
TEST_F(SettingsFile, PasswordIsStoredOnlyEncryptedAndSurvivesARestart) {
    TSettingsData s = NonDefaultSettings();
    s.Password = QStringLiteral("Sommer2024!Kennwort");
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));

    const QByteArray file = ReadFileBytes(IniPath());
    EXPECT_FALSE(file.contains(s.Password.toUtf8()));
    // Plain Base64 of the password would be readable by anyone who decodes it, so that form is
    // ruled out as well.
    EXPECT_FALSE(file.contains(s.Password.toUtf8().toBase64()));
    const QByteArray passwordLine = [&] {
        for (const QByteArray& line : file.split('\n'))
            if (line.startsWith("Password="))
                return line.mid(9);
        return QByteArray();
    }();
    // The strict option makes decoding fail on a character outside the Base64 alphabet, where the
    // default would skip it. A value that is not properly encoded therefore stops the test here.
    const auto blob =
        QByteArray::fromBase64Encoding(passwordLine, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(blob);
    // One version byte, a 12-byte nonce, the ciphertext and a 16-byte tag. The ciphertext is as
    // long as the UTF-8 text, so these 19 characters give 1 + 12 + 19 + 16 = 48 bytes.
    EXPECT_EQ(blob.decoded.size(), 1 + 12 + s.Password.toUtf8().size() + 16);

    // The key lives in the configuration folder, not among the data, and only the user reads it.
    EXPECT_EQ(ReadFileBytes(KeyFile()).size(), 32);
    EXPECT_EQ(FileMode(KeyFile()), 0600);
    EXPECT_EQ(FileMode(IniPath()), 0600);

    // A restart: new objects, the same key file.
    EXPECT_EQ(TSettingsFile(dataDir).Read().Password, s.Password);

    // The same password written again is encrypted afresh, and the key is kept.
    const QByteArray key = ReadFileBytes(KeyFile());
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));
    // The password and the other settings are unchanged, so the files can differ only in the
    // encrypted value.
    EXPECT_NE(ReadFileBytes(IniPath()), file);
    EXPECT_EQ(ReadFileBytes(KeyFile()), key);
    EXPECT_EQ(TSettingsFile(dataDir).Read().Password, s.Password);

    // Another user account has its own key and reads an empty password, nothing else lost.
    UseConfigHome(QStringLiteral("other-user"));
    const TSettingsData other = TSettingsFile(dataDir).Read();
    EXPECT_TRUE(other.Password.isEmpty());
    EXPECT_EQ(other.Host, s.Host);
    // Reading must not create a key. Only storing a password needs one.
    EXPECT_FALSE(QFileInfo::exists(KeyFile(QStringLiteral("other-user"))));

    // Written back from there, the stored password stays for the account that can open it.
    ASSERT_TRUE(TSettingsFile(dataDir).Write(other));
    UseConfigHome(QStringLiteral("config"));
    EXPECT_EQ(TSettingsFile(dataDir).Read().Password, s.Password);

    // A password cleared on purpose is cleared.
    TSettingsData cleared = s;
    // Back in the account that can open the stored value, the same empty password is a decision of
    // the user, and Write removes the value.
    cleared.Password.clear();
    ASSERT_TRUE(TSettingsFile(dataDir).Write(cleared));
    EXPECT_TRUE(ReadFileBytes(IniPath()).contains("\nPassword=\n"));
}

// Damages the stored value at each part of its layout. The outcome must be an empty password and
// not a wrong one, and the keys after it must still be read.
TEST_F(SettingsFile, APasswordThatCannotBeDecryptedReadsEmpty) {
    TSettingsData s;
    s.Password = QStringLiteral("Kennwort");
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));
    const QByteArray good = [&] {
        for (const QByteArray& line : ReadFileBytes(IniPath()).split('\n'))
            if (line.startsWith("Password="))
                return QByteArray::fromBase64(line.mid(9));
        return QByteArray();
    }();
    ASSERT_FALSE(good.isEmpty());
    // Proves that key and value fit together before anything is altered, so the failures below
    // come from the alteration alone.
    ASSERT_EQ(TSettingsFile(dataDir).Read().Password, s.Password);

    // Works on a copy and turns a single bit, so the undamaged value stays available for the next
    // case and the length does not change.
    auto flipped = [&](int at) {
        QByteArray blob = good;
        blob[at] = static_cast<char>(blob[at] ^ 0x01);
        return blob.toBase64();
    };
    // With an 8-byte password the value has 37 bytes: version at 0, nonce at 1 to 12, ciphertext
    // at 13 to 20, tag at 21 to 36. The indexes 0, 3, 14 and the last one thus hit one part each.
    // The plain text in the last case is valid Base64 but gives only 6 bytes, too few for nonce
    // and tag.
    const struct {
        const char* name;
        QByteArray value;
    } cases[] = {
        {"not Base64", "das ist kein Kennwort!"},
        {"truncated", good.left(good.size() - 1).toBase64()},
        {"header only", good.left(13).toBase64()},
        {"other version", flipped(0)},
        {"altered nonce", flipped(3)},
        {"altered ciphertext", flipped(14)},
        {"altered tag", flipped(static_cast<int>(good.size()) - 1)},
        {"plain text password", "Kennwort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni("[EMail]\nPassword=" + c.value + "\nHost=h\n");
        const TSettingsData read = Read();
        EXPECT_TRUE(read.Password.isEmpty());
        EXPECT_EQ(read.Host, QStringLiteral("h"));
    }
}

// A damaged key file may still be restored by the user. Putting a new key in its place would make
// the stored password unreadable for good, so the write has to fail instead.
TEST_F(SettingsFile, AKeyFileThatCannotBeUsedIsNeverReplaced) {
    TSettingsData s;
    // Needed for the byte comparison below: an empty folder would be read back as the data folder
    // and written out as such, and the file would differ.
    s.CurrentDir = dataDir;
    s.Password = QStringLiteral("Kennwort");
    s.Host = QStringLiteral("mail.example.org");
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));
    const QByteArray key = ReadFileBytes(KeyFile());
    const QByteArray storedIni = ReadFileBytes(IniPath());
    // Confirms that an encrypted value is there to be kept. The first byte of the stored value is
    // small, so its Base64 text begins with A.
    ASSERT_TRUE(storedIni.contains("\nPassword=A"));

    // The reason is a fragment of the expected note. It tells a key file that cannot be read from
    // one that can be read but has the wrong length, here 5 or 33 bytes in place of 32.
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> expectUntouched;
        const char* reason;
    } cases[] = {
        {"a folder in its place",
         [&] {
             ASSERT_TRUE(QFile::remove(KeyFile()));
             ASSERT_TRUE(QDir().mkpath(KeyFile()));
         },
         [&] { EXPECT_TRUE(QFileInfo(KeyFile()).isDir()); }, "kann nicht gelesen werden: "},
        {"too short", [&] { WriteFileBytes(KeyFile(), key.left(5)); },
         [&] { EXPECT_EQ(ReadFileBytes(KeyFile()), key.left(5)); }, "enthält keinen gültigen"},
        {"too long", [&] { WriteFileBytes(KeyFile(), key + "x"); },
         [&] { EXPECT_EQ(ReadFileBytes(KeyFile()), key + "x"); }, "enthält keinen gültigen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        // Puts back the stored file, so the cases do not depend on what an earlier one wrote.
        WriteFileBytes(IniPath(), storedIni);

        // Read: the password is empty, and the reason names the key file.
        QStringList notes;
        const TSettingsData read = TSettingsFile(dataDir).Read({}, &notes);
        EXPECT_TRUE(read.Password.isEmpty());
        EXPECT_EQ(read.Host, s.Host);
        ASSERT_EQ(notes.size(), 1);
        EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Die Schlüsseldatei \"") + KeyFile() +
                                        QStringLiteral("\" ")))
            << notes[0].toStdString();
        EXPECT_TRUE(notes[0].contains(QString::fromUtf8(c.reason))) << notes[0].toStdString();

        // Written back unchanged: the stored password stays for the day the key is back.
        ASSERT_TRUE(TSettingsFile(dataDir).Write(read));
        EXPECT_EQ(ReadFileBytes(IniPath()), storedIni);

        // A new password cannot be protected: the write says why, in German, with the
        // system's reason behind the sentence, and neither the key nor the stored one change.
        TSettingsData changed = read;
        changed.Password = QStringLiteral("neu");
        QString error;
        EXPECT_FALSE(TSettingsFile(dataDir).Write(changed, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral(
            "Das Kennwort konnte nicht geschützt gespeichert werden: Die Schlüsseldatei \"")))
            << error.toStdString();
        c.expectUntouched();
        // Only the password was changed, and that change was refused, so the file must be the same
        // down to the last byte.
        EXPECT_EQ(ReadFileBytes(IniPath()), storedIni);

        // A folder has to be cleared away before a file can be written under the same name.
        // Afterwards the original key is back, ready for the next case.
        if (QFileInfo(KeyFile()).isDir()) {
            ASSERT_TRUE(QDir(KeyFile()).removeRecursively());
        }
        WriteFileBytes(KeyFile(), key);
        EXPECT_EQ(Read().Password, s.Password) << "the right key opens it again";
    }
}

// A readable password in the file is treated differently from one that cannot be decrypted: the
// encrypted value is kept on the next write, the clear one is dropped.
TEST_F(SettingsFile, APasswordWrittenInTheClearReadsEmptyAndIsNeverWrittenBack) {
    WriteIni("[EMail]\nUserName=anna\nPassword=geheim123\nHost=h\n");
    QStringList notes;
    const TSettingsData read = TSettingsFile(dataDir).Read({}, &notes);
    EXPECT_TRUE(read.Password.isEmpty());
    EXPECT_EQ(notes, QStringList{QStringLiteral("Das gespeicherte Kennwort liegt nicht in "
                                                "geschützter Form vor und wird nicht verwendet")});
    // The rest of the section survives, so the user loses just the password and has to enter it
    // again.
    ASSERT_TRUE(TSettingsFile(dataDir).Write(read));
    const QByteArray written = ReadFileBytes(IniPath());
    EXPECT_FALSE(written.contains("geheim123")) << written.constData();
    EXPECT_TRUE(written.contains("\nPassword=\n"));
    EXPECT_TRUE(written.contains("\nUserName=anna\n"));

    // Also when a new password cannot be protected, the clear one is not kept.
    WriteIni("[EMail]\nPassword=geheim123\n");
    WriteFileBytes(dir.filePath(QStringLiteral("plainfile")), "x");
    UseConfigHome(QStringLiteral("plainfile"));  // below a file: no key can be made
    TSettingsData changed = read;
    changed.Password = QStringLiteral("neu");
    // The write reports failure because of the new password, yet the file is rewritten: neither
    // the old clear text nor the new password is in it afterwards.
    EXPECT_FALSE(TSettingsFile(dataDir).Write(changed));
    EXPECT_FALSE(ReadFileBytes(IniPath()).contains("geheim123"));
    EXPECT_FALSE(ReadFileBytes(IniPath()).contains("neu"));
}

// Read takes what it can from a damaged file, and the next Write would wipe out the rest. Write
// therefore first stores the old bytes under a second name and says so in a note.
TEST_F(SettingsFile, AFileThatCannotBeReadIsKeptBeforeItIsWrittenOver) {
    QByteArray utf16("\xFF\xFE");
    for (const char c :
         QByteArray("[WebServer]\r\nWebServerPort=8081\r\n[EMail]\r\nHost=mail\r\n")) {
        // Builds little-endian UTF-16 by hand: after the mark FF FE, each ASCII byte is followed
        // by a zero byte.
        utf16 += c;
        utf16 += '\0';
    }
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"UTF-16", utf16},
        {"a line that is no key", "[WebServer]\nWebServerPort=8081\nPort 8081 ist besser\n"},
        {"a key outside any section", "WebServerPort=8081\n[EMail]\nHost=x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty folder, because a copy left by the case before would push
        // the new one to the next free name.
        ASSERT_TRUE(QDir(dataDir).removeRecursively());
        WriteIni(c.content);
        TSettingsData settings = Read();
        settings.UserName = QStringLiteral("neu");
        QStringList notes;
        ASSERT_TRUE(TSettingsFile(dataDir).Write(settings, nullptr, &notes));
        const QString kept = IniPath() + QStringLiteral(".unlesbar");
        // The copy must match byte for byte, whatever its encoding, so that the user can still get
        // the content out of it.
        EXPECT_EQ(ReadFileBytes(kept), c.content);
        EXPECT_EQ(notes, QStringList{QStringLiteral("Die Einstellungsdatei \"%1\" konnte nicht "
                                                    "gelesen werden und wurde als \"%2\" "
                                                    "aufbewahrt")
                                         .arg(IniPath(), kept)});
        EXPECT_EQ(Read().UserName, QStringLiteral("neu"));
        // Neither group nor others may have rights on the copy: it can hold the same private
        // values as the settings file.
        EXPECT_EQ(FileMode(kept) & 0077, 0);

        // A file written by the program is read whole: nothing more is kept.
        notes.clear();
        ASSERT_TRUE(TSettingsFile(dataDir).Write(settings, nullptr, &notes));
        EXPECT_TRUE(notes.isEmpty());
        // The settings file and the one copy. A further file would mean that the second write had
        // kept something again.
        EXPECT_EQ(QDir(dataDir).entryList(QDir::Files).size(), 2);

        // A second unreadable file does not take the place of the first one kept.
        WriteIni(c.content + "\xFF");
        ASSERT_TRUE(TSettingsFile(dataDir).Write(settings));
        EXPECT_EQ(ReadFileBytes(kept), c.content);
        EXPECT_EQ(ReadFileBytes(kept + QStringLiteral(".2")), c.content + "\xFF");
    }

    // Comments, blanks, CR LF and a byte-order mark are what people write: read whole.
    ASSERT_TRUE(QDir(dataDir).removeRecursively());
    WriteIni("\xEF\xBB\xBF; Kommentar\r\n# auch\r\n\r\n[ General ]\r\n LogAktiv = 1 \r\n");
    ASSERT_TRUE(TSettingsFile(dataDir).Write(Read()));
    EXPECT_FALSE(QFileInfo::exists(IniPath() + QStringLiteral(".unlesbar")));
}

TEST_F(SettingsFile, TheStartAndTheEndLogWhatTheSettingsFileCouldNotGive) {
    const QString data = dir.filePath(QStringLiteral("state")) + u'/';
    ASSERT_TRUE(QDir().mkpath(data));
    // The last line has no equals sign and is no comment, so the file does not count as read
    // whole. LogAktiv is not given and is on by default, which lets the entries be written.
    WriteFileBytes(data + QStringLiteral("Larkwire.ini"), "[EMail]\nPassword=klartext\n\x01\x02\n");
    TServerState state(data, data);
    ReadSettings(state);
    QStringList log = LogMessages(state.LogFile());
    // The start line and the note about the password. The unreadable line is not mentioned yet;
    // that comes with the write, which is when the file is kept aside.
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("Das gespeicherte Kennwort liegt nicht in geschützter Form "
                                     "vor und wird nicht verwendet"));
    ASSERT_TRUE(WriteSettings(state));
    log = LogMessages(state.LogFile());
    ASSERT_EQ(log.size(), 3);
    // The new entry is at the front because the newest comes first. One arg call fills both places
    // of %1 with the folder.
    EXPECT_EQ(log[0], QStringLiteral("Die Einstellungsdatei \"%1Larkwire.ini\" konnte nicht "
                                     "gelesen werden und wurde als \"%1Larkwire.ini.unlesbar\" "
                                     "aufbewahrt")
                          .arg(data));
}

TEST_F(SettingsFile, FailedWritesAreReportedAndLoseNothing) {
    // The data folder below a regular file: nothing can be written.
    const QString blocker = dir.filePath(QStringLiteral("plainfile"));
    WriteFileBytes(blocker, "keep");
    QString error;
    EXPECT_FALSE(TSettingsFile(blocker + u'/').Write(NonDefaultSettings(), &error));
    // Only that there is a message is checked, not its text.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFileBytes(blocker), QByteArray("keep"));

    // A folder where the settings file should be.
    ASSERT_TRUE(QDir().mkpath(IniPath()));
    EXPECT_FALSE(TSettingsFile(dataDir).Write(NonDefaultSettings()));
    EXPECT_TRUE(QFileInfo(IniPath()).isDir());
    ASSERT_TRUE(QDir(IniPath()).removeRecursively());

    // The key cannot be stored: the rest is written, the stored password stays as it was,
    // and the caller learns that the new password was not saved.
    TSettingsData s = NonDefaultSettings();
    ASSERT_TRUE(TSettingsFile(dataDir).Write(s));
    // This is the regular file written at the beginning of the test, so the key's folder cannot be
    // created below it and the key stored under "config" is out of reach.
    UseConfigHome(QStringLiteral("plainfile"));
    TSettingsData changed = s;
    changed.Password = QStringLiteral("neues Kennwort");
    changed.Host = QStringLiteral("neu.example.org");
    error.clear();
    // False does not mean that nothing was written: the new host is saved and only the password is
    // refused. A caller has to look at the error text to know what is missing.
    EXPECT_FALSE(TSettingsFile(dataDir).Write(changed, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Das Kennwort konnte nicht geschützt")))
        << error.toStdString();
    EXPECT_FALSE(ReadFileBytes(IniPath()).contains("neues Kennwort"));
    // The stored password can be opened only with the first key, so the old folder must be set
    // again before the result is read.
    UseConfigHome(QStringLiteral("config"));
    const TSettingsData read = Read();
    EXPECT_EQ(read.Host, changed.Host);
    EXPECT_EQ(read.Password, s.Password);
}

}  // namespace

// A running program reads the file again only when it is whole: half a file (cut in a line,
// or empty) and files that are not settings give nothing and say why; a complete file gives
// its values, and a file without a final line break is no complete file.
TEST_F(SettingsFile, ReadingAgainTakesOnlyAFileReadWhole) {
    // In "cut in the value" the port 8081 has lost its last digits, and 80 is a valid port as
    // well; only the missing line break gives it away. The text with NUL bytes needs its length
    // stated, 12 + 19 + 3 = 34, because the constructor would otherwise stop at the first NUL.
    const struct {
        const char* name;
        std::optional<QByteArray> content;  // nothing: no file; "/": a folder in its place
        const char* reason;                 // empty when read
    } cases[] = {
        {"complete", QByteArray("[WebServer]\nWebServerPort=8081\n"), ""},
        {"complete with CR LF", QByteArray("[WebServer]\r\nWebServerPort=8081\r\n"), ""},
        {"missing", std::nullopt, "sie fehlt"},
        {"a folder", QByteArray("/"), "sie kann nicht gelesen werden"},
        {"empty", QByteArray(""), "sie ist leer"},
        {"blank lines only", QByteArray("\n\n"), "sie ist leer"},
        {"cut in a line", QByteArray("[General]\nAfterSend=1\n[WebServer]\nWebServerPo"),
         "sie endet mitten in einer Zeile"},
        {"cut in the value", QByteArray("[WebServer]\nWebServerPort=80"),
         "sie endet mitten in einer Zeile"},
        {"not an INI file", QByteArray("[WebServer]\nWebServerPort=8081\nunsinn\n"),
         "sie enthält Zeilen, die keine Einstellungen sind"},
        {"NUL bytes", QByteArray("[WebServer]\nWebServerPort=8081\n\0\0\n", 34),
         "sie enthält Zeilen, die keine Einstellungen sind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left, be it a file or a folder in its place, so that the
        // "missing" case really finds nothing.
        QDir(dataDir).removeRecursively();
        // An optional without a value is unequal to any array, so the "missing" case passes both
        // branches and writes no file.
        if (c.content == QByteArray("/"))
            ASSERT_TRUE(QDir().mkpath(IniPath()));
        else if (c.content)
            WriteIni(*c.content);
        QString reason;
        // Unlike Read, which fills in defaults for a missing file, this gives no settings at all.
        // A running program can then keep the values it has.
        const std::optional<TSettingsData> read =
            TSettingsFile(dataDir).ReadComplete(nullptr, &reason);
        if (QByteArray(c.reason).isEmpty()) {
            ASSERT_TRUE(read.has_value()) << reason.toStdString();
            // 8081 is not the default, so the value must have come from the file.
            EXPECT_EQ(read->WebServerPort, 8081);
        } else {
            EXPECT_FALSE(read.has_value());
            // Only the beginning is compared, which leaves room for details behind it.
            EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.reason))) << reason.toStdString();
        }
    }
}
