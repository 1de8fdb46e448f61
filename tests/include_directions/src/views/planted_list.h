#pragma once

#include "widgets/planted_field.h"
