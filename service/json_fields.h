#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::service {

using Json = nlohmann::ordered_json;

// Strict readers of request bodies: a required key missing, or any key of the wrong JSON type,
// throws ApiError 400 VALIDATION_ERROR. A null value counts as absent for optional keys.
namespace fields {

// Parses a UTF-8 JSON text nested at most maxDepth deep, in time linear in its length. reserve,
// when given, is called first with an estimate of the parsed tree's memory and may refuse by
// throwing. Throws ApiError 400 when malformed or too deep.
Json parse(std::string_view text, int maxDepth = 32, const std::function<void(std::size_t)> &reserve = {});
// The memory estimate parse() reserves (bytes); ApiError 400 when nested too deeply.
std::size_t estimateParsedSize(std::string_view text, int maxDepth = 32);
void requireObject(const Json &value, std::string_view what = "request body");

std::string requireString(const Json &object, const char *key);
std::optional<std::string> optionalString(const Json &object, const char *key);
std::int64_t requireInteger(const Json &object, const char *key);
std::optional<std::int64_t> optionalInteger(const Json &object, const char *key);
// An id or index: a non-negative integer.
std::int64_t requireNonNegative(const Json &object, const char *key);
std::optional<std::int64_t> optionalNonNegative(const Json &object, const char *key);
std::optional<bool> optionalBool(const Json &object, const char *key);
const Json &requireArray(const Json &object, const char *key);
std::vector<std::string> requireStringList(const Json &object, const char *key);
std::vector<std::string> toStringList(const Json &array, std::string_view what);
std::vector<std::vector<std::string>> requireRows(const Json &object, const char *key);

} // namespace fields

} // namespace tabulon::service
