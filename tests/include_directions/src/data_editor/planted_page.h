#pragma once

#include "data_editor/viewer/planted_cell.h"
