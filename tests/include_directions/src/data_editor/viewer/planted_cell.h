#pragma once

// A sub-folder that includes the folder above it, which includes it back, for the check's own test.

#include "data_editor/planted_page.h"
