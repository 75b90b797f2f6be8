#include "data/data_schema.h"

#include "io/binary_coding.h"

namespace qv {
namespace {

// The lists in field-set order, for the loops that treat them alike.
enum ListIndex { BoolList, U8List, I16List, I32List, I64List, F32List, F64List, StringList, TableList, ListCount };

template <class T> T readDefault(BinaryStream& in);
template <> uint8_t readDefault(BinaryStream& in) { return in.readByte(); }
template <> int16_t readDefault(BinaryStream& in) { return in.readInt16(); }
template <> int32_t readDefault(BinaryStream& in) { return in.readInt32(); }
template <> int64_t readDefault(BinaryStream& in) { return in.readInt64(); }
template <> float readDefault(BinaryStream& in) { return in.readFloat(); }
template <> double readDefault(BinaryStream& in) { return in.readDouble(); }
template <> std::string readDefault(BinaryStream& in) { return readPackedString(in); }

void writeDefault(BinaryStream& out, uint8_t value) { out.writeByte(value); }
void writeDefault(BinaryStream& out, int16_t value) { out.writeInt16(value); }
void writeDefault(BinaryStream& out, int32_t value) { out.writeInt32(value); }
void writeDefault(BinaryStream& out, int64_t value) { out.writeInt64(value); }
void writeDefault(BinaryStream& out, float value) { out.writeFloat(value); }
void writeDefault(BinaryStream& out, double value) { out.writeDouble(value); }
void writeDefault(BinaryStream& out, const std::string& value) { writePackedString(out, value); }

template <class T> void readListFlags(BinaryStream& in, std::vector<DataField<T>>& fields) {
  for (auto& field : fields) field.isList = readBit(in);
}

template <class T> void readNames(BinaryStream& in, std::vector<DataField<T>>& fields) {
  for (auto& field : fields) {
    if (in.stream->atEnd()) return;
    field.name = readPackedString(in);
    if (!field.isList) field.defaultValue = readDefault<T>(in);
  }
}

template <class T> void writeNames(BinaryStream& out, const std::vector<DataField<T>>& fields) {
  for (const auto& field : fields) {
    writePackedString(out, field.name);
    if (!field.isList) writeDefault(out, field.defaultValue);
  }
}

bool readVersion(BinaryStream& in, DataFieldSet& set) {
  bool present[ListCount];
  for (bool& bit : present) bit = readBit(in);
  uint16_t counts[ListCount] = {};
  for (int list = 0; list < ListCount; ++list) {
    if (!present[list]) continue;
    counts[list] = uint16_t(in.readInt16());
    if (counts[list] > maxDataFieldCount) return false;
  }
  if (in.stream->atEnd()) return true;
  set.boolFields.resize(counts[BoolList]);
  set.u8Fields.resize(counts[U8List]);
  set.i16Fields.resize(counts[I16List]);
  set.i32Fields.resize(counts[I32List]);
  set.i64Fields.resize(counts[I64List]);
  set.f32Fields.resize(counts[F32List]);
  set.f64Fields.resize(counts[F64List]);
  set.stringFields.resize(counts[StringList]);
  set.tableFields.resize(counts[TableList]);

  // A bool field's default travels among the flag bits, right after its list bit.
  for (auto& field : set.boolFields) {
    field.isList = readBit(in);
    if (!field.isList) field.defaultValue = readBit(in);
  }
  readListFlags(in, set.u8Fields);
  readListFlags(in, set.i16Fields);
  readListFlags(in, set.i32Fields);
  readListFlags(in, set.i64Fields);
  readListFlags(in, set.f32Fields);
  readListFlags(in, set.f64Fields);
  readListFlags(in, set.stringFields);

  for (auto& field : set.boolFields) {
    if (in.stream->atEnd()) return true;
    field.name = readPackedString(in);
  }
  readNames(in, set.u8Fields);
  readNames(in, set.i16Fields);
  readNames(in, set.i32Fields);
  readNames(in, set.i64Fields);
  readNames(in, set.f32Fields);
  readNames(in, set.f64Fields);
  readNames(in, set.stringFields);
  for (auto& field : set.tableFields) {
    if (in.stream->atEnd()) return true;
    field.name = readPackedString(in);
  }
  return true;
}

void writeVersion(BinaryStream& out, const DataFieldSet& set) {
  const size_t counts[ListCount] = {set.boolFields.size(), set.u8Fields.size(),     set.i16Fields.size(),
                                    set.i32Fields.size(),  set.i64Fields.size(),    set.f32Fields.size(),
                                    set.f64Fields.size(),  set.stringFields.size(), set.tableFields.size()};
  for (size_t count : counts) writeBit(out, count != 0);
  for (size_t count : counts)
    if (count) out.writeInt16(int16_t(uint16_t(count)));
  for (const auto& field : set.boolFields) {
    writeBit(out, field.isList);
    if (!field.isList) writeBit(out, field.defaultValue);
  }
  auto writeFlags = [&](const auto& fields) {
    for (const auto& field : fields) writeBit(out, field.isList);
  };
  writeFlags(set.u8Fields);
  writeFlags(set.i16Fields);
  writeFlags(set.i32Fields);
  writeFlags(set.i64Fields);
  writeFlags(set.f32Fields);
  writeFlags(set.f64Fields);
  writeFlags(set.stringFields);
  for (const auto& field : set.boolFields) writePackedString(out, field.name);
  writeNames(out, set.u8Fields);
  writeNames(out, set.i16Fields);
  writeNames(out, set.i32Fields);
  writeNames(out, set.i64Fields);
  writeNames(out, set.f32Fields);
  writeNames(out, set.f64Fields);
  writeNames(out, set.stringFields);
  for (const auto& field : set.tableFields) writePackedString(out, field.name);
}

}  // namespace

bool readDataSchemas(DataSchemaMap& schemas, BinaryStream& in) {
  schemas.clear();
  uint16_t schemaCount = uint16_t(in.readInt16());
  // Every read after the end delivers nothing; stopping there keeps a cut section from
  // running through billions of empty versions before the caller's end test.
  for (uint32_t s = 0; s < schemaCount && !in.stream->atEnd(); ++s) {
    DataSchema schema;
    std::string name = readPackedString(in);
    uint16_t versionCount = uint16_t(in.readInt16());
    // Seeking back would clear the end flag that the caller tests.
    if (in.stream->atEnd()) return true;
    // The first version listed is the current one: read its name ahead and come back.
    int64_t mark = in.stream->tell();
    schema.currentVersion = readPackedString(in);
    in.stream->seek(mark);
    for (uint32_t v = 0; v < versionCount && !in.stream->atEnd(); ++v) {
      std::string versionName = readPackedString(in);
      DataFieldSet set;
      if (!readVersion(in, set)) return false;
      schema.versions.emplace(std::move(versionName), std::move(set));
    }
    schemas.emplace(std::move(name), std::move(schema));
  }
  return true;
}

DataFieldSet copyDataFieldSet(const DataFieldSet& fieldSet) { return fieldSet; }

void writeDataSchemas(BinaryStream& out, const std::vector<ListedSchema>& schemas) {
  out.writeInt16(int16_t(uint16_t(schemas.size())));
  for (const ListedSchema& schema : schemas) {
    writePackedString(out, schema.name);
    out.writeInt16(int16_t(uint16_t(schema.versions.size())));
    for (const auto& [name, set] : schema.versions) {
      writePackedString(out, name);
      writeVersion(out, set);
    }
  }
}

}  // namespace qv
