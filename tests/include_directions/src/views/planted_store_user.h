#pragma once

// A screen that reaches past the store's facade, for the check's own test.

#include "store/async/async_store.h"
#include "store/front/front_store.h"
