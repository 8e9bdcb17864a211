#pragma once

#include <QString>

// An identifier for a module entered by hand: 32 characters, each drawn uniformly from the
// digits and the letters A-Z and a-z. Drawn from the system's random source, so modules made
// in the same millisecond still differ.
QString MakeRandomID();
