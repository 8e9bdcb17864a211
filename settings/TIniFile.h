#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// A plain INI text: "[Section]" lines and "key=value" lines, UTF-8, nothing quoted. Only
// control characters in a value are escaped, as "\x" and two hex digits (and a backslash
// that would otherwise read as such an escape), so every value reads back as it was written.
// Reading is forgiving (case-insensitive names, blanks around names and values, CR LF or
// LF, comment lines, a byte-order mark, lines in Latin-1 where they are not UTF-8); writing
// keeps the order in which the values were set, so the file reads exactly in the order the
// program lists its keys.
class TIniFile {
public:
    struct Entry {
        QString Key;
        QString Value;
    };
    struct Section {
        QString Name;
        std::vector<Entry> Entries;
    };

    // `readWhole`, when given, becomes false when anything was left out: the text holds NUL
    // bytes, or has a line that is neither blank, a comment, a section nor a key with "="
    // inside a section. Writing such a file back would lose what was left out.
    static TIniFile Parse(const QByteArray& text, bool* readWhole = nullptr);

    // The value of the first such key, or nothing when the section or the key is absent.
    std::optional<QString> Value(const QString& section, const QString& key) const;

    // Replaces the value of an existing key, otherwise appends the key to its section,
    // appending the section when it is new. The value may hold any character; ToBytes
    // escapes what could break its line.
    void SetValue(const QString& section, const QString& key, const QString& value);

    const std::vector<Section>& Sections() const { return m_sections; }

    // Sections separated by an empty line, every line ending in LF.
    QByteArray ToBytes() const;

private:
    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;

    std::vector<Section> m_sections;
};
