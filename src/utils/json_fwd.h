#pragma once

// The project's JSON type named without the library's body, for headers that only pass it: the
// full library costs every unit that reaches them. Units that read or build values include
// utils/json.h.

#include <nlohmann/json_fwd.hpp>

namespace tabulon {

using Json = nlohmann::ordered_json;

class JsonTypeError;
class JsonParseError;

} // namespace tabulon
