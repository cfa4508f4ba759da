// The catalog: one entry per registered table in the key space "meta", under "relschema:" and the
// table name, read and written through the same store views (and so the same transactions) as
// the rows. Every load gives the definition registered in the caller's view right now: from the
// memo of the view's committed state (kv/state_memo.h) when it holds the entry's definition and
// the view has no pending write of the entry, else read from the view, where only the decoding of
// entry bytes seen before may be skipped (the shared, immutable definition decoded from equal
// bytes is handed out again).
//
// Catalog entry layout: byte 0 is the version (always 1); the rest is the stored TableDef
// (table_def_codec.h). Bytes after the TableDef are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

inline constexpr std::string_view kMetaKeyspace = "meta";
inline constexpr std::string_view kCatalogPrefix = "relschema:";

std::string catalog_key(std::string_view table);

Result<std::string> encode_catalog_entry(const TableDef& def);
Result<TableDef> decode_catalog_entry(std::string_view bytes);

// The registered definition, or none. No reserved-name check.
Result<std::optional<TableHandle>> load_table_def(const kv::KvRead& view, std::string_view table);
// As load_table_def, but a reserved name fails with ReservedTableName and an unregistered one
// with TableNotFound.
Result<TableHandle> get_table_def(const kv::KvRead& view, std::string_view table);
// Writes (or overwrites) the entry; nothing is written when encoding fails.
Result<void> store_table_def(kv::KvWrite& view, const TableDef& def);
// Every registered table, ascending by name bytes; the first failure fails the whole listing.
Result<std::vector<TableHandle>> list_tables(const kv::KvRead& view);

// Opens a registered table by name: the handle's definition is authoritative (by_name true).
Result<TableHandle> open_table(const kv::KvRead& view, std::string_view table);
// open_table, with the view.
Result<TableReadView> table_named(const kv::KvRead& view, std::string_view table);
Result<TableWriteView> table_named(kv::KvWrite& view, std::string_view table);

// The handle an operation is to use, from the definition registered in this view right now:
//   registered, by name                      -> the registered definition
//   registered and equal to a declared one   -> the registered definition
//   registered but different from a declared -> SchemaMismatch
//   not registered, by name                  -> TableNotFound
//   not registered, declared                 -> the caller's own handle
Result<TableHandle> resolve_table_def(const kv::KvRead& view, const TableHandle& table);

}  // namespace vekdb::relational
