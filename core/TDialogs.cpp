#include "core/TDialogs.h"
