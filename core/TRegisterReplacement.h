#pragma once

#include "core/TDeviceData.h"
#include "core/TRegisterJournal.h"

#include <QString>

#include <memory>
#include <vector>

// What the register becomes when it is replaced as a whole.
struct TRegisterContent {
    std::vector<std::unique_ptr<TDeviceData>> Devices;
    TJournalBase Base;    // what the journal builds on from here
    QString CurrentFile;  // the register file in use from here, empty for none
    bool Changed = false;
};

// Where the rooms that read registers (the file commands, the start) replace the one in
// memory; the engine's register commands do it, so that the journal and every view follow.
class TRegisterReplacement {
public:
    virtual ~TRegisterReplacement() = default;

    // Empties the register and lets its modules go: before a file is read in its place (so
    // that the old and the new register are never in memory together), and at the end.
    virtual void ReleaseRegister() = 0;
    // The register becomes `content`.
    virtual void ReplaceRegister(TRegisterContent content) = 0;
};
