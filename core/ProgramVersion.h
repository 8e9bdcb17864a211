#pragma once

#include <QString>

// The program's own version, "1.0.0.0": set once in the build (the project version) and read
// by the about box, the update check and the push client.
QString GetFileVersion();

// The short product name in the about box's mail subject.
QString ProductShortName();
