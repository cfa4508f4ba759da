// The built shared library as an application sees it: its dynamic symbols, the byte buffers, the
// contract version, the constructors' scaffolding and the asynchronous-call functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "ffi/ffi_client.h"
#include "ffi/interface_table.h"
#include "lsm/lsm_test_util.h"

// Defined outside this file and linked into the test; HeaderCompilesAsPlainC passes only if it
// returns 1.
extern "C" int vekdb_c_header_compiles(void);

namespace vekdb::ffi::testing {
namespace {

// Maps a callable's owner to the object part of its export names: only Transaction gets
// "vekdbtransaction", so constructors are named under the engine, e.g.
// pontix_vekdb_ffi_fn_constructor_vekdbengine_open.
std::string object_lower(Owner owner) {
  return owner == Owner::Transaction ? "vekdbtransaction" : "vekdbengine";
}

// ---- Symbols ----

#ifdef _WIN32

// The loaded DLL's headers, as the loader laid them out.
struct Image {
  // Start of the DLL as mapped by the loader; every relative address below is added to it.
  const unsigned char* base = lib().image_base();
  const IMAGE_NT_HEADERS64* nt() const {
    // The DOS header's e_lfanew gives the offset from the image start to the NT headers, where the
    // data directories and the section count live.
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  }
  const IMAGE_DATA_DIRECTORY& directory(int entry) const {
    return nt()->OptionalHeader.DataDirectory[entry];
  }
  template <class T>
  const T* at(DWORD rva) const {
    return reinterpret_cast<const T*>(base + rva);
  }
  const IMAGE_SECTION_HEADER* section_of(DWORD rva) const {
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt());
    for (WORD i = 0; i < nt()->FileHeader.NumberOfSections; ++i, ++s) {
      // An RVA belongs to the section whose mapped range [VirtualAddress, VirtualAddress +
      // VirtualSize) holds it; an RVA outside every section yields null and later shows as '?'.
      if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize) return s;
    }
    return nullptr;
  }
};

// The names in the DLL's export table, each with the kind of section it points into: 'T' for
// code, 'R' for read-only data (anything else shows as '?').
std::map<std::string, char> exported_symbols() {
  std::map<std::string, char> out;
  const Image image;
  EXPECT_NE(image.base, nullptr);
  if (image.base == nullptr) return out;
  const IMAGE_DATA_DIRECTORY& dir = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  const auto* exports = image.at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  const auto* names = image.at<DWORD>(exports->AddressOfNames);
  const auto* ordinals = image.at<WORD>(exports->AddressOfNameOrdinals);
  const auto* functions = image.at<DWORD>(exports->AddressOfFunctions);
  // The loop below walks names only, so an export with an ordinal but no name would never be
  // checked; equal counts rule that out.
  EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames) << "exports without a name";
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    // The name table and the ordinal table run in parallel: the i-th name's ordinal indexes the
    // function address table, which gives the RVA the name exports.
    const DWORD rva = functions[ordinals[i]];
    const IMAGE_SECTION_HEADER* section = image.section_of(rva);
    char type = '?';
    // Executable sections map to nm's 'T' and non-writable data to 'R', so one expected-type check
    // serves both platforms.
    if (section != nullptr && (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) {
      type = 'T';
    } else if (section != nullptr && (section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) {
      type = 'R';
    }
    out[image.at<char>(names[i])] = type;
  }
  return out;
}

std::string lower(std::string s) {
  // Casting to unsigned char first keeps tolower defined for bytes above 127; lowercasing lets
  // "KERNEL32.dll" match the set's entry.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The C runtime pieces of the toolchain are linked in: the DLL loads nothing that Windows does not
// ship itself.
TEST(SharedLibrary, ImportsOnlyDllsThatShipWithWindows) {
  const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "ntdll.dll",
                                             "advapi32.dll", "bcrypt.dll", "ws2_32.dll"};
  const Image image;
  ASSERT_NE(image.base, nullptr);
  const IMAGE_DATA_DIRECTORY& dir = image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  std::set<std::string> imported;
  // The import descriptor array ends with an all-zero entry, so the walk stops at the first
  // descriptor whose Name is 0.
  for (const auto* d = image.at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0; ++d) {
    imported.insert(lower(image.at<char>(d->Name)));
  }
  EXPECT_TRUE(imported.count("kernel32.dll"));
  for (const std::string& name : imported) EXPECT_TRUE(system_dlls.count(name)) << name;
}

