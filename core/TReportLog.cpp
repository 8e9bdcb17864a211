/*
 * Stores reports newest first in blocks that copied logs share; Writable duplicates a shared block
 * before a slot another log may show is changed. m_blocks runs from oldest to newest, while the
 * slots inside a block run from newest to oldest. The newest block fills towards slot 0, the
 * oldest towards its end, and the blocks between them are full, so Locate needs only arithmetic.
 * Pushes make room first and then write, and m_open follows the number of reports with Aktiv set.
 */
#include "core/TReportLog.h"

#include <algorithm>
#include <cassert>

namespace {
// A new block starts small and doubles up to a full one, so a module with a handful of
// reports does not hold a whole block.
constexpr size_t kFirstCapacity = 8;
}  // namespace

TReportLog::TReportLog(std::initializer_list<TGetData> newestFirst) {
    // Walks from the back because each push lands in front: {A, B, C} is pushed as C, B, A,
    // leaving A at index 0.
    for (auto it = newestFirst.end(); it != newestFirst.begin();)
        PushNewest(*--it);
}

TReportLog::TReportLog(const TReportLog& other) {
    *this = other;
}

TReportLog& TReportLog::operator=(const TReportLog& other) {
    m_blocks = other.m_blocks;
    m_size = other.m_size;
    m_newest = other.m_newest;
    m_newestStart = other.m_newestStart;
    m_open = other.m_open;
    // The empty slots of the newest block stay the original's to fill.
    m_freshNewest = 0;
    return *this;
}

TReportLog::TBlock TReportLog::MakeBlock(size_t capacity) {
    return {std::shared_ptr<TGetData[]>(new TGetData[capacity]), capacity};
}

TReportLog::TSlot TReportLog::Locate(size_t index) const {
    const size_t newestBlock = m_blocks.size() - 1;
    if (index < m_newest)
        return {newestBlock, m_newestStart + index};
    // With m_newest 3, index 3 gives behind 0, the first slot of the block before the newest;
    // index 3 + kBlockReports gives that slot one block further back.
    const size_t behind = index - m_newest;
    return {newestBlock - 1 - behind / kBlockReports, behind % kBlockReports};
}

const TGetData& TReportLog::operator[](size_t index) const {
    assert(index < m_size);
    const TSlot slot = Locate(index);
    return m_blocks[slot.Block].Reports[slot.Index];
}

size_t TReportLog::OldestCount() const {
    // Needs at least two blocks, since size() - 2 would wrap for one. With three blocks, m_newest
    // 3 and m_size kBlockReports + 8, the result is 5.
    return m_size - m_newest - kBlockReports * (m_blocks.size() - 2);
}

TGetData& TReportLog::Writable(TSlot slot) {
    TBlock& block = m_blocks[slot.Block];
    const bool newest = slot.Block + 1 == m_blocks.size();
    // Slots below m_freshNewest are not shown by any log sharing the block, so they can be filled
    // without a copy; pushes stay cheap after a snapshot.
    const bool fresh = newest && slot.Index < m_freshNewest;
    if (block.Reports.use_count() > 1 && !fresh) {
        TBlock copy = MakeBlock(block.Capacity);
        std::copy_n(block.Reports.get(), block.Capacity, copy.Reports.get());
        block = std::move(copy);
        // No other log knows this block: none of its empty slots can be seen elsewhere.
        if (newest)
            m_freshNewest = m_newestStart;
    }
    if (newest)
        m_freshNewest = std::min(m_freshNewest, slot.Index);
    return block.Reports[slot.Index];
}

void TReportLog::MoveNewest(size_t capacity, size_t start) {
    TBlock& newest = m_blocks.back();
    TBlock moved = MakeBlock(capacity);
    std::copy_n(newest.Reports.get() + m_newestStart, m_newest, moved.Reports.get() + start);
    newest = std::move(moved);
    m_newestStart = start;
    m_freshNewest = start;
}

void TReportLog::MakeRoomInFront() {
    if (m_blocks.empty()) {
        m_blocks.push_back(MakeBlock(kFirstCapacity));
        m_newest = 0;
        m_newestStart = m_freshNewest = kFirstCapacity;
        return;
    }
    const size_t capacity = m_blocks.back().Capacity;
    if (m_newestStart > 0)
        return;
    if (m_newest < capacity) {
        // Only a log built from behind has room there and none in front.
        MoveNewest(capacity, capacity - m_newest);
    } else if (capacity < kBlockReports) {
        // A log filled with 3 reports has capacity 3. Doubling gives only 6, so the next push
        // raises it to 8 and moves the reports to slots 5 to 7, leaving 0 to 4 free.
        const size_t grown = std::min(std::max(capacity * 2, kFirstCapacity), kBlockReports);
        MoveNewest(grown, grown - m_newest);
    } else {
        // The full block stays as it is and is no longer the newest; the new one is empty until
        // PushNewest writes its report.
        m_blocks.push_back(MakeBlock(kFirstCapacity));
        m_newest = 0;
        m_newestStart = m_freshNewest = kFirstCapacity;
    }
}

void TReportLog::PushNewest(const TGetData& report) {
    MakeRoomInFront();
    Writable({m_blocks.size() - 1, m_newestStart - 1}) = report;
    --m_newestStart;
    ++m_newest;
    ++m_size;
    m_open += report.IsAktiv() ? 1 : 0;
}

