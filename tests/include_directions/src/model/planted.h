#pragma once

// An include against the allowed directions, for the check's own test.

#include "model/sheet.h"
#include "store/front/front_store.h"
