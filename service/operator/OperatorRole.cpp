/*
 * Translates operator roles to their names and back, with the spellings kept in RoleName alone.
 */
#include "service/operator/OperatorRole.h"

QString RoleName(TOperatorRole role) {
    switch (role) {
        case TOperatorRole::Ansehen:
            return QStringLiteral("ansehen");
        case TOperatorRole::Bedienen:
            return QStringLiteral("bedienen");
        case TOperatorRole::Verwalten:
            return QStringLiteral("verwalten");
    }
    return {};
}

std::optional<TOperatorRole> RoleFromName(const QString& name) {
    // A new role must join this list, or its name stays unknown. The comparison is exact:
    // "Ansehen" gives nothing.
    for (const TOperatorRole role :
         {TOperatorRole::Ansehen, TOperatorRole::Bedienen, TOperatorRole::Verwalten})
        if (name == RoleName(role))
            return role;
    return std::nullopt;
}