void TReportLog::MakeRoomBehind() {
    if (m_blocks.size() == 1) {
        const size_t capacity = m_blocks.front().Capacity;
        if (m_newestStart + m_newest < capacity)
            return;
        if (m_newest < capacity) {
            MoveNewest(capacity, 0);
        } else if (capacity < kBlockReports) {
            MoveNewest(std::min(capacity * 2, kBlockReports), 0);
        } else {
            // A full block stays the newest; the next one goes behind it.
            m_blocks.insert(m_blocks.begin(), MakeBlock(kFirstCapacity));
        }
        return;
    }
    TBlock& oldest = m_blocks.front();
    const size_t count = OldestCount();
    if (count < oldest.Capacity)
        return;
    if (oldest.Capacity < kBlockReports) {
        TBlock grown = MakeBlock(std::min(oldest.Capacity * 2, kBlockReports));
        std::copy_n(oldest.Reports.get(), count, grown.Reports.get());
        oldest = std::move(grown);
        return;
    }
    m_blocks.insert(m_blocks.begin(), MakeBlock(kFirstCapacity));
}

void TReportLog::PushOldest(const TGetData& report) {
    if (m_blocks.empty()) {
        PushNewest(report);
        return;
    }
    MakeRoomBehind();
    // Tested again because MakeRoomBehind may have inserted an empty block at the front of
    // m_blocks; OldestCount() is then 0 and the report goes to slot 0.
    if (m_blocks.size() == 1) {
        Writable({0, m_newestStart + m_newest}) = report;
        ++m_newest;
    } else {
        Writable({0, OldestCount()}) = report;
    }
    ++m_size;
    m_open += report.IsAktiv() ? 1 : 0;
}

void TReportLog::Replace(size_t index, const TGetData& report) {
    assert(index < m_size);
    TGetData& target = Writable(Locate(index));
    // The old flag has to leave the count before the record is overwritten.
    m_open -= target.IsAktiv() ? 1 : 0;
    target = report;
    m_open += report.IsAktiv() ? 1 : 0;
}

void TReportLog::Erase(size_t index) {
    assert(index < m_size);
    m_open -= (*this)[index].IsAktiv() ? 1 : 0;
    // Moves the shorter side: of 10 reports, erasing index 2 shifts the two newer ones, erasing
    // index 7 the two older ones. A sole block takes this path regardless, as OldestCount needs
    // two.
    if (m_blocks.size() == 1 || index < m_size - 1 - index) {
        // The newer reports move back by one; the newest slot empties.
        for (size_t at = index; at > 0; --at) {
            TGetData& target = Writable(Locate(at));
            target = (*this)[at - 1];
        }
        --m_size;
        // m_freshNewest is not raised here, because a copied log may still show the vacated slot;
        // a later push into it then copies the block if it is shared.
        ++m_newestStart;
        if (--m_newest > 0)
            return;
        if (m_blocks.size() == 1) {
            clear();
            return;
        }
        m_blocks.pop_back();
        // The next block is full, or the oldest one holding its reports from its first slot.
        m_newest = m_blocks.size() > 1 ? kBlockReports : m_size;
        m_newestStart = 0;
        m_freshNewest = 0;
        return;
    }
    // The older reports move forward by one; the oldest slot empties.
    for (size_t at = index; at + 1 < m_size; ++at) {
        TGetData& target = Writable(Locate(at));
        target = (*this)[at + 1];
    }
    const size_t oldest = OldestCount();
    --m_size;
    if (oldest == 1)
        m_blocks.erase(m_blocks.begin());
}

void TReportLog::clear() {
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_size = 0;
    m_newest = 0;
    m_newestStart = 0;
    m_freshNewest = 0;
    m_open = 0;
}

bool TReportLog::FillNewestFirst(size_t count, const TFill& fill) {
    // Emptied first, and the members are set only after the last block, so a failed fill leaves an
    // empty log.
    clear();
    std::vector<TBlock> newestFirst;
    newestFirst.reserve((count + kBlockReports - 1) / kBlockReports);
    size_t open = 0;
    for (size_t done = 0; done < count;) {
        const size_t run = std::min(count - done, kBlockReports);
        TBlock block = MakeBlock(run);
        if (!fill(block.Reports.get(), run))
            return false;
        for (size_t i = 0; i < run; ++i)
            open += block.Reports[i].IsAktiv() ? 1 : 0;
        newestFirst.push_back(std::move(block));
        done += run;
    }
    // The blocks were filled newest first, but m_blocks starts with the oldest: for 2 *
    // kBlockReports + 5 reports, the block of 5 ends up at index 0.
    m_blocks.assign(std::make_move_iterator(newestFirst.rbegin()),
                    std::make_move_iterator(newestFirst.rend()));
    m_size = count;
    m_newest = std::min(count, kBlockReports);
    m_newestStart = 0;
    m_freshNewest = 0;
    m_open = open;
    return true;
}

void TReportLog::ForEachRun(const TVisit& visit) const {
    if (m_blocks.empty())
        return;
    visit(m_blocks.back().Reports.get() + m_newestStart, m_newest);
    // The test precedes the decrement, so with three blocks the loop visits 1 and then 0, after
    // the newest was visited above.
    for (size_t block = m_blocks.size() - 1; block-- > 0;)
        visit(m_blocks[block].Reports.get(), block == 0 ? OldestCount() : kBlockReports);
}
