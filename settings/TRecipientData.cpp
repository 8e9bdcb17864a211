/*
 * Builds a recipient record from two texts and a flag, and XORs text bytes with a fixed table.
 */
#include "settings/TRecipientData.h"

#include <array>

namespace {

// Fixed for good: every list file ever written depends on it.
constexpr std::array<quint8, 16> ScrambleTable = {0x5A, 0xC3, 0x1E, 0x97, 0x6B, 0xF4, 0x28, 0xAD,
                                                  0x3F, 0x81, 0xD6, 0x4C, 0xE9, 0x72, 0x0B, 0xB5};

}  // namespace

TRecipientData::TRecipientData(const QString& name, const QString& contact, bool aktiv) {
    RecipientName.Assign(name);
    Contact.Assign(contact);
    SetAktiv(aktiv);
}

// The table position starts at 0 on each call, so a text must be passed whole; byte 17 uses entry
// 1.
QByteArray ScrambleText(const QByteArray& bytes) {
    QByteArray result = bytes;
    for (qsizetype i = 0; i < result.size(); ++i)
        result[i] = static_cast<char>(static_cast<quint8>(result[i]) ^ ScrambleTable[i % 16]);
    return result;
}
