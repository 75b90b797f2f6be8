/*
 * Checks the fields of one resource entry, loads the source files they name and packs finished
 * data into a compressed block. Bad input ends in refuse, and the code after each check counts on
 * that call not returning.
 */
#include "kind_fields.h"

#include <fstream>
#include <iterator>

#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "pack_error.h"

namespace qvpack {

std::string requiredText(const KindInput& input, const char* name) {
  const Json::Value& value = input.entry[name];
  const std::string field = input.field + "." + name;
  // An absent member and an explicit null both read as null here, so both are reported as missing.
  if (!value.isString())
    refuse(input.descriptionFile, field, value.isNull() ? "missing (expected a string)" : "expected a string");
  std::string text = value.asString();
  if (text.empty()) refuse(input.descriptionFile, field, "is empty");
  if (text.find('\0') != std::string::npos) refuse(input.descriptionFile, field, "contains a zero byte");
  return text;
}

std::string nonEmptyString(const KindInput& input, const char* name) {
  const Json::Value& value = input.entry[name];
  if (!value.isString() || value.asString().empty())
    refuse(input.descriptionFile, input.field + "." + name, "expected a non-empty string");
  return value.asString();
}

std::string optionalText(const KindInput& input, const char* name, const std::string& fallback) {
  // Only absence gives the fallback: a member set to null or "" goes on to requiredText and is
  // refused.
  if (!input.entry.isMember(name)) return fallback;
  return requiredText(input, name);
}

void refuseUnknownFields(const KindInput& input, const std::set<std::string>& known) {
  for (const std::string& member : input.entry.getMemberNames())
    if (!known.count(member)) refuse(input.descriptionFile, input.field + "." + member, "unknown field");
}

std::string readSourceFile(const KindInput& input, const std::string& field, const std::string& source) {
  // The / operator drops gameFolder when source is absolute. An empty file is not refused but
  // returns "".
  std::ifstream file(input.gameFolder / source, std::ios::binary);
  if (!file) refuse(input.descriptionFile, field, "cannot read " + source);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string compressedFile(const KindInput& input, const std::string& data, uint8_t mask, uint8_t shift) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  if (!qv::writeCompressedBlock(out, data, mask, shift, false))
    refuse(input.descriptionFile, input.field, "too large for one resource file");
  // The result is built before out is destroyed, while writer is still in use.
  return writer->text();
}

}  // namespace qvpack
