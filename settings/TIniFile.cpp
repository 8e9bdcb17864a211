#include "settings/TIniFile.h"

#include <QList>
#include <QUtf8StringView>

#include <algorithm>

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString SingleLine(QString value) {
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value;
}

}  // namespace

TIniFile TIniFile::Parse(const QByteArray& text, bool* readWhole) {
    TIniFile ini;
    QByteArray bytes = text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bool whole = !bytes.contains('\0') && QUtf8StringView(bytes).isValidUtf8();
    Section* current = nullptr;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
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
            Entry{line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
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
        existing->Value = SingleLine(value);
    else
        target->Entries.push_back(Entry{key, SingleLine(value)});
}

QByteArray TIniFile::ToBytes() const {
    QByteArray out;
    for (const Section& section : m_sections) {
        if (!out.isEmpty())
            out += '\n';
        out += '[' + section.Name.toUtf8() + "]\n";
        for (const Entry& entry : section.Entries)
            out += entry.Key.toUtf8() + '=' + entry.Value.toUtf8() + '\n';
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
