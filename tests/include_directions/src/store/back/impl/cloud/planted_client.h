#pragma once

// A service client reaching the store-wide parts above it, for the check's own test.

#include "store/metrics.h"
