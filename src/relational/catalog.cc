#include "relational/catalog.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "kv/keyspace.h"
#include "relational/joined_key.h"
#include "relational/schema.h"
#include "relational/table_def_codec.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

constexpr unsigned char kCatalogVersion = 1;

// Every operation opens its table by name again, and decoding a definition (and interning its
// key-space name) costs far more than reading its entry. Equal entry bytes decode to an equal
// definition, so each thread keeps the last few entries it decoded and hands their (immutable,
// shared) definitions out again while the stored bytes are unchanged; any change to the entry
// misses and decodes afresh. Handles come out declared; callers that open by name mark them.
struct DecodedEntry {
  std::string bytes;
  TableHandle handle;
};
constexpr std::size_t kDecodedEntries = 8;
thread_local std::array<DecodedEntry, kDecodedEntries> decoded_entries;
thread_local std::size_t next_decoded_slot = 0;

const TableHandle* recently_decoded(std::string_view bytes) {
  for (const DecodedEntry& e : decoded_entries) {
    if (e.handle.def != nullptr && e.bytes == bytes) return &e.handle;
  }
  return nullptr;
}

void remember_decoded(std::string bytes, const TableHandle& handle) {
  DecodedEntry& slot = decoded_entries[next_decoded_slot];
  next_decoded_slot = (next_decoded_slot + 1) % kDecodedEntries;
  slot.bytes = std::move(bytes);
  slot.handle = handle;
  slot.handle.by_name = false;
}

}  // namespace

std::string catalog_key(std::string_view table) {
  std::string key(kCatalogPrefix);
  key.append(table);
  return key;
}

Result<std::string> encode_catalog_entry(const TableDef& def) {
  auto body = encode_table_def(def);
  if (!body) return fail(std::move(body.error()));
  std::string entry;
  entry.reserve(1 + body->size());
  entry.push_back(static_cast<char>(kCatalogVersion));
  entry.append(*body);
  return entry;
}

Result<TableDef> decode_catalog_entry(std::string_view bytes) {
  if (bytes.empty()) return fail(CoreError::encoding("empty catalog entry"));
  const auto version = static_cast<unsigned char>(bytes[0]);
  if (version != kCatalogVersion) {
    return fail(CoreError::encoding(
        value::fmt("unsupported catalog entry version {}", static_cast<unsigned>(version))));
  }
  return decode_table_def(bytes.substr(1));
}

namespace {

// The definition stored under `key` in the view itself.
Result<std::optional<TableHandle>> read_table_def(const kv::KvRead& view, std::string_view key) {
  auto stored = view.kv_get(kMetaKeyspace, key);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  if (const TableHandle* known = recently_decoded(**stored)) return *known;
  auto def = decode_catalog_entry(**stored);
  if (!def) return fail(std::move(def.error()));
  TableHandle handle = table_handle_from_def(std::move(*def));
  remember_decoded(std::move(**stored), handle);
  return handle;
}

// The memo of the committed state `view` reads, when the catalog entry of `table` may be looked
// up in it (and offered to it): a view with a pending write of the entry reads its own.
[[gnu::noinline]] bool pending_entry_write(const kv::KvRead& view, std::string_view table) {
  return view.kv_has_pending_write(kMetaKeyspace, JoinedKey(kCatalogPrefix, table).view());
}
inline kv::StateMemo* memo_for(const kv::KvRead& view, const kv::KvRead::StateMemoRef& memo,
                               std::string_view table) {
  if (memo.memo == nullptr) return nullptr;
  if (memo.pending_writes && pending_entry_write(view, table)) return nullptr;
  return memo.memo;
}

// The definition of `table` kept in the view's memo, or null. Only definitions whose name and
// table name are not reserved are kept, so one found passes both reserved-name checks.
[[gnu::always_inline]] inline const TableHandle* kept_table_def(
    const kv::KvRead& view, const kv::KvRead::StateMemoRef& memo, std::string_view table) {
  kv::StateMemo* m = memo_for(view, memo, table);
  if (m == nullptr) return nullptr;
  return static_cast<const TableHandle*>(
      m->find(kMetaKeyspace, kCatalogPrefix, table, memo.commit_number));
}

// load_table_def, into `out`: true when the table is registered. Every open of a table comes
// here, so the handle is made once, where the caller keeps it.
Result<bool> load_table_def_into(const kv::KvRead& view, std::string_view table, TableHandle& out) {
  const kv::KvRead::StateMemoRef memo = view.kv_state_memo();
  if (const TableHandle* kept = kept_table_def(view, memo, table)) {
    out = *kept;
    return true;
  }
  auto loaded = read_table_def(view, JoinedKey(kCatalogPrefix, table).view());
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return false;
  if (!is_reserved_table_name(table) && !is_reserved_table_name((*loaded)->def->name)) {
    if (kv::StateMemo* m = memo_for(view, memo, table)) {
      m->offer(kMetaKeyspace, kCatalogPrefix, table, memo.commit_number,
               std::make_shared<const TableHandle>(**loaded));
    }
  }
  out = std::move(**loaded);
  return true;
}

// get_table_def, into `out`.
Result<void> get_table_def_into(const kv::KvRead& view, std::string_view table, TableHandle& out) {
  if (is_reserved_table_name(table))
    return fail(CoreError::reserved_table_name(std::string(table)));
  auto found = load_table_def_into(view, table, out);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(CoreError::table_not_found(std::string(table)));
  return {};
}

}  // namespace

