#include "core/TMainView.h"
