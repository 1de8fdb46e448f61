#pragma once

// A record of the model kept among the stores, reaching the back store, for the check's own test.

#include "store/back/back_store.h"
