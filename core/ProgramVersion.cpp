/*
 * Supplies the version set by the build and the fixed product name.
 */
#include "core/ProgramVersion.h"

QString GetFileVersion() {
    return QStringLiteral(LARKWIRE_VERSION);
}

QString ProductShortName() {
    return QStringLiteral("Larkwire Server");
}
