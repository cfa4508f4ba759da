/*
 * Turns a TableDef into the bytes of its catalog entry and back, and does the same for a bare list
 * of texts. encode_table_def first sums the encoded length with the size helpers so the
 * RecordWriter is given its size once, then writes the fields in a fixed order. decode_table_def,
 * through read_column and read_text_list, reads them back in exactly that order and stops at the
 * first read that fails, returning its error. The writer, the reader and the size helpers describe
 * one layout, so a field added to one of them must be added to all three.
 */
#include "relational/table_def_codec.h"

#include <utility>

#include "value/prop_codec.h"
#include "value/record_codec.h"

namespace vekdb::relational {

using value::fail;
using value::RecordReader;
using value::RecordWriter;

namespace {

// Every count and every text length is stored as a u64, eight bytes.
constexpr std::size_t kSizeBytes = 8;

std::size_t text_size(std::string_view text) {
  return kSizeBytes + text.size();
}

std::size_t column_size(const ColumnSchema& col) {
  // The name, then the u32 kind (4 bytes), then one byte each for nullable, unique and the
  // default's option tag.
  std::size_t n = text_size(col.name) + 4 + 1 + 1 + 1;
  if (col.default_value) n += value::prop_value_encoded_size(*col.default_value);
  return n;
}

std::size_t table_def_size(const TableDef& def) {
  // Name, column count, primary key, the auto_increment_pk byte and the indexed_columns count; for
  // example, a table "t" with primary key "id" and no columns or indexes takes 9 + 8 + 10 + 1 + 8
  // = 36 bytes.
  std::size_t n = text_size(def.name) + kSizeBytes + text_size(def.primary_key) + 1 + kSizeBytes;
  for (const ColumnSchema& col : def.columns) n += column_size(col);
  for (const std::string& name : def.indexed_columns) n += text_size(name);
  return n;
}

void write_text_list(RecordWriter& out, const std::vector<std::string>& texts) {
  out.put_size(texts.size());
  for (const std::string& text : texts) out.put_text(text);
}

Result<std::vector<std::string>> read_text_list(RecordReader& in) {
  auto count = in.get_size();
  if (!count) return fail(std::move(count.error()));
  std::vector<std::string> out;
  // The count is read from the bytes, so the reservation goes through reserve_hint, given the
  // least a text can take (its eight-byte length).
  out.reserve(in.reserve_hint(*count, kSizeBytes));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto text = in.get_text();
    if (!text) return fail(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

Result<ColumnSchema> read_column(RecordReader& in) {
  ColumnSchema col;
  auto name = in.get_text();
  if (!name) return fail(std::move(name.error()));
  col.name = std::move(*name);
  // The kind index is read with kValueKindCount as its bound before it is cast to ValueKind.
  auto kind = in.get_variant(static_cast<std::uint32_t>(value::kValueKindCount));
  if (!kind) return fail(std::move(kind.error()));
  col.kind = static_cast<ValueKind>(*kind);
  auto nullable = in.get_bool();
  if (!nullable) return fail(std::move(nullable.error()));
  col.nullable = *nullable;
  auto unique = in.get_bool();
  if (!unique) return fail(std::move(unique.error()));
  col.unique = *unique;
  auto has_default = in.get_option_tag();
  if (!has_default) return fail(std::move(has_default.error()));
  // The stored PropValue follows only a true option tag; with a false tag the column keeps no
  // default.
  if (*has_default) {
    auto d = value::deserialize_prop_value(in);
    if (!d) return fail(std::move(d.error()));
    col.default_value = std::move(*d);
  }
  return col;
}

}  // namespace

Result<std::string> encode_table_def(const TableDef& def) {
  // Sized up front from table_def_size.
  RecordWriter out(table_def_size(def));
  out.put_text(def.name);
  out.put_size(def.columns.size());
  for (const ColumnSchema& col : def.columns) {
    out.put_text(col.name);
    out.put_variant(static_cast<std::uint32_t>(col.kind));
    out.put_bool(col.nullable);
    out.put_bool(col.unique);
    out.put_option_tag(col.default_value.has_value());
    // The default is written only after a true tag, which is the order read_column expects.
    if (col.default_value) value::serialize_prop_value(out, *col.default_value);
  }
  out.put_text(def.primary_key);
  out.put_bool(def.auto_increment_pk);
  write_text_list(out, def.indexed_columns);
  return out.take();
}

// The fields are read in the order encode_table_def writes them; any failed read returns its
// error, and the partly filled def is dropped.
Result<TableDef> decode_table_def(std::string_view bytes) {
  RecordReader in(bytes);
  TableDef def;
  auto name = in.get_text();
  if (!name) return fail(std::move(name.error()));
  def.name = std::move(*name);
  auto count = in.get_size();
  if (!count) return fail(std::move(count.error()));
  // A column takes at least its name size, kind and three flag bytes.
  def.columns.reserve(in.reserve_hint(*count, kSizeBytes + 4 + 3));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto col = read_column(in);
    if (!col) return fail(std::move(col.error()));
    def.columns.push_back(std::move(*col));
  }
  auto pk = in.get_text();
  if (!pk) return fail(std::move(pk.error()));
  def.primary_key = std::move(*pk);
  auto auto_inc = in.get_bool();
  if (!auto_inc) return fail(std::move(auto_inc.error()));
  def.auto_increment_pk = *auto_inc;
  auto indexed = read_text_list(in);
  if (!indexed) return fail(std::move(indexed.error()));
  def.indexed_columns = std::move(*indexed);
  return def;
}

std::string encode_text_list(const std::vector<std::string>& texts) {
  // Unlike encode_table_def, the writer here is not given a size up front.
  RecordWriter out;
  write_text_list(out, texts);
  return out.take();
}

Result<std::vector<std::string>> decode_text_list(std::string_view bytes) {
  RecordReader in(bytes);
  return read_text_list(in);
}

}  // namespace vekdb::relational
