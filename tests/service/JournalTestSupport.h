#pragma once

#include "core/TDeviceEditorValues.h"
#include "core/TServerState.h"
#include "service/TJournal.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingView.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

// The register exactly as a register file holds it.
QByteArray RegisterBytes(const TDatenBank& datenBank);

// Changes the register through the program's own register commands (report intake, the
// report list's state and delete commands, AfterSend, the device editor, deleting a module),
// each change journalled by them through the state's journal. While it lives, it is that
// journal and hands every entry to `sink`, or to `journal`. Modules and reports are named by
// their register positions for the tests' convenience.
class TJournalledRegister : public TRegisterJournal {
public:
    using TSink = std::function<TTicket(TJournalEntry)>;

    TJournalledRegister(TServerState& state, TSink sink);
    TJournalledRegister(TServerState& state, TJournal& journal);
    ~TJournalledRegister() override;  // the state's journal is the one before again

    TTicket Append(TJournalEntry entry) override;
    TTicket LastTicket() const override;
    void Checkpoint(const TJournalBase& base, TTicket upTo) override;
    bool CheckpointNow(const TJournalBase& base, TTicket upTo) override;
    void ReplaceRegister(const TJournalBase& base) override;
    bool PrepareOverwrite(const QString& path, TTicket upTo) override;
    void SetCurrentFile(const QString& path) override;
    QString BasePath() const override;

    // A report as a module sends it: "deviceid=…", "vdd=…", … entries.
    TTicket Report(const QStringList& params, const QString& remoteIP = QStringLiteral("10.0.0.7"));
    TTicket ToggleDone(int device, int report, bool autoHide);
    TTicket ToggleHidden(int device, int report);
    TTicket AfterSend(int device, int afterSend);
    TTicket DeleteReport(int device, int report);
    TTicket ClearReports(int device);
    TTicket Edit(int device, const std::function<void(TDeviceEditorValues&)>& change);
    TTicket CreateModule(const std::function<void(TDeviceEditorValues&)>& fill);
    TTicket DeleteModule(int device);
    // Register position of the module with this id.
    int Position(const QString& deviceID) const { return m_state.DatenBank.FindDevice(deviceID); }
    TRegisterCommands& Commands() { return m_commands; }

private:
    TReportRef Ref(int device, int report) const;

    TServerState& m_state;
    TRegisterCommands m_commands{m_state};
    TSink m_sink;
    TJournal* m_journal = nullptr;
    TRegisterJournal* m_before;
    TTicket m_last = 0;
    int m_reportsSent = 0;
};

// A register of four modules with reports of every state: two that reports created (one of
// them a DIN-rail module), one entered by hand, one with reports of an unknown version.
void FillBaseRegister(TJournalledRegister& changes);
// A sequence of every kind of change, in an order that moves positions under later changes:
// modules and reports created, changed and deleted in front of others, a module renamed and
// then reporting under its new id. Expects the register of FillBaseRegister.
void MakeMixedChanges(TJournalledRegister& changes);
// A report entry of module `deviceID` with `message`.
QStringList ReportParams(const QString& deviceID, const QString& message,
                         const QString& hsversion = QStringLiteral("1.2"));

// A data folder of its own for one test, with the state the program would hold on it.
class TDataFolder {
    QTemporaryDir m_dir;  // before State, which is made on it

public:
    TDataFolder();
    QString Path() const { return m_dir.path() + u'/'; }  // DataDir, ending with "/"
    QString Journal() const;
    QString BackupFolder() const { return Path() + QStringLiteral("Backup/"); }
    // Writes the register as an automatic backup named after `stamp` (yyMMddHHmmss).
    QString WriteBackup(const TDatenBank& datenBank, const QString& stamp) const;
    QStringList BackupNames() const;

    TServerState State;
};

// Counts transactions and the entries in each; a test can hold a commit in its hook.
class TCommitLog {
public:
    TJournal::TCommitHook Hook() {
        return [this](int entries, QString& error) {
            std::unique_lock lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            const bool held =
                m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_hold; });
            if (!held) {
                error = QStringLiteral("nie freigegeben");
                return false;
            }
            if (m_fail) {
                error = QStringLiteral("Testfehler");
                return false;
            }
            if (entries > 0)
                m_batches.push_back(entries);
            return true;
        };
    }
    void Hold(bool hold) {
        {
            const std::lock_guard lock(m_mutex);
            m_hold = hold;
        }
        m_changed.notify_all();
    }
    void Fail(bool fail) {
        const std::lock_guard lock(m_mutex);
        m_fail = fail;
    }
    // Waits until a commit has reached the hook `count` times in all.
    bool WaitEntered(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return m_entered >= count; });
    }
    int Entered() const {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }
    std::vector<int> Batches() const {
        const std::lock_guard lock(m_mutex);
        return m_batches;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_fail = false;
    int m_entered = 0;
    std::vector<int> m_batches;  // entries of each commit that had any
};

// Records a signal that comes from another thread (the journal's come from its writer) as it
// is emitted, without an event loop. A test waits for a number of them in all, so that one
// emitted just before the wait began is never missed, as it can be between QSignalSpy's
// count() and wait().
class TSignalLog {
public:
    template <typename TSender, typename... TArgs>
    TSignalLog(TSender* sender, void (TSender::*signal)(TArgs...)) {
        m_connection = QObject::connect(sender, signal, [this](TArgs... args) {
            Note(QVariantList{QVariant::fromValue(std::decay_t<TArgs>(args))...});
        });
    }
    ~TSignalLog() { QObject::disconnect(m_connection); }
    TSignalLog(const TSignalLog&) = delete;
    TSignalLog& operator=(const TSignalLog&) = delete;

    int Count() const {
        const std::lock_guard lock(m_mutex);
        return int(m_emitted.size());
    }
    // Waits until the signal has come `count` times in all.
    bool WaitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return int(m_emitted.size()) >= count; });
    }
    // The first argument of the emission at `index` (the last one for -1), as a text.
    QString Text(int index) const {
        const std::lock_guard lock(m_mutex);
        if (index < 0)
            index += int(m_emitted.size());
        if (index < 0 || index >= int(m_emitted.size()) || m_emitted[size_t(index)].isEmpty())
            return {};
        return m_emitted[size_t(index)].first().toString();
    }

private:
    void Note(QVariantList arguments) {
        {
            const std::lock_guard lock(m_mutex);
            m_emitted.push_back(std::move(arguments));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QVariantList> m_emitted;
    QMetaObject::Connection m_connection;
};
