#pragma once

#include "core/TGetData.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

// The reports of one module, newest first: index 0 is the latest. A new report goes in front
// in constant time, whatever the module's history, and every index is reached in constant
// time.
//
// The reports live in blocks of at most kBlockReports. A copy of a log shares its blocks (it
// costs one pointer per block), and a shared block is copied only when one of the logs that
// share it changes a report in it. So a snapshot of the whole register costs next to nothing,
// and the live log goes on taking reports while the snapshot is being written: a new report
// lands in a slot that no snapshot can see, so taking it copies nothing either.
//
// Threads: a log is changed, copied and destroyed on the thread that owns it. A copy may be
// read on another thread while the owner goes on changing the original, as long as that
// other thread neither copies nor destroys it (block ownership is counted on the owner's
// thread only).
class TReportLog {
public:
    // 1024 reports, 272 KiB: small enough that copying a shared block is cheap, large enough
    // that a snapshot of a million reports shares under a thousand pointers.
    static constexpr size_t kBlockReports = 1024;

    TReportLog() = default;
    TReportLog(std::initializer_list<TGetData> newestFirst);
    // A copy shares the blocks.
    TReportLog(const TReportLog& other);
    TReportLog& operator=(const TReportLog& other);
    TReportLog(TReportLog&&) noexcept = default;
    TReportLog& operator=(TReportLog&&) noexcept = default;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Reports that are open (Aktiv); kept up to date with every change.
    size_t OpenCount() const { return m_open; }

    const TGetData& operator[](size_t index) const;
    const TGetData& front() const { return (*this)[0]; }
    const TGetData& back() const { return (*this)[m_size - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TGetData;
        using difference_type = std::ptrdiff_t;
        using pointer = const TGetData*;
        using reference = const TGetData&;

        const_iterator() = default;
        const_iterator(const TReportLog* log, size_t index) : m_log(log), m_index(index) {}

        reference operator*() const { return (*m_log)[m_index]; }
        pointer operator->() const { return &(*m_log)[m_index]; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++m_index;
            return old;
        }
        const_iterator& operator--() {
            --m_index;
            return *this;
        }
        const_iterator operator--(int) {
            auto old = *this;
            --m_index;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            m_index += size_t(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            m_index -= size_t(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_index == b.m_index;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.m_index <=> b.m_index;
        }

    private:
        const TReportLog* m_log = nullptr;
        size_t m_index = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // A new report in front, as index 0.
    void PushNewest(const TGetData& report);
    // A report behind the oldest one, as the last index: for building a log in stored order.
    void PushOldest(const TGetData& report);
    // Overwrites the report at `index` (a state change).
    void Replace(size_t index, const TGetData& report);
    // Removes the report at `index`; the ones behind it move up by one.
    void Erase(size_t index);
    void clear();

    // Fills an empty log with `count` reports, newest first, straight into their blocks: `fill`
    // writes the next `n` reports to `first` and returns false to give up, which leaves the log
    // empty. A run is at most kBlockReports long.
    using TFill = std::function<bool(TGetData* first, size_t n)>;
    bool FillNewestFirst(size_t count, const TFill& fill);
    // Hands the reports to `visit`, newest first, in runs of consecutive memory.
    using TVisit = std::function<void(const TGetData* first, size_t n)>;
    void ForEachRun(const TVisit& visit) const;

private:
    struct TBlock {
        std::shared_ptr<TGetData[]> Reports;
        size_t Capacity = 0;
    };
    struct TSlot {
        size_t Block;  // position in m_blocks
        size_t Index;  // position in the block
    };

    static TBlock MakeBlock(size_t capacity);
    TSlot Locate(size_t index) const;
    // The report in `slot`, ready to be written: a block shared with another log is copied
    // first, unless the slot has never held a report that a copy could see.
    TGetData& Writable(TSlot slot);
    size_t OldestCount() const;  // reports in the oldest block while there are two or more
    // Room for one more report in front / behind.
    void MakeRoomInFront();
    void MakeRoomBehind();
    // Replaces the only or newest block by one of `capacity` holding its reports from `start`.
    void MoveNewest(size_t capacity, size_t start);

    // Oldest block first, newest last. The newest block holds m_newest reports from slot
    // m_newestStart on, newest first; while there are other blocks, up to its last slot. Every
    // other block holds its reports from its first slot on, and all of them but the oldest
    // are full.
    std::vector<TBlock> m_blocks;
    size_t m_size = 0;
    size_t m_newest = 0;
    size_t m_newestStart = 0;
    // Slots of the newest block below this one have never held a report since the block was
    // made: no copy of the log can be reading them. They are the log's own: a copy starts
    // with none, so that it copies a shared block before it writes to it.
    size_t m_freshNewest = 0;
    size_t m_open = 0;
};
