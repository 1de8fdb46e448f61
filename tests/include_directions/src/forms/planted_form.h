#pragma once

// A screen that includes another screen, for the check's own test; the shared folder is allowed.

#include "views/planted_list.h"
#include "widgets/planted_field.h"
