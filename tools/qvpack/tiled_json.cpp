/*
 * Reads members of JSON objects with a type check in front of each conversion, and names the JSON
 * path when a check fails. The accessors that take a parent and a key first ask absent, which also
 * refuses a parent that is no object, and then hand a number or text to the check for a value in
 * hand. Refusals go to the function given to the constructor, which has to throw.
 */
#include "tiled_json.h"

#include <cmath>
#include <cstdlib>

namespace qvpack {

std::string TiledJson::path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

std::string TiledJson::item(const std::string& where, Json::ArrayIndex index) {
  return where + "[" + std::to_string(index) + "]";
}

void TiledJson::refuse(const std::string& where, const std::string& message) const {
  fail_(where, message);
  std::abort();  // fail_ throws; this only keeps the promise of [[noreturn]]
}

// The object check comes first because isMember and operator[] may not be used on other kinds of
// value.
bool TiledJson::absent(const Json::Value& parent, const char* key, const std::string& where) const {
  object(parent, where);
  return !parent.isMember(key) || parent[key].isNull();
}

const Json::Value& TiledJson::object(const Json::Value& value, const std::string& where) const {
  if (!value.isObject()) refuse(where, "expected an object");
  return value;
}

const Json::Value& TiledJson::list(const Json::Value& parent, const char* key, const std::string& where) const {
  // A shared empty list, so that a reference can be returned for an absent member too. For a
  // present one the reference leads into `parent`, which must outlive it.
  static const Json::Value none(Json::arrayValue);
  if (absent(parent, key, where)) return none;
  const Json::Value& value = parent[key];
  if (!value.isArray()) refuse(path(where, key), "expected a list");
  return value;
}

std::string TiledJson::textValue(const Json::Value& value, const std::string& at) const {
  if (!value.isString()) refuse(at, "expected a string");
  return value.asString();
}

double TiledJson::numberValue(const Json::Value& value, const std::string& at) const {
  // The test for bool keeps `true` from passing as 1, whatever isNumeric counts as a number.
  if (!value.isNumeric() || value.isBool()) refuse(at, "expected a number");
  const double number = value.asDouble();
  if (!std::isfinite(number)) refuse(at, "expected a finite number");
  return number;
}

// The value passes through a double, so 3.0 is accepted as 3 and 3.5 is refused. The range is
// tested ahead of the cast, since converting a double that long long cannot hold is undefined.
// Doubles are exact for whole numbers up to 2^53, well above bounds such as UINT32_MAX.
long long TiledJson::integerValue(const Json::Value& value, long long low, long long high, const std::string& at) const {
  const double number = numberValue(value, at);
  if (number != std::floor(number)) refuse(at, "expected a whole number");
  if (number < double(low) || number > double(high))
    refuse(at, "outside " + std::to_string(low) + ".." + std::to_string(high));
  return (long long)number;
}

std::string TiledJson::text(const Json::Value& parent, const char* key, const std::string& where,
                            const std::string& fallback) const {
  return absent(parent, key, where) ? fallback : textValue(parent[key], path(where, key));
}

bool TiledJson::flag(const Json::Value& parent, const char* key, const std::string& where, bool fallback) const {
  if (absent(parent, key, where)) return fallback;
  if (!parent[key].isBool()) refuse(path(where, key), "expected true or false");
  return parent[key].asBool();
}

double TiledJson::number(const Json::Value& parent, const char* key, const std::string& where, double fallback) const {
  return absent(parent, key, where) ? fallback : numberValue(parent[key], path(where, key));
}

// A required member may not be null either, as absent treats both alike. The fallback is returned
// without a range test.
long long TiledJson::integer(const Json::Value& parent, const char* key, long long low, long long high,
                             const std::string& where, bool required, long long fallback) const {
  if (absent(parent, key, where)) {
    if (required) refuse(path(where, key), "expected a whole number");
    return fallback;
  }
  return integerValue(parent[key], low, high, path(where, key));
}

}  // namespace qvpack
