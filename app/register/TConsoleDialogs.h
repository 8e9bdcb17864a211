#pragma once

#include "core/TDialogs.h"

// The dialog seam of the command-line tool: messages go to standard error, questions are
// answered No and file dialogs cancelled, since nobody sits in front of it.
class TConsoleDialogs : public TSilentDialogs {
public:
    void Information(const QString& text) override;
    void Warning(const QString& text) override;
    void Error(const QString& text) override;

protected:
    void OpenBox(TBoxKind kind, const QString& text, std::function<void()> closed) override;
};

// One line on standard error, prefixed with the tool's name.
void PrintError(const QString& text);
