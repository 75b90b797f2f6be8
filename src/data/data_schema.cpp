#include "data/data_schema.h"

#include "io/binary_coding.h"

namespace qv {
namespace {

// The field types: how each list's flags, names and defaults travel. A typed list writes
// one list bit per field and then, after every list's bits, each name followed by its
// default unless the field is a list. A bool field's default travels among the flag bits,
// right after its list bit. Table fields have no flags and no default: only names.
template <class T> T readValue(BinaryStream& in);
template <> uint8_t readValue(BinaryStream& in) { return in.readByte(); }
template <> int16_t readValue(BinaryStream& in) { return in.readInt16(); }
template <> int32_t readValue(BinaryStream& in) { return in.readInt32(); }
template <> int64_t readValue(BinaryStream& in) { return in.readInt64(); }
template <> float readValue(BinaryStream& in) { return in.readFloat(); }
template <> double readValue(BinaryStream& in) { return in.readDouble(); }
template <> std::string readValue(BinaryStream& in) { return readPackedString(in); }

void writeValue(BinaryStream& out, uint8_t value) { out.writeByte(value); }
void writeValue(BinaryStream& out, int16_t value) { out.writeInt16(value); }
void writeValue(BinaryStream& out, int32_t value) { out.writeInt32(value); }
void writeValue(BinaryStream& out, int64_t value) { out.writeInt64(value); }
void writeValue(BinaryStream& out, float value) { out.writeFloat(value); }
void writeValue(BinaryStream& out, double value) { out.writeDouble(value); }
void writeValue(BinaryStream& out, const std::string& value) { writePackedString(out, value); }

template <class T> void readFlags(BinaryStream& in, DataField<T>& field) { field.isList = readBit(in); }
void readFlags(BinaryStream& in, DataField<bool>& field) {
  field.isList = readBit(in);
  if (!field.isList) field.defaultValue = readBit(in);
}
void readFlags(BinaryStream&, DataTableField&) {}

template <class T> void readName(BinaryStream& in, DataField<T>& field) {
  field.name = readPackedString(in);
  if (!field.isList) field.defaultValue = readValue<T>(in);
}
void readName(BinaryStream& in, DataField<bool>& field) { field.name = readPackedString(in); }
void readName(BinaryStream& in, DataTableField& field) { field.name = readPackedString(in); }

template <class T> void writeFlags(BinaryStream& out, const DataField<T>& field) { writeBit(out, field.isList); }
void writeFlags(BinaryStream& out, const DataField<bool>& field) {
  writeBit(out, field.isList);
  if (!field.isList) writeBit(out, field.defaultValue);
}
void writeFlags(BinaryStream&, const DataTableField&) {}

template <class T> void writeName(BinaryStream& out, const DataField<T>& field) {
  writePackedString(out, field.name);
  if (!field.isList) writeValue(out, field.defaultValue);
}
void writeName(BinaryStream& out, const DataField<bool>& field) { writePackedString(out, field.name); }
void writeName(BinaryStream& out, const DataTableField& field) { writePackedString(out, field.name); }

constexpr size_t ListCount = 9;

// Calls `visit` on each of the nine lists in field-set order.
template <class Set, class Visit> void forEachList(Set& set, Visit&& visit) {
  visit(set.boolFields);
  visit(set.u8Fields);
  visit(set.i16Fields);
  visit(set.i32Fields);
  visit(set.i64Fields);
  visit(set.f32Fields);
  visit(set.f64Fields);
  visit(set.stringFields);
  visit(set.tableFields);
}

bool readVersion(BinaryStream& in, DataFieldSet& set) {
  bool present[ListCount];
  for (bool& bit : present) bit = readBit(in);
  uint16_t counts[ListCount] = {};
  for (size_t list = 0; list < ListCount; ++list) {
    if (!present[list]) continue;
    counts[list] = uint16_t(in.readInt16());
    if (counts[list] > maxDataFieldCount) return false;
  }
  if (in.stream->atEnd()) return true;
  size_t list = 0;
  forEachList(set, [&](auto& fields) { fields.resize(counts[list++]); });
  forEachList(set, [&](auto& fields) {
    for (auto& field : fields) readFlags(in, field);
  });
  // A section cut short keeps the names it has; every read after the end delivers nothing.
  forEachList(set, [&](auto& fields) {
    for (auto& field : fields) {
      if (in.stream->atEnd()) return;
      readName(in, field);
    }
  });
  return true;
}

void writeVersion(BinaryStream& out, const DataFieldSet& set) {
  forEachList(set, [&](const auto& fields) { writeBit(out, !fields.empty()); });
  forEachList(set, [&](const auto& fields) {
    if (!fields.empty()) out.writeInt16(int16_t(uint16_t(fields.size())));
  });
  forEachList(set, [&](const auto& fields) {
    for (const auto& field : fields) writeFlags(out, field);
  });
  forEachList(set, [&](const auto& fields) {
    for (const auto& field : fields) writeName(out, field);
  });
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
