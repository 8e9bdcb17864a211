#pragma once

#include "settings/TRecipientData.h"

#include <vector>

// The entries of one recipient list in display order: ascending by RecipientName, ignoring
// case; entries with equal names keep the order in which they came. Free of widgets, so the
// settings window shows it and the push sender walks it.
class TRecipientList {
public:
    int Count() const { return static_cast<int>(m_entries.size()); }
    bool IsEmpty() const { return m_entries.empty(); }
    const TRecipientData& operator[](int index) const { return m_entries.at(Checked(index)); }

    // Each returns the entry's position in display order afterwards.
    int Add(const TRecipientData& entry);
    // Where Add would put `entry`.
    int PositionFor(const TRecipientData& entry) const;
    int Replace(int index, const TRecipientData& entry);
    void Remove(int index);
    void SetAktiv(int index, bool aktiv);
    void Clear() { m_entries.clear(); }
    // Replaces all entries by `entries`, sorted once (a file's records come in any order).
    void Assign(std::vector<TRecipientData> entries);

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    static size_t Checked(int index);

    std::vector<TRecipientData> m_entries;
};
