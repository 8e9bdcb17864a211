#include "core/TServerState.h"
#include "persistence/RegisterFile.h"
#include "persistence/RegisterLoadSave.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <limits>
#include <random>

namespace {

class BrokenRegisterFile : public ::testing::Test {
protected:
    void SetUp() override {
        // `original` stays untouched as the yardstick; the loads fill `state.DatenBank` instead.
        FillSampleRegister(original, 3);
        ASSERT_TRUE(WriteRegisterFile(Path(QStringLiteral("whole.lkf")), original));
        whole = ReadFileBytes(Path(QStringLiteral("whole.lkf")));
        // End of each device block: the size of a file holding the first k devices.
        for (int k = 1; k <= original.Count(); ++k) {
            // Works only as long as FillSampleRegister gives the same first devices whatever the
            // total. The header has a fixed size, so the length of a file with k devices is also
            // the offset at which block k ends in `whole`.
            TDatenBank first;
            FillSampleRegister(first, k);
            ASSERT_TRUE(WriteRegisterFile(Path(QStringLiteral("first.lkf")), first));
            blockEnds.push_back(ReadFileBytes(Path(QStringLiteral("first.lkf"))).size());
        }
        // Guards that assumption: the end of the last block must be the end of the file.
        ASSERT_EQ(blockEnds.back(), whole.size());
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Offset of the GetDataCount field of device `index`, which carries `index` reports.
    qint64 ReportCountOffset(int index) const {
        // The reports close the block and their count stands right before them. With 272-byte
        // reports, device 2 has its count at blockEnds[2] - 2 * 272 - 4, that is 548 bytes before
        // the end of its block.
        return blockEnds[static_cast<size_t>(index)] - index * qint64(sizeof(TGetData)) - 4;
    }

    QTemporaryDir dir;
    TServerState state{dir.path() + QStringLiteral("/data/"), dir.path() + QStringLiteral("/")};
    TScriptedDialogs dialogs;
    TRegisterCommands commands{state};
    TRecordingView view{commands};
    TDatenBank original;
    QByteArray whole;
    std::vector<qint64> blockEnds;
};

// Takes the bytes by value, so the caller's array keeps its content. All four bytes from `offset`
// on must lie inside the array; nothing here checks that.
QByteArray WithInt32(QByteArray bytes, qint64 offset, qint32 value) {
    qToLittleEndian(value, bytes.data() + offset);
    return bytes;
}

TEST_F(BrokenRegisterFile, CutAnywhereKeepsTheCompleteDevicesAndReportsAReadError) {
    const QString path = Path(QStringLiteral("cut.lkf"));
    const QString prefix = QStringLiteral("Error: Fehler beim Lesen der Datei \"%1\": ").arg(path);
    for (qint64 cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteFileBytes(path, whole.left(cut));
        dialogs.Asked.clear();
        view.Calls.clear();
        state.Changed = true;
        state.CurrentFile = Path(QStringLiteral("previous.lkf"));

        ASSERT_EQ(LoadRegister(state, dialogs, commands, path), TRegisterReadStatus::ReadError);
        ASSERT_EQ(dialogs.Asked.size(), 1);
        EXPECT_TRUE(dialogs.Asked[0].startsWith(prefix)) << dialogs.Asked[0].toStdString();
        int complete = 0;
        while (complete < original.Count() && blockEnds[static_cast<size_t>(complete)] <= cut)
            ++complete;
        ASSERT_EQ(state.DatenBank.Count(), complete);
        for (int i = 0; i < complete; ++i)
            ExpectSameStoredDevice(state.DatenBank[i], original[i]);
        EXPECT_TRUE(state.Changed);
        EXPECT_TRUE(state.CurrentFile.isEmpty());
        EXPECT_EQ(view.Calls, QStringList({QStringLiteral("resync: 0"),
                                           QStringLiteral("resync: %1").arg(complete)}));
    }
}

TEST_F(BrokenRegisterFile, ImpossibleCountsAndLengthsAreReadErrorsThatNameTheDevice) {
    const qint32 huge = std::numeric_limits<qint32>::max();
    const qint64 secondDeviceStart = blockEnds[0];
    struct Case {
        const char* name;
        QByteArray file;
        int kept;
        QString detail;
    };
    const Case cases[] = {
        {"file of one byte", whole.left(1), 0, QStringLiteral("die Datei endet vorzeitig")},
        {"cut inside the third device", whole.left(blockEnds[1] + 10), 2,
         QStringLiteral("Gerät 3 von 3 konnte nicht vollständig gelesen werden (die Datei endet "
                        "vorzeitig)")},
        {"negative report count", WithInt32(whole, ReportCountOffset(2), -1), 2,
         QStringLiteral("Gerät 3 von 3 konnte nicht vollständig gelesen werden (ungültige Anzahl "
                        "Meldungen -1)")},
        {"huge report count", WithInt32(whole, ReportCountOffset(2), huge), 2,
         QStringLiteral("Gerät 3 von 3 konnte nicht vollständig gelesen werden (ungültige Anzahl "
                        "Meldungen 2147483647)")},
        {"one report more than the file holds", WithInt32(whole, ReportCountOffset(2), 3), 2,
         QStringLiteral("Gerät 3 von 3 konnte nicht vollständig gelesen werden (ungültige Anzahl "
                        "Meldungen 3)")},
        {"report count of the second device too large", WithInt32(whole, ReportCountOffset(1), 4),
         1,
         QStringLiteral("Gerät 2 von 3 konnte nicht vollständig gelesen werden (ungültige Anzahl "
                        "Meldungen 4)")},
        {"huge string length", WithInt32(whole, secondDeviceStart, huge), 1,
         QStringLiteral("Gerät 2 von 3 konnte nicht vollständig gelesen werden (Textlänge "
                        "2147483647 reicht über das Dateiende hinaus)")},
        {"string length one beyond the end",
         WithInt32(whole, secondDeviceStart, static_cast<qint32>(whole.size() - secondDeviceStart)),
         1,
         QStringLiteral("Gerät 2 von 3 konnte nicht vollständig gelesen werden (Textlänge %1 "
                        "reicht über das Dateiende hinaus)")
             .arg(whole.size() - secondDeviceStart)},
        {"huge device count", WithInt32(whole, 2, huge), 3,
         QStringLiteral("Gerät 4 von 2147483647 konnte nicht vollständig gelesen werden (die "
                        "Datei endet vorzeitig)")},
    };
    const QString path = Path(QStringLiteral("broken.lkf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, c.file);
        dialogs.Asked.clear();
        EXPECT_EQ(LoadRegister(state, dialogs, commands, path), TRegisterReadStatus::ReadError);
        EXPECT_EQ(dialogs.Asked, QStringList(QStringLiteral("Error: Fehler beim Lesen der Datei "
                                                            "\"%1\": %2.")
                                                 .arg(path, c.detail)));
        ASSERT_EQ(state.DatenBank.Count(), c.kept);
        for (int i = 0; i < c.kept; ++i)
            ExpectSameStoredDevice(state.DatenBank[i], original[i]);
    }
}

TEST_F(BrokenRegisterFile, AFileThatCannotBeOpenedShowsTheSystemsReason) {
    const QString folder = Path(QStringLiteral("folder.lkf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {Path(QStringLiteral("missing.lkf")), QStringLiteral("No such file or directory")},
        {folder, QStringLiteral("file to open is a directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        FillSampleRegister(state.DatenBank, 1);
        state.CurrentFile = Path(QStringLiteral("previous.lkf"));
        dialogs.Asked.clear();
        view.Calls.clear();
        EXPECT_EQ(LoadRegister(state, dialogs, commands, c.path), TRegisterReadStatus::OpenFailed);
        EXPECT_EQ(dialogs.Asked, QStringList(QStringLiteral("Error: ") + c.reason));
        EXPECT_EQ(state.DatenBank.Count(), 0);
        EXPECT_TRUE(state.CurrentFile.isEmpty());
        EXPECT_EQ(view.Calls,
                  QStringList({QStringLiteral("resync: 0"), QStringLiteral("resync: 0")}));
    }
}

// The buffer ends with the call, so the result must not depend on it. QBuffer accepts new content
// only while closed, hence setData before open.
TRegisterReadResult ReadBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadRegister(buffer);
}

QByteArray WriteBytes(const TDatenBank& datenBank) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WriteRegister(buffer, datenBank));
    return buffer.data();
}

// A record read from a file keeps no bytes outside its fields.
bool IsClean(const TGetData& report) {
    // Normalizes a copy and compares all the raw bytes, so leftovers behind a short string count
    // as well, not only the field values.
    TGetData normalized = report;
    normalized.Normalize();
    return std::memcmp(&normalized, &report, sizeof(TGetData)) == 0;
}

TEST_F(BrokenRegisterFile, RandomMutationsNeverBreakTheReader) {
    // The fixed seed makes a failing round repeatable with the same build. The distribution is up
    // to the standard library, so another one may give other mutations and other totals at the
    // end.
    std::mt19937 random(20240315);
    const qint32 interesting[] = {-1,
                                  0,
                                  1,
                                  272,
                                  static_cast<qint32>(whole.size()),
                                  std::numeric_limits<qint32>::max(),
                                  std::numeric_limits<qint32>::min()};
    // Gives 0 to limit - 1. The limit must be at least 1, as the distribution does not allow an
    // upper bound below the lower one.
    auto below = [&](qint64 limit) {
        return std::uniform_int_distribution<qint64>(0, limit - 1)(random);
    };
    int complete = 0, readErrors = 0;
    for (int round = 0; round < 1000; ++round) {
        QByteArray bytes = whole;
        const int mutations = 1 + static_cast<int>(below(3));
        // An earlier mutation may have shortened the file. More than four bytes are needed so that
        // the ranges below are never empty and a 32-bit number still fits.
        for (int m = 0; m < mutations && bytes.size() > 4; ++m) {
            switch (below(5)) {
                case 0:  // flip one byte
                    // The mask is 1 to 255, never 0, so the byte really changes.
                    bytes[below(bytes.size())] ^= static_cast<char>(1 + below(255));
                    break;
                case 1:  // an awkward number where a count or length might be
                    // The highest offset drawn is size - 4, where the four bytes just fit: with 5
                    // bytes it is 0 or 1.
                    bytes = WithInt32(bytes, below(bytes.size() - 3),
                                      interesting[below(std::size(interesting))]);
                    break;
                case 2:  // cut off
                    bytes.truncate(below(bytes.size()));
                    break;
                case 3:  // a piece of the file again somewhere else
                {
                    const qint64 from = below(bytes.size());
                    // mid() stops at the end of the array, so a length reaching past it gives a
                    // shorter piece.
                    const QByteArray piece = bytes.mid(from, below(300));
                    bytes.insert(below(bytes.size()), piece);
                    break;
                }
                default:  // lose a piece
                    bytes.remove(below(bytes.size()), below(50));
                    break;
            }
        }
        SCOPED_TRACE(round);
        TRegisterReadResult result = ReadBytes(bytes);
        switch (result.Status) {
            case TRegisterReadStatus::VersionMismatch:
                EXPECT_NE(result.Version, RegisterFileVersion);
                EXPECT_TRUE(result.Devices.empty());
                // Goes to the next round: with another version nothing was read that could be
                // written back.
                continue;
            // Does not end the round: the devices read before the error go through the same write
            // and read as those of a complete file.
            case TRegisterReadStatus::ReadError:
                ++readErrors;
                EXPECT_FALSE(result.ErrorText.isEmpty());
                break;
            case TRegisterReadStatus::Complete:
                ++complete;
                break;
            case TRegisterReadStatus::OpenFailed:
                ADD_FAILURE() << "a buffer cannot fail to open";
                continue;
        }
        TDatenBank read;
        for (auto& device : result.Devices) {
            for (const TGetData& report : device->GetData)
                ASSERT_TRUE(IsClean(report));
            // Takes the device over, so its reports have to be checked before this.
            read.Append(std::move(device));
        }
        // Whatever was read is written as a file that reads back whole and the same.
        const QByteArray written = WriteBytes(read);
        // The comparison starts from `written` and not from the mutated bytes, which may hold
        // values or trailing data the writer does not reproduce.
        TRegisterReadResult again = ReadBytes(written);
        ASSERT_TRUE(again.IsComplete()) << again.ErrorText.toStdString();
        TDatenBank reread;
        for (auto& device : again.Devices)
            reread.Append(std::move(device));
        ExpectSameStoredRegister(reread, read);
        // The second writing must give the same bytes, which also covers differences the
        // comparison by fields would not see.
        ASSERT_EQ(WriteBytes(reread), written);
    }
    // The mutations reach both outcomes, so both paths were exercised.
    EXPECT_GT(complete, 20);
    EXPECT_GT(readErrors, 200);
}

TEST_F(BrokenRegisterFile, AFailedSaveWarnsAndKeepsWhatWasThere) {
    const QString blocker = Path(QStringLiteral("plainfile"));
    WriteFileBytes(blocker, "keep");
    const QString folder = Path(QStringLiteral("folder.lkf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    FillSampleRegister(state.DatenBank, 2);
    // Two ways to make the target unwritable: a path that uses a plain file as its folder, and a
    // path that is itself a folder.
    for (const QString& target : {blocker + QStringLiteral("/register.lkf"), folder}) {
        SCOPED_TRACE(target.toStdString());
        state.Changed = true;
        dialogs.Asked.clear();
        EXPECT_FALSE(SaveRegister(state, dialogs, target, false));
        ASSERT_EQ(dialogs.Asked.size(), 1);
        EXPECT_TRUE(dialogs.Asked[0].startsWith(
            QStringLiteral("Warning: Fehler beim speichern der Daten ")));
        // Some reason must follow the fixed start, whatever its wording.
        EXPECT_GT(dialogs.Asked[0].size(),
                  QStringLiteral("Warning: Fehler beim speichern der Daten ").size());
        EXPECT_TRUE(state.Changed);
    }
    EXPECT_EQ(ReadFileBytes(blocker), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Writes beyond a file-size limit fail (EFBIG) for everybody, root included: a disk that
// fills up in the middle of a save.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error instead,
        // so this has to come before the limit is lowered.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        // Lifts the limit before bringing back the old handler, so no write can meet the limit
        // with the signal active again. Both settings hold for the whole process, so nothing else
        // should write large files meanwhile.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    // False if the system refused the limit, for instance one above the hard limit; a test has to
    // ask before relying on it.
    bool Active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(BrokenRegisterFile, ASaveThatFailsHalfwayLeavesThePreviousFileIntact) {
    const QString folder = Path(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/register.lkf");
    WriteFileBytes(path, whole);

    // 4000 reports of 272 bytes are 1,088,000 bytes, well over the 262,144 allowed below, so the
    // save starts and then fails on the way.
    state.DatenBank.Append(SampleDevice(1, 4000));  // about 1 MB
    state.Changed = true;
    {
        // Lives only for the save; the block ends before the results are checked.
        FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.Active());
        EXPECT_FALSE(SaveRegister(state, dialogs, path, false));
    }
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(
        dialogs.Asked[0].startsWith(QStringLiteral("Warning: Fehler beim speichern der Daten ")));
    EXPECT_TRUE(state.Changed);
    EXPECT_EQ(ReadFileBytes(path), whole);
    // No half-written temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList(QStringLiteral("register.lkf")));
}

}  // namespace
