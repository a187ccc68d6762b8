#pragma once

// The huge-page requests moved to core/, where the readers and writers use them too.
#include "core/HugePages.h"
