// The desktop's autostart entry: where it goes, what its Exec line says, and what counts as on.

#include "settings/Autostart.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class TScopedVariable {
public:
    // A null value removes the variable for the scope, while a pointer to an empty array sets it
    // to an empty text; the tests need both. The old state is read in the initializer list, before
    // the body changes the environment.
    TScopedVariable(const char* name, const QByteArray* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TScopedVariable() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept without a copy, so the name must outlive the object; the tests pass
    // string literals.
    const char* m_name;
    // qgetenv gives an empty array for an unset variable and for one set to nothing, so this flag
    // decides whether the destructor restores or unsets.
    bool m_had;
    QByteArray m_old;
};

TEST(Autostart, TheEntryGoesIntoTheConfigFolderTheEnvironmentNames) {
    QTemporaryDir home;
    const QByteArray homePath = home.path().toUtf8();
    // HOME points into the temporary folder, so the fallback path is known and does not depend on
    // the account that runs the test.
    const TScopedVariable homeVariable("HOME", &homePath);
    // The trailing slash must not be doubled in the result, and the space must stay in the path as
    // it is.
    const QByteArray absolute = home.filePath(QStringLiteral("eigene config/")).toUtf8();
    const QByteArray relative = "config";
    const QByteArray empty;
    const QString fallback =
        home.path() + QStringLiteral("/.config/autostart/larkwire-server.desktop");
    const struct {
        const char* name;
        const QByteArray* configHome;
        QString expected;
    } cases[] = {
        {"absolute", &absolute,
         home.path() + QStringLiteral("/eigene config/autostart/larkwire-server.desktop")},
        {"unset", nullptr, fallback},
        {"empty", &empty, fallback},
        {"relative, which the desktop ignores", &relative, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each pass and undone at its end, so no case sees the value of the one
        // before.
        const TScopedVariable configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(Autostart::EntryPath(), c.expected);
    }
}

TEST(Autostart, TheExecLineQuotesWhatTheDesktopWouldSplitOrExpand) {
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/larkwire-server", "Exec=/usr/bin/larkwire-server --minimized\n"},
        {"/opt/Larkwire Server/larkwire-server",
         "Exec=\"/opt/Larkwire Server/larkwire-server\" --minimized\n"},
        // Quote rule first (\", \$, \\), then the string rule doubles every backslash.
        {"/opt/a\"b$c`d\\e/x", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/x\" --minimized\n"},
        {"/opt/100%/x", "Exec=\"/opt/100%%/x\" --minimized\n"},
        {"/opt/a\nNoDisplay=true/x", "Exec=\"/opt/aNoDisplay=true/x\" --minimized\n"},
    };
    // In the case with all four special characters, the quote ends up as two backslashes and a
    // quote, and the single backslash becomes two by the first rule and four by the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const QByteArray text = Autostart::EntryText(QString::fromUtf8(c.program));
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n")) << text.constData();
        // The line break put in front ties the match to the start of a line, and the one that ends
        // each expected text rules out anything after --minimized.
        EXPECT_TRUE(text.contains(QByteArray("\n") + c.exec)) << text.constData();
        EXPECT_EQ(text.count('\n'), 8) << "one key per line, nothing added by the path";
    }
}

TEST(Autostart, WrittenRemovedAndSwitchedOffByTheDesktop) {
    QTemporaryDir config;
    const QByteArray configPath = config.path().toUtf8();
    const TScopedVariable configHome("XDG_CONFIG_HOME", &configPath);
    const QString entry = config.filePath(QStringLiteral("autostart/larkwire-server.desktop"));
    EXPECT_FALSE(Autostart::IsEnabled());

    QString error;
    ASSERT_TRUE(Autostart::SetEnabled(true, QStringLiteral("/usr/bin/larkwire-server"), &error))
        << error.toStdString();
    // The temporary folder starts out empty, so switching on also has to make the autostart
    // folder.
    EXPECT_EQ(ReadFileBytes(entry),
              Autostart::EntryText(QStringLiteral("/usr/bin/larkwire-server")));
    EXPECT_TRUE(Autostart::IsEnabled());

    // The desktop's own settings switch an entry off by adding a key.
    for (const QByteArray& off :
         {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        // Each text carries one of the two keys, so either must be enough to switch the entry off.
        WriteFileBytes(entry, "[Desktop Entry]\nType=Application\n" + off);
        EXPECT_FALSE(Autostart::IsEnabled()) << off.constData();
    }

    // Switching off needs no program path, hence the empty text.
    ASSERT_TRUE(Autostart::SetEnabled(false, QString(), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_TRUE(Autostart::SetEnabled(false, QString(), &error)) << "nothing to remove is fine";

    // A regular file where the autostart folder belongs: the entry cannot be written.
    ASSERT_TRUE(QDir(config.filePath(QStringLiteral("autostart"))).removeRecursively());
    WriteFileBytes(config.filePath(QStringLiteral("autostart")), "kein Ordner");
    EXPECT_FALSE(Autostart::SetEnabled(true, QStringLiteral("/usr/bin/larkwire-server"), &error));
    // The message names the entry that could not be written, not the file that stands in the way.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Der Autostart-Eintrag \"") + entry))
        << error.toStdString();
}

}  // namespace
