#!/usr/bin/env bash
# Fails when a window changes the register itself instead of through the engine's register
# commands (service/TRegisterCommands): every change must be journalled and published there.
set -euo pipefail
cd "$(dirname "$0")/.."
# Writing a report, a journal entry, the changed mark, or the register's list of modules.
pattern='GetData\.(Replace|PushNewest|PushOldest|Erase|clear)\(|TJournalEntries|Journal->Append|\.Journal\b|\bChanged\s*=[^=]|DatenBank\.(Append|Remove|Clear|Take|TakeAll)\(|(InsertReport|RemoveReport|RemoveAllReports)\('
if found=$(git ls-files -z 'ui/*.cpp' 'ui/*.h' | xargs -0 grep -nE "$pattern"); then
    echo "The register is changed outside TRegisterCommands:" >&2
    echo "$found" >&2
    exit 1
fi