Result<std::optional<TableHandle>> load_table_def(const kv::KvRead& view, std::string_view table) {
  Result<std::optional<TableHandle>> out(std::in_place, std::in_place);
  auto found = load_table_def_into(view, table, **out);
  if (!found) {
    out = fail(std::move(found.error()));
  } else if (!*found) {
    out->reset();
  }
  return out;
}

Result<TableHandle> get_table_def(const kv::KvRead& view, std::string_view table) {
  Result<TableHandle> out(std::in_place);
  if (auto got = get_table_def_into(view, table, *out); !got) out = fail(std::move(got.error()));
  return out;
}

namespace {

// open_table when the memo keeps no definition. Kept out of line: nearly every open finds one,
// and this path's code would otherwise sit between the lines of the one every call runs.
[[gnu::noinline]] Result<TableHandle> open_table_from_catalog(const kv::KvRead& view,
                                                              std::string_view table) {
  Result<TableHandle> out(std::in_place);
  if (auto got = get_table_def_into(view, table, *out); !got) {
    out = fail(std::move(got.error()));
    return out;
  }
  // Validation never registers a reserved name; a registered one means a damaged catalog.
  if (is_reserved_table_name(out->def->name)) {
    throw std::logic_error(value::fmt_core_error(CoreError::reserved_table_name(out->def->name)));
  }
  out->by_name = true;
  return out;
}

}  // namespace

Result<TableHandle> open_table(const kv::KvRead& view, std::string_view table) {
  // What every relational call does first: a kept definition passes every check of the catalog.
  if (const TableHandle* kept = kept_table_def(view, view.kv_state_memo(), table)) {
    return Result<TableHandle>(std::in_place, kept->def, kept->keyspace, true);
  }
  return open_table_from_catalog(view, table);
}

Result<void> store_table_def(kv::KvWrite& view, const TableDef& def) {
  auto entry = encode_catalog_entry(def);
  if (!entry) return fail(std::move(entry.error()));
  return view.kv_put(kMetaKeyspace, catalog_key(def.name), *entry);
}

Result<std::vector<TableHandle>> list_tables(const kv::KvRead& view) {
  auto upper = kv::prefix_successor(kCatalogPrefix);
  if (!upper) throw std::logic_error("catalog prefix is not all 0xFF");
  auto entries = view.kv_scan(kMetaKeyspace, kv::Bound::included(std::string(kCatalogPrefix)),
                              kv::Bound::excluded(std::move(*upper)));
  if (!entries) return fail(std::move(entries.error()));
  std::vector<TableHandle> tables;
  tables.reserve(entries->size());
  for (const kv::KvPair& entry : *entries) {
    auto def = decode_catalog_entry(entry.value);
    if (!def) return fail(std::move(def.error()));
    tables.push_back(table_handle_from_def(std::move(*def)));
  }
  return tables;
}

Result<TableReadView> table_named(const kv::KvRead& view, std::string_view table) {
  auto handle = open_table(view, table);
  if (!handle) return fail(std::move(handle.error()));
  return TableReadView{&view, std::move(*handle)};
}

Result<TableWriteView> table_named(kv::KvWrite& view, std::string_view table) {
  auto handle = open_table(view, table);
  if (!handle) return fail(std::move(handle.error()));
  return TableWriteView{&view, std::move(*handle)};
}

Result<TableHandle> resolve_table_def(const kv::KvRead& view, const TableHandle& table) {
  auto loaded = load_table_def(view, table.def->name);
  if (!loaded) return fail(std::move(loaded.error()));
  if (*loaded) {
    if (table.by_name || table_def_eq(*(*loaded)->def, *table.def)) return std::move(**loaded);
    return fail(CoreError::schema_mismatch(
        table.def->name,
        "the table is registered with a different definition; use table_named() or "
        "ensure_table() first"));
  }
  if (table.by_name) return fail(CoreError::table_not_found(table.def->name));
  return table;
}

}  // namespace vekdb::relational
