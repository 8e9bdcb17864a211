#include "settings/TRecipientList.h"

#include "settings/TSortedStringList.h"

#include <algorithm>
#include <stdexcept>

size_t TRecipientList::Checked(int index) {
    if (index < 0)
        throw std::out_of_range("recipient list position");
    return static_cast<size_t>(index);
}

int TRecipientList::Add(const TRecipientData& entry) {
    const QString name = entry.Name();
    const auto position =
        std::upper_bound(m_entries.begin(), m_entries.end(), name,
                         [](const QString& added, const TRecipientData& held) {
                             return TSortedStringList::Compare(added, held.Name()) < 0;
                         });
    return static_cast<int>(m_entries.insert(position, entry) - m_entries.begin());
}

int TRecipientList::Replace(int index, const TRecipientData& entry) {
    TRecipientData& held = m_entries.at(Checked(index));
    // Same name: the entry keeps its place, also among entries of that name.
    if (TSortedStringList::Compare(held.Name(), entry.Name()) == 0) {
        held = entry;
        return index;
    }
    Remove(index);
    return Add(entry);
}

void TRecipientList::Remove(int index) {
    const size_t position = Checked(index);
    if (position >= m_entries.size())
        throw std::out_of_range("recipient list position");
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
}

void TRecipientList::SetAktiv(int index, bool aktiv) {
    m_entries.at(Checked(index)).SetAktiv(aktiv);
}
