#pragma once

#include "settings/TRecipientList.h"

#include <QStringList>

class TDatenBank;

// Addresses for a device's recipient memo, ascending ignoring case, each once (the first
// spelling stays). Blank entries are left out.

// The Contact of every active entry of the e-mail template list.
QStringList ImportTemplateAddresses(const TRecipientList& templates);

// Every stored recipient address of every device of the register, in register order.
QStringList ImportDeviceAddresses(const TDatenBank& datenBank);
