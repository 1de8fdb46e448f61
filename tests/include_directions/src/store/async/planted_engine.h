#pragma once

// The asynchronous store reaching the facade above it, for the check's own test.

#include "store/front/front_store.h"