#else

// The library's dynamic symbols with their nm type letters.
std::map<std::string, char> exported_symbols() {
  std::map<std::string, char> exported;
  // "-D --defined-only" lists the dynamic symbol table without undefined entries, so symbols the
  // library imports do not count as exports.
  const std::string command = std::string(VEKDB_NM) + " -D --defined-only " + VEKDB_FFI_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type = 0, name[400];
    // Each nm line reads as address, type letter, name; lines that do not yield all three fields
    // are skipped. The widths 63 and 399 keep each field inside its buffer.
    if (std::sscanf(line, "%63s %c %399s", address, &type, name) == 3) exported[name] = type;
  }
  // pclose reports nm's exit status, so a failing nm fails the test even if it printed some lines.
  EXPECT_EQ(pclose(pipe), 0);
  return exported;
}

#endif

TEST(SharedLibrary, ExportsExactlyTheInterface) {
  // Nine fixed exports; the loop below adds four future operations for each of twelve result
  // kinds, 48 more, for 57 before the callables.
  std::set<std::string> functions = {"ffi_vekdb_ffi_dalmbuffer_alloc",
                                     "ffi_vekdb_ffi_dalmbuffer_from_bytes",
                                     "ffi_vekdb_ffi_dalmbuffer_free",
                                     "ffi_vekdb_ffi_dalmbuffer_reserve",
                                     "ffi_vekdb_ffi_pontix_contract_version",
                                     "pontix_vekdb_ffi_fn_clone_vekdbengine",
                                     "pontix_vekdb_ffi_fn_clone_vekdbtransaction",
                                     "pontix_vekdb_ffi_fn_free_vekdbengine",
                                     "pontix_vekdb_ffi_fn_free_vekdbtransaction"};
  for (const char* kind : {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64",
                           "dalm_buffer", "void"}) {
    for (const char* op : {"poll", "cancel", "complete", "free"}) {
      functions.insert(std::string("ffi_vekdb_ffi_dalm_future_") + op + "_" + kind);
    }
  }
  std::set<std::string> records = {
      "PONTIX_META_VEKDB_FFI_ERROR_FFIVEKERROR", "PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBENGINE",
      "PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBTRANSACTION", "PONTIX_META_NAMESPACE_VEKDB_FFI"};
  // Each callable adds a function export and a checksum export. With 57 fixed names, the 245
  // asserted below leaves 188 names, two for each of 94 distinct callables.
  for (const ExpectedCallable& c : kExpectedCallables) {
    const bool ctor = c.owner == Owner::Constructor;
    const std::string obj = object_lower(c.owner);
    functions.insert(
        std::string(ctor ? "pontix_vekdb_ffi_fn_constructor_" : "pontix_vekdb_ffi_fn_method_") +
        obj + "_" + std::string(c.name));
    functions.insert(std::string(ctor ? "pontix_vekdb_ffi_checksum_constructor_"
                                      : "pontix_vekdb_ffi_checksum_method_") +
                     obj + "_" + std::string(c.name));
    records.insert(
        std::string(ctor ? "PONTIX_META_VEKDB_FFI_CONSTRUCTOR_" : "PONTIX_META_VEKDB_FFI_METHOD_") +
        upper(obj) + "_" + upper(c.name));
  }
  for (const ExpectedDeclaration& d : kExpectedDeclarations) {
    records.insert(
        std::string(d.is_enum ? "PONTIX_META_VEKDB_FFI_ENUM_" : "PONTIX_META_VEKDB_FFI_RECORD_") +
        upper(d.name));
  }
  // ASSERT rather than EXPECT: with a wrong expected set, comparing it to the library would only
  // produce noise.
  ASSERT_EQ(functions.size(), 245u);
  ASSERT_EQ(records.size(), 137u);

  const std::map<std::string, char> exported = exported_symbols();

  std::set<std::string> unexpected, missing;
  // An exported name in neither set is unexpected. A name that is found must also lie in the right
  // kind of section: functions in code ('T'), metadata records in read-only data ('R').
  for (const auto& [name, type] : exported) {
    const bool is_function = functions.count(name) != 0;
    const bool is_record = records.count(name) != 0;
    if (!is_function && !is_record) unexpected.insert(name);
    if (is_function) {
      EXPECT_EQ(type, 'T') << name;
    }
    if (is_record) {
      EXPECT_EQ(type, 'R') << name;
    }
  }
  for (const auto& name : functions) {
    if (!exported.count(name)) missing.insert(name);
  }
  for (const auto& name : records) {
    if (!exported.count(name)) missing.insert(name);
  }
  // gtest streams the message only when the check fails, so begin() is dereferenced only when the
  // set is non-empty.
  EXPECT_TRUE(unexpected.empty()) << "first unexpected: " << *unexpected.begin();
  EXPECT_TRUE(missing.empty()) << "first missing: " << *missing.begin();
  // With nothing unexpected and nothing missing, the export count must equal 245 functions plus
  // 137 records, 382.
  EXPECT_EQ(exported.size(), 382u);
}

