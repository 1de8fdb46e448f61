/*
 * Builds a fresh list of type texts on each call, strings first.
 */
#include "store/front/type_specific_descriptor.h"

namespace tabulon::column_type {

QStringList pickerOrder()
{
    return {string(), number(), date(), picture(), document(), reference(), paragraph()};
}

} // namespace tabulon::column_type
