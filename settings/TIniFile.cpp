#include "settings/TIniFile.h"

#include <QList>
#include <QUtf8StringView>

#include <algorithm>

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// "\x" and two hex digits at `at`: an escaped character.
bool EscapeAt(const QString& text, qsizetype at) {
    return at + 3 < text.size() && text[at] == u'\\' && text[at + 1] == u'x' &&
           IsHexDigit(text[at + 2]) && IsHexDigit(text[at + 3]);
}

// Control characters (line breaks, NUL, ...) are written as "\x" and two hex digits, so a
// value stays on its line and the file stays text. A backslash is written that way only
// where it would otherwise be read as the start of such an escape; every other one stays as
// it is, as it always was.
QString EscapedValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c.category() == QChar::Other_Control || EscapeAt(value, i))
            out += QStringLiteral("\\x") +
                   QString::number(c.unicode(), 16).rightJustified(2, u'0').toUpper();
        else
            out += c;
    }
    return out;
}

QString UnescapedValue(const QString& text) {
    if (!text.contains(QStringLiteral("\\x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (EscapeAt(text, i)) {
            out += QChar(char16_t(text.mid(i + 2, 2).toUShort(nullptr, 16)));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A line as text: UTF-8 where it is valid, otherwise Latin-1, as older editors wrote.
QString LineText(const QByteArray& line) {
    if (QUtf8StringView(line).isValidUtf8())
        return QString::fromUtf8(line);
    return QString::fromLatin1(line);
}

}  // namespace

TIniFile TIniFile::Parse(const QByteArray& text, bool* readWhole) {
    TIniFile ini;
    QByteArray bytes = text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bool whole = !bytes.contains('\0');
    Section* current = nullptr;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = LineText(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            current = ini.FindSection(name);
            if (!current) {
                ini.m_sections.push_back(Section{name, {}});
                current = &ini.m_sections.back();
            }
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!current || equals <= 0) {
            whole = false;  // keys outside any section and lines without a key mean nothing
            continue;
        }
        current->Entries.push_back(
            Entry{line.left(equals).trimmed(), UnescapedValue(line.mid(equals + 1).trimmed())});
    }
    if (readWhole)
        *readWhole = whole;
    return ini;
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key) const {
    const Section* found = FindSection(section);
    if (!found)
        return std::nullopt;
    for (const Entry& entry : found->Entries) {
        if (SameName(entry.Key, key))
            return entry.Value;
    }
    return std::nullopt;
}

void TIniFile::SetValue(const QString& section, const QString& key, const QString& value) {
    Section* target = FindSection(section);
    if (!target) {
        m_sections.push_back(Section{section, {}});
        target = &m_sections.back();
    }
    const auto existing =
        std::find_if(target->Entries.begin(), target->Entries.end(),
                     [&](const Entry& entry) { return SameName(entry.Key, key); });
    if (existing != target->Entries.end())
        existing->Value = value;
    else
        target->Entries.push_back(Entry{key, value});
}

QByteArray TIniFile::ToBytes() const {
    QByteArray out;
    for (const Section& section : m_sections) {
        if (!out.isEmpty())
            out += '\n';
        out += '[' + section.Name.toUtf8() + "]\n";
        for (const Entry& entry : section.Entries)
            out += entry.Key.toUtf8() + '=' + EscapedValue(entry.Value).toUtf8() + '\n';
    }
    return out;
}

TIniFile::Section* TIniFile::FindSection(const QString& name) {
    for (Section& section : m_sections) {
        if (SameName(section.Name, name))
            return &section;
    }
    return nullptr;
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
    for (const Section& section : m_sections) {
        if (SameName(section.Name, name))
            return &section;
    }
    return nullptr;
}
