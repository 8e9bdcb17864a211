#include "settings/TRecipientList.h"

#include "settings/TSortedStringList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

size_t TRecipientList::Checked(int index) {
    if (index < 0)
        throw std::out_of_range("recipient list position");
    return static_cast<size_t>(index);
}

int TRecipientList::PositionFor(const TRecipientData& entry) const {
    const QString name = entry.Name();
    const auto position =
        std::upper_bound(m_entries.begin(), m_entries.end(), name,
                         [](const QString& added, const TRecipientData& held) {
                             return TSortedStringList::Compare(added, held.Name()) < 0;
                         });
    return static_cast<int>(position - m_entries.begin());
}

int TRecipientList::Add(const TRecipientData& entry) {
    const int position = PositionFor(entry);
    m_entries.insert(m_entries.begin() + position, entry);
    return position;
}

void TRecipientList::Assign(std::vector<TRecipientData> entries) {
    // Adding one by one would move the tail of the vector for every entry. Names are
    // decoded once; a stable sort keeps entries of equal names in the order they came,
    // as Add does.
    std::vector<std::pair<QString, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(entries[i].Name(), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return TSortedStringList::Compare(a.first, b.first) < 0;
    });
    m_entries.clear();
    m_entries.reserve(entries.size());
    for (const auto& key : keys)
        m_entries.push_back(entries[key.second]);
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
