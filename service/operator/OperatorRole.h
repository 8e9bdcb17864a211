#pragma once

#include <QString>

#include <optional>

// What a client of the operator port may do; each role includes the ones below it.
enum class TOperatorRole {
    Ansehen = 1,    // reads
    Bedienen = 2,   // also changes reports
    Verwalten = 3,  // also edits modules, settings, recipient lists and the clients
};

QString RoleName(TOperatorRole role);
std::optional<TOperatorRole> RoleFromName(const QString& name);
