#pragma once
// Reading Tiled's JSON with every value's type checked: a value of the wrong type is
// refused with the file and its JSON path (for example "layers[2].objects[0].x"), never
// left to JsonCpp, whose accessors abort on a mistyped value.

#include <json/json.h>

#include <functional>
#include <string>

namespace qvpack {

class TiledJson {
 public:
  // `fail` refuses with a JSON path and a message; it does not return.
  using Fail = std::function<void(const std::string& where, const std::string& message)>;
  explicit TiledJson(Fail fail) : fail_(std::move(fail)) {}

  // "where.key" (just "key" at the top).
  static std::string path(const std::string& where, const char* key);
  static std::string item(const std::string& where, Json::ArrayIndex index);

  // `value` itself, when it is an object.
  const Json::Value& object(const Json::Value& value, const std::string& where) const;
  // The member `key` of `parent` (an object): absent or null is an empty list, anything
  // but a list is refused.
  const Json::Value& list(const Json::Value& parent, const char* key, const std::string& where) const;
  // Absent or null members give the fallback; any other type than the one asked for is
  // refused.
  std::string text(const Json::Value& parent, const char* key, const std::string& where,
                   const std::string& fallback = "") const;
  bool flag(const Json::Value& parent, const char* key, const std::string& where, bool fallback) const;
  double number(const Json::Value& parent, const char* key, const std::string& where, double fallback = 0) const;
  // A whole number within low..high; `required` refuses an absent one.
  long long integer(const Json::Value& parent, const char* key, long long low, long long high,
                    const std::string& where, bool required = true, long long fallback = 0) const;

  // The same checks on a value already in hand (`at` is its own path).
  std::string textValue(const Json::Value& value, const std::string& at) const;
  double numberValue(const Json::Value& value, const std::string& at) const;
  long long integerValue(const Json::Value& value, long long low, long long high, const std::string& at) const;

  [[noreturn]] void refuse(const std::string& where, const std::string& message) const;

 private:
  // Whether `parent` (refused when it is no object) lacks `key` or holds null there.
  bool absent(const Json::Value& parent, const char* key, const std::string& where) const;
  Fail fail_;
};

}  // namespace qvpack
