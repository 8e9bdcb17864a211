#pragma once

#include "core/ShortString.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <type_traits>

// One entry of a recipient list: a named e-mail address or push key. The record is its own
// stored image (88 bytes, little-endian); in the list files only the character bytes of the
// two texts differ, scrambled with ScrambleText.
struct TRecipientData {
    TShortString<30> RecipientName;  // display name, the list's sort key
    TShortString<50> Contact;        // e-mail address or push key
    quint8 Padding[2] = {};
    qint32 RecipientAktiv = 0;  // 0 inactive, -1 active; any non-zero value counts as active

    TRecipientData() = default;
    TRecipientData(const QString& name, const QString& contact, bool aktiv);

    QString Name() const { return RecipientName.Text(); }
    QString ContactText() const { return Contact.Text(); }
    bool IsAktiv() const { return RecipientAktiv != 0; }
    void SetAktiv(bool value) { RecipientAktiv = value ? -1 : 0; }
};

static_assert(std::is_trivially_copyable_v<TRecipientData>);
static_assert(std::is_standard_layout_v<TRecipientData>);
static_assert(sizeof(TRecipientData) == 88);
static_assert(offsetof(TRecipientData, RecipientName) == 0);
static_assert(offsetof(TRecipientData, Contact) == 31);
static_assert(offsetof(TRecipientData, Padding) == 82);
static_assert(offsetof(TRecipientData, RecipientAktiv) == 84);

// Byte i of the result is byte i of `bytes` XOR a fixed 16-byte table at i mod 16. Applying
// it twice gives the input back, so the same call scrambles and unscrambles.
QByteArray ScrambleText(const QByteArray& bytes);
