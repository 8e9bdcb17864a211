/*
 * Tracks open boxes by kind and text, so that ShowBox opens an identical one only after the first
 * has closed. The key enters the shared set before OpenBox runs, because the closed callback that
 * removes it may be called at once. The unattended variant passes messages to the attended
 * object's ShowBox.
 */
#include "core/TDialogs.h"

#include <set>
#include <utility>

struct TDialogs::TOpenBoxes {
    std::set<std::pair<TBoxKind, QString>> Boxes;
};

namespace {

class TUnattendedDialogs : public TDialogs {
public:
    explicit TUnattendedDialogs(TDialogs& attended) : m_attended(attended) {}

    bool Confirm(const QString&) override { return false; }
    void Information(const QString& text) override {
        m_attended.ShowBox(TBoxKind::Information, text);
    }
    void Warning(const QString& text) override { m_attended.ShowBox(TBoxKind::Warning, text); }
    void Error(const QString& text) override { m_attended.ShowBox(TBoxKind::Error, text); }
    bool InputQuery(const QString&, const QString&, QString&) override { return false; }
    QString OpenFileName(const TFileDialogOptions&) override { return {}; }
    QString SaveFileName(const TFileDialogOptions&) override { return {}; }
    bool OpenUrl(const QString&) override { return false; }

protected:
    // The box and its bookkeeping belong to the attended dialogs.
    void OpenBox(TBoxKind kind, const QString& text, std::function<void()> closed) override {
        // Clears this object's own entry at once, so that repeats reach m_attended, whose set
        // decides about duplicates.
        closed();
        m_attended.ShowBox(kind, text);
    }

private:
    TDialogs& m_attended;
};

}  // namespace

TDialogs::TDialogs() : m_openBoxes(std::make_shared<TOpenBoxes>()) {}

TDialogs::~TDialogs() = default;

void TDialogs::ShowBox(TBoxKind kind, const QString& text) {
    auto key = std::make_pair(kind, text);
    if (!m_openBoxes->Boxes.insert(key).second)
        return;
    // With a weak pointer, a box closed after this object is gone finds no set and does nothing.
    std::weak_ptr<TOpenBoxes> boxes = m_openBoxes;
    OpenBox(kind, text, [boxes, key = std::move(key)] {
        if (const auto open = boxes.lock())
            open->Boxes.erase(key);
    });
}

int TDialogs::OpenBoxCount() const {
    return static_cast<int>(m_openBoxes->Boxes.size());
}

TDialogs& TDialogs::Unattended() {
    // Created on first use: TUnattendedDialogs is itself a TDialogs, so creating one in the
    // constructor would recurse endlessly.
    if (!m_unattended)
        m_unattended = std::make_unique<TUnattendedDialogs>(*this);
    return *m_unattended;
}