TEST(SharedLibrary, HeaderCompilesAsPlainC) {
  EXPECT_EQ(vekdb_c_header_compiles(), 1);
}

TEST(SharedLibrary, ContractVersionIs30) {
  // The exported version must be exactly 30.
  EXPECT_EQ(lib().fn<uint32_t()>("ffi_vekdb_ffi_pontix_contract_version")(), 30u);
}

// ---- Byte buffers ----

using AllocFn = DalmBuffer(uint64_t, DalmCallStatus*);
using FromBytesFn = DalmBuffer(BorrowedBytes, DalmCallStatus*);
using FreeFn = void(DalmBuffer, DalmCallStatus*);
using ReserveFn = DalmBuffer(DalmBuffer, uint64_t, DalmCallStatus*);

TEST(SharedLibrary, AllocGivesZeroedBuffersAndRefusesImpossibleSizes) {
  auto alloc = lib().fn<AllocFn>("ffi_vekdb_ffi_dalmbuffer_alloc");
  DalmCallStatus st{};

  // A zero-size request succeeds with zero capacity and zero length; take on it still returns an
  // empty byte vector.
  DalmBuffer empty = alloc(0, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_EQ(empty.len, 0u);
  EXPECT_TRUE(lib().take(empty).empty());

  DalmBuffer five = alloc(5, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(five.capacity, 5u);
  // Capacity matches the request exactly, and take returns five zero bytes, so the memory is
  // zero-filled.
  EXPECT_EQ(lib().take(five), Bytes(5, 0));

  // A capacity of 2^63 cannot be allocated. The call reports code 2 with a message and returns a
  // buffer with null data and zero length instead of failing the process.
  DalmBuffer huge = alloc(uint64_t{1} << 63, &st);
  // Code 2 carries a message read through text(); code 1 carries an error payload instead.
  Outcome o = lib().outcome(st);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text(), "capacity overflow");
  EXPECT_EQ(huge.data, nullptr);
  EXPECT_EQ(huge.len, 0u);
}

TEST(SharedLibrary, FromBytesCopiesAndChecksTheBorrowedBytes) {
  auto from_bytes = lib().fn<FromBytesFn>("ffi_vekdb_ffi_dalmbuffer_from_bytes");
  DalmCallStatus st{};
  const std::uint8_t abc[] = {'a', 'b', 'c'};

  DalmBuffer copy = from_bytes(BorrowedBytes{3, abc}, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(copy.capacity, 3u);
  // A data pointer that differs from the source shows the library copied the bytes rather than
  // wrapping the caller's array.
  EXPECT_NE(copy.data, abc);
  EXPECT_EQ(lib().take(copy), (Bytes{'a', 'b', 'c'}));

  DalmBuffer empty = from_bytes(BorrowedBytes{0, nullptr}, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(empty.len, 0u);
  lib().take(empty);

  // BorrowedBytes takes a signed length, so -1 is representable and refused. Only the message's
  // prefix is checked, via rfind at position 0, since more text may follow it.
  from_bytes(BorrowedBytes{-1, abc}, &st);
  Outcome negative = lib().outcome(st);
  EXPECT_EQ(negative.code, 2);
  EXPECT_EQ(negative.text().rfind("bytes length negative or overflowed", 0), 0u) << negative.text();

  from_bytes(BorrowedBytes{3, nullptr}, &st);
  Outcome null_data = lib().outcome(st);
  EXPECT_EQ(null_data.code, 2);
  EXPECT_EQ(null_data.text(), "null BorrowedBytes had non-zero length");
}

TEST(SharedLibrary, FreeChecksTheBufferFirst) {
  auto free_buffer = lib().fn<FreeFn>("ffi_vekdb_ffi_dalmbuffer_free");
  std::uint8_t stack_bytes[4] = {};
  // The buffer braces read {capacity, len, data}: {0, 3, null} fails on length, {3, 0, null} on
  // capacity, and {2, 4, ...} has length 4 over capacity 2.
  struct Case {
    DalmBuffer buffer;
    const char* text;  // null: success
  } cases[] = {
      {{0, 0, nullptr}, nullptr},
      {{0, 3, nullptr}, "null DalmBuffer had non-zero length"},
      {{3, 0, nullptr}, "null DalmBuffer had non-zero capacity"},
      // Never freed: the library must not hand a malformed buffer's pointer to the allocator.
      {{2, 4, stack_bytes}, "DalmBuffer length exceeds capacity"},
  };
  for (const Case& c : cases) {
    DalmCallStatus st{};
    free_buffer(c.buffer, &st);
    Outcome o = lib().outcome(st);
    if (c.text == nullptr) {
      EXPECT_EQ(o.code, 0);
    } else {
      EXPECT_EQ(o.code, 2);
      EXPECT_EQ(o.text(), c.text);
    }
  }
}

TEST(SharedLibrary, ReserveKeepsTheBytesAndMakesRoom) {
  auto reserve = lib().fn<ReserveFn>("ffi_vekdb_ffi_dalmbuffer_reserve");
  DalmCallStatus st{};

  // Reserving 10 on a three-byte buffer keeps the bytes and length and leaves at least 10 spare
  // bytes; the capacity may be larger.
  DalmBuffer grown = reserve(lib().buffer({'a', 'b', 'c'}), 10, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(grown.len, 3u);
  EXPECT_GE(grown.capacity - grown.len, 10u);
  EXPECT_EQ(lib().take(grown), (Bytes{'a', 'b', 'c'}));

  // Both a literal null buffer and a library-allocated empty one must grow into a fresh, usable
  // allocation.
  for (DalmBuffer empty : {DalmBuffer{0, 0, nullptr}, lib().buffer({})}) {
    DalmBuffer fresh = reserve(empty, 4, &st);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(fresh.len, 0u);
    EXPECT_GE(fresh.capacity, 4u);
    // Writing the last of the four reserved bytes checks that the reported capacity is backed by
    // memory.
    fresh.data[3] = 7;  // the room is writable
    lib().take(fresh);
  }

  // Adding the maximum uint64 to the length of 1 overflows the required capacity, so reserve
  // refuses with "capacity overflow".
  reserve(lib().buffer({1}), ~uint64_t{0}, &st);
  Outcome overflow = lib().outcome(st);
  EXPECT_EQ(overflow.code, 2);
  EXPECT_EQ(overflow.text(), "capacity overflow");

  // Reserve checks its input buffer the same way free does before it touches it.
  reserve(DalmBuffer{0, 3, nullptr}, 1, &st);
  EXPECT_EQ(lib().outcome(st).text(), "null DalmBuffer had non-zero length");
}

// ---- Constructors: lifting and the scaffolding around them ----

using InMemoryFn = void*(DalmCallStatus*);
using OpenFn = void*(DalmBuffer, DalmCallStatus*);
using OpenWithOptionsFn = void*(DalmBuffer, DalmBuffer, DalmCallStatus*);

Bytes lsm_options(std::initializer_list<std::uint8_t> tail) {
  // Eight bytes from u64 and four from u32 precede the tail; with a two-byte tail that makes the
  // 14 bytes asserted below.
  return Be().u64(1 << 20).u32(4).raw(tail);
}

TEST(SharedLibrary, AFailedConstructorReturnsANullHandle) {
  // Null data with length 0 is the empty text, which lifts; no file can be opened at that path.
  DalmCallStatus st{};
  auto open = lib().fn<OpenFn>("pontix_vekdb_ffi_fn_constructor_vekdbengine_open");
  // The empty path lifts, so the failure comes from opening the store: code 1 with an error value,
  // whose first four bytes are compared.
  EXPECT_EQ(open(DalmBuffer{0, 0, nullptr}, &st), nullptr);
  Outcome o = lib().outcome(st);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(Bytes(o.error.begin(), o.error.begin() + 4), (Bytes{0, 0, 0, 1})) << "Backend";
}

TEST(SharedLibrary, ConstructorArgumentsLiftInOrderWithTheirTexts) {
  auto open_with_options =
      lib().fn<OpenWithOptionsFn>("pontix_vekdb_ffi_fn_constructor_vekdbengine_open_with_options");
  lsm::testing::TempDir dir;
  const std::string db = dir.file("db");
  const Bytes path(db.begin(), db.end());
  const Bytes valid = lsm_options({0, 0});
  ASSERT_EQ(valid.size(), 14u);
  struct Case {
    Bytes path;
    Bytes options;
    std::string text;  // empty: the database opens
  } cases[] = {
      {path, valid, ""},
      {path, lsm_options({1, 0, 0, 0x10, 0, 1, 1}), ""},
      {path, lsm_options({0, 0, 0}),
       "Failed to convert arg 'options':\njunk data left in buffer after lifting (count: 1)"},
      {path,
       {0, 0, 0},
       "Failed to convert arg 'options':\nnot enough bytes remaining in buffer (3 < 8)"},
      {path, {}, "Failed to convert arg 'options':\nnot enough bytes remaining in buffer (0 < 8)"},
      {path, lsm_options({2, 0}),
       "Failed to convert arg 'options':\nunexpected tag byte for Option"},
      {path, lsm_options({0, 1, 2}),
       "Failed to convert arg 'options':\nunexpected byte for Boolean"},
      // The path lifts first; its failure leaves the options unread (and released).
      {{0xFF}, {}, "Failed to convert arg 'path':\ninvalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 0xE2, 0x82},
       valid,
       "Failed to convert arg 'path':\nincomplete utf-8 byte sequence from index 1"},
  };
  for (const Case& c : cases) {
    DalmCallStatus st{};
    // Both buffers are handed to the library by value on every case, including the ones whose path
    // fails first.
    void* handle = open_with_options(lib().buffer(c.path), lib().buffer(c.options), &st);
    Outcome o = lib().outcome(st);
    // An empty text marks a case where the database must open; its handle is freed at once so the
    // next case can open the same path.
    if (c.text.empty()) {
      EXPECT_EQ(o.code, 0) << o.text();
      EXPECT_NE(handle, nullptr);
      lib().fn<void(void*, DalmCallStatus*)>("pontix_vekdb_ffi_fn_free_vekdbengine")(handle, &st);
    } else {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(o.code, 2);
      EXPECT_EQ(o.text(), c.text);
    }
  }
}

// A malformed buffer fails before any lifting starts, so its message has no "Failed to convert
// arg" prefix; either argument position triggers it.
TEST(SharedLibrary, MalformedArgumentBufferIsAnInternalFailureWithoutThePrefix) {
  auto open_with_options =
      lib().fn<OpenWithOptionsFn>("pontix_vekdb_ffi_fn_constructor_vekdbengine_open_with_options");
  std::uint8_t stack_bytes[4] = {};
  struct Case {
    DalmBuffer path;
    DalmBuffer options;
    std::string text;
  } cases[] = {
      {DalmBuffer{0, 3, nullptr}, lib().buffer(lsm_options({0, 0})),
       "null DalmBuffer had non-zero length"},
      {lib().text("db"), DalmBuffer{3, 0, nullptr}, "null DalmBuffer had non-zero capacity"},
      {lib().text("db"), DalmBuffer{1, 4, stack_bytes}, "DalmBuffer length exceeds capacity"},
  };
  for (const Case& c : cases) {
    DalmCallStatus st{};
    EXPECT_EQ(open_with_options(c.path, c.options, &st), nullptr);
    Outcome o = lib().outcome(st);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.text(), c.text);
  }
}

// ---- Null handles and a null status ----

using CloneFn = void*(void*, DalmCallStatus*);
using InsertFn = DalmBuffer(void*, DalmBuffer, DalmBuffer, DalmCallStatus*);
using HandleFreeFn = void(void*, DalmCallStatus*);

TEST(SharedLibrary, NullHandlesCloneAndFreeToNothingAndAFailureNeedsNoStatus) {
  // Clone of a null handle returns null, and free of a null handle does nothing, leaving status
  // code 0.
  for (const char* object : {"vekdbengine", "vekdbtransaction"}) {
    DalmCallStatus st{};
    EXPECT_EQ(lib().fn<CloneFn>(std::string("pontix_vekdb_ffi_fn_clone_") + object)(nullptr, &st),
              nullptr);
    lib().fn<HandleFreeFn>(std::string("pontix_vekdb_ffi_fn_free_") + object)(nullptr, &st);
    EXPECT_EQ(st.code, 0) << object;
  }
  // Failures with their error (code 1) and with a message (code 2), and no status to take either:
  // each returns its zero value, and frees the error it made (a leak would show under the
  // sanitizer).
  auto open = lib().fn<OpenFn>("pontix_vekdb_ffi_fn_constructor_vekdbengine_open");
  // A null status pointer is allowed: the failing call still returns null, and the error it built
  // has nowhere to go.
  EXPECT_EQ(open(DalmBuffer{0, 0, nullptr}, nullptr), nullptr);
  auto insert = lib().fn<InsertFn>("pontix_vekdb_ffi_fn_method_vekdbengine_insert");
  const DalmBuffer row = lib().buffer(Be().i32(1).str("k").int_value(1));
  // A null handle with valid arguments fails only after lifting; with no status, the returned
  // buffer must still be empty.
  const DalmBuffer written = insert(nullptr, lib().text("t"), row, nullptr);
  EXPECT_EQ(written.data, nullptr);
  EXPECT_EQ(written.len, 0u);
  // Freeing a malformed buffer with no status must neither crash nor pass the pointer on.
  lib().fn<FreeFn>("ffi_vekdb_ffi_dalmbuffer_free")(DalmBuffer{0, 3, nullptr}, nullptr);
}

// ---- Method exports ----
// These pass a null handle: the arguments are lifted before the handle is needed, and a null one
// is refused only then.

using NeighborsFn = DalmBuffer(void*, uint64_t, DalmBuffer, DalmBuffer, DalmCallStatus*);
using SearchTextFn = DalmBuffer(void*, DalmBuffer, DalmBuffer, DalmBuffer, uint32_t, int8_t,
                                DalmBuffer, DalmCallStatus*);

TEST(SharedLibrary, MethodArgumentsLiftWithTheirTexts) {
  auto neighbors = lib().fn<NeighborsFn>("pontix_vekdb_ffi_fn_method_vekdbengine_neighbors");
  auto insert = lib().fn<InsertFn>("pontix_vekdb_ffi_fn_method_vekdbengine_insert");
  auto search_text = lib().fn<SearchTextFn>("pontix_vekdb_ffi_fn_method_vekdbengine_search_text");
  // decltype takes the signature from the declarations in the included headers instead of a
  // hand-written alias.
  auto search_vector = lib().fn<decltype(pontix_vekdb_ffi_fn_method_vekdbengine_search_vector)>(
      "pontix_vekdb_ffi_fn_method_vekdbengine_search_vector");
  auto create_vector_index =
      lib().fn<decltype(pontix_vekdb_ffi_fn_method_vekdbengine_create_vector_index)>(
          "pontix_vekdb_ffi_fn_method_vekdbengine_create_vector_index");
  const Bytes one_entry = Be().i32(1).str("k").int_value(1);
  const Bytes one_float = Be().i32(1).u32(0x3f800000);
  // search_vector with its metric and exact arguments as given; every other argument lifts.
  auto vector_search = [&](std::int32_t metric, std::int8_t exact, DalmCallStatus* st) {
    return search_vector(nullptr, lib().text("t"), lib().text("c"), lib().buffer(one_float), 10,
                         lib().buffer(Be().i32(metric)), lib().buffer(Be().i32(0)), exact,
                         lib().buffer({0}), st);
  };
  struct Case {
    std::function<DalmBuffer(DalmCallStatus*)> call;
    std::string text;
  } cases[] = {
      {[&](DalmCallStatus* st) {
         // Directions -1, 0 and 4 are refused while 3 lifts (the next-but-two case passes it and
         // fails on edge_type), so the check does not simply accept every non-negative value.
         return neighbors(nullptr, 1, lib().buffer(Be().i32(-1)), lib().buffer({0}), st);
       },
       "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: -1"},
      {[&](DalmCallStatus* st) {
         return neighbors(nullptr, 1, lib().buffer(Be().i32(0)), lib().buffer({0}), st);
       },
       "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: 0"},
      {[&](DalmCallStatus* st) {
         return neighbors(nullptr, 1, lib().buffer(Be().i32(4)), lib().buffer({0}), st);
       },
       "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: 4"},
      {[&](DalmCallStatus* st) {
         return neighbors(nullptr, 1, lib().buffer(Be().i32(3)), lib().buffer({2}), st);
       },
       "Failed to convert arg 'edge_type':\nunexpected tag byte for Option"},
      {[&](DalmCallStatus* st) {
         // One extra byte after a valid entry leaves data unread, reported with its count of 1.
         Bytes junk = one_entry;
         junk.push_back(0);
         return insert(nullptr, lib().text("t"), lib().buffer(junk), st);
       },
       "Failed to convert arg 'values':\njunk data left in buffer after lifting (count: 1)"},
      {[&](DalmCallStatus* st) {
         return insert(nullptr, lib().text("t"), DalmBuffer{0, 3, nullptr}, st);
       },
       "null DalmBuffer had non-zero length"},
      // match_all fails; the filter after it is never lifted (had it been, its malformed buffer
      // would have been reported).
      {[&](DalmCallStatus* st) {
         // The int8_t 2 is not a valid Boolean byte, so match_all fails; the malformed filter
         // after it is never reported.
         return search_text(nullptr, lib().text("t"), lib().text("c"), lib().text("q"), 10, 2,
                            DalmBuffer{0, 3, nullptr}, st);
       },
       "Failed to convert arg 'match_all':\nunexpected byte for Boolean"},
      {[&](DalmCallStatus* st) { return vector_search(0, 0, st); },
       "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: 0"},
      {[&](DalmCallStatus* st) { return vector_search(4, 0, st); },
       "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: 4"},
      {[&](DalmCallStatus* st) { return vector_search(3, 2, st); },
       "Failed to convert arg 'exact':\nunexpected byte for Boolean"},
      {[&](DalmCallStatus* st) {
         // create_vector_index returns an int8_t, 0 on failure. The lambda returns an empty buffer
         // so the loop's null-data and zero-capacity checks still hold.
         const std::int8_t created = create_vector_index(nullptr, lib().text("t"), lib().text("c"),
                                                         lib().buffer(Be().i32(4)), 16, 200, st);
         EXPECT_EQ(created, 0);
         return DalmBuffer{};
       },
       "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: 4"},
      {[&](DalmCallStatus* st) {
         // Every argument lifts here, so the null handle is what gets reported, and only after the
         // lifting.
         return insert(nullptr, lib().text("t"), lib().buffer(one_entry), st);
       },
       "null VekDbEngine handle"},
  };
  // Every case must return an empty buffer and code 2 with exactly its text.
  for (Case& c : cases) {
    DalmCallStatus st{};
    DalmBuffer result = c.call(&st);
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(result.capacity, 0u);
    Outcome o = lib().outcome(st);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.text(), c.text);
  }
}

// ---- Asynchronous calls ----

TEST(SharedLibrary, FutureFunctionsAnswerThatNoCallExists) {
  // Static because the continuation below is a captureless lambda turned into a plain function
  // pointer with +; it can reach only static storage.
  static std::vector<std::pair<uint64_t, int8_t>> polls;
  auto continuation = +[](uint64_t data, int8_t result) { polls.emplace_back(data, result); };
  // Handle 42 belongs to no call. Poll still calls the continuation at once, passing back the data
  // value 7 and result 0.
  lib().fn<void(DalmFutureHandle, DalmFutureContinuation, uint64_t)>(
      "ffi_vekdb_ffi_dalm_future_poll_u64")(42, continuation, 7);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0], (std::pair<uint64_t, int8_t>{7, 0}));

  DalmCallStatus st{};
  // Completing an unknown handle returns the zero value and reports code 2, both for a scalar
  // result and for a buffer result.
  EXPECT_EQ(lib().fn<uint64_t(DalmFutureHandle, DalmCallStatus*)>(
                "ffi_vekdb_ffi_dalm_future_complete_u64")(42, &st),
            0u);
  EXPECT_EQ(lib().outcome(st).code, 2);
  DalmBuffer b = lib().fn<DalmBuffer(DalmFutureHandle, DalmCallStatus*)>(
      "ffi_vekdb_ffi_dalm_future_complete_dalm_buffer")(42, &st);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(lib().outcome(st).code, 2);
  // Cancel and free on an unknown handle have no status to report through; the test only requires
  // that they return.
  lib().fn<void(DalmFutureHandle)>("ffi_vekdb_ffi_dalm_future_cancel_void")(42);
  lib().fn<void(DalmFutureHandle)>("ffi_vekdb_ffi_dalm_future_free_void")(42);
}

}  // namespace
}  // namespace vekdb::ffi::testing
