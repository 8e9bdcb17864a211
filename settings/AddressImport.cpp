/*
 * Gathers recipient addresses from two sources, the template list and the register's devices. Both
 * pass each candidate through AddAddress() into a TSortedStringList, whose items are the result.
 */
#include "settings/AddressImport.h"

#include "core/TDatenBank.h"
#include "settings/TSortedStringList.h"

namespace {

void AddAddress(TSortedStringList& addresses, const QString& address) {
    // Trimming only decides whether the entry is blank; the address is added as stored,
    // surrounding spaces included.
    if (!address.trimmed().isEmpty())
        addresses.Add(address);
}

}  // namespace

QStringList ImportTemplateAddresses(const TRecipientList& templates) {
    TSortedStringList addresses;
    for (const TRecipientData& entry : templates) {
        if (entry.IsAktiv())
            AddAddress(addresses, entry.ContactText());
    }
    return addresses.Items();
}

QStringList ImportDeviceAddresses(const TDatenBank& datenBank) {
    TSortedStringList addresses;
    for (const auto& device : datenBank) {
        for (const QString& address : device->EmailAdress)
            AddAddress(addresses, address);
    }
    return addresses.Items();
}
