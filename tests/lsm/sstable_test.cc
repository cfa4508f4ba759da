#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lsm/block_cache.h"
#include "lsm/bloom.h"
#include "lsm/checksum.h"
#include "lsm/lz4_block.h"
#include "lsm/sstable.h"
#include "lsm/sstable_writer.h"
#include "lsm_test_util.h"
#include "os/fault_file_system.h"
#include "value/record_codec.h"
#include "value/text_format.h"

namespace vekdb::lsm {
namespace {

using os::FaultFileSystem;
using namespace testing;

constexpr std::uint64_t kGen = 7;

std::string entry(std::string_view key, std::optional<std::string_view> value) {
  std::string s;
  append_entry(s, key, value);
  return s;
}

// The segment layouts built by hand, so damage can be placed exactly and checksums kept valid.
struct RawBlock {
  std::string first_key;
  std::string stored;
  std::uint32_t raw_len = 0;
  bool compressed = false;
};

std::string v2_segment(const std::vector<RawBlock>& blocks, const std::vector<std::string>& keys,
                       std::optional<std::uint64_t> count = std::nullopt,
                       std::optional<BloomFilter> bloom_override = std::nullopt) {
  std::string data;
  IndexV2 index;
  for (const RawBlock& b : blocks) {
    index.blocks.push_back(
        BlockMeta{b.first_key, data.size(), static_cast<std::uint32_t>(b.stored.size()),
                  b.raw_len ? b.raw_len : static_cast<std::uint32_t>(b.stored.size()), b.compressed,
                  crc32(b.stored)});
    data += b.stored;
  }
  BloomFilter bloom = bloom_new(keys.size());
  for (const auto& k : keys) bloom_insert(bloom, k);
  if (bloom_override) bloom = *bloom_override;
  index.min_key = keys.empty() ? "" : keys.front();
  index.max_key = keys.empty() ? "" : keys.back();
  index.entry_count = count.value_or(keys.size());
  const std::string meta = encode_bloom(bloom) + encode_index_v2(index);
  const std::uint64_t bloom_len = encode_bloom(bloom).size();
  return data + meta +
         encode_footer(data.size(), data.size() + bloom_len, meta.size() - bloom_len, crc32(meta));
}

std::string legacy_segment(const std::vector<std::pair<std::string, std::string>>& blocks,
                           const std::vector<std::string>& keys) {
  std::string data;
  value::RecordWriter index;
  index.put_bytes(keys.front());
  index.put_bytes(keys.back());
  index.put_size(blocks.size());
  for (const auto& [first, bytes] : blocks) {
    index.put_bytes(first);
    index.put_u64(data.size());
    data += bytes;
  }
  BloomFilter bloom = bloom_new(keys.size());
  for (const auto& k : keys) bloom_insert(bloom, k);
  const std::string b = encode_bloom(bloom);
  return data + b + index.bytes() + be64(data.size()) + be64(data.size() + b.size()) +
         be64(index.size());
}

// A database-like file holding one segment at offset 128.
class SegmentFile {
 public:
  explicit SegmentFile(const std::string& segment, std::uint64_t extra_tail = 0) {
    fs_.set_contents("db", std::string(128, 'h') + segment + std::string(extra_tail, 't'));
    file_ = std::shared_ptr<os::File>(*fs_.open("db", os::OpenMode::kCreate));
    length_ = segment.size();
  }
  Result<std::shared_ptr<const Sstable>> open(std::optional<std::uint64_t> length = {}) {
    return sstable_open(file_, kGen, 128, length.value_or(length_));
  }

 private:
  FaultFileSystem fs_;
  std::shared_ptr<os::File> file_;
  std::uint64_t length_;
};

// Writes entries through the real writer into a fresh in-memory file.
struct Written {
  FaultFileSystem fs;
  std::shared_ptr<os::File> file;
  std::shared_ptr<const Sstable> sst;
};

std::unique_ptr<Written> write_segment(const std::vector<SpanEntrySource::Entry>& entries,
                                       SstableWriteOptions options, std::uint64_t at = 128) {
  auto w = std::make_unique<Written>();
  w->fs.set_contents("db", std::string(at, 'h'));
  w->file = std::shared_ptr<os::File>(*w->fs.open("db", os::OpenMode::kCreate));
  SpanEntrySource source(entries);
  auto sst = sstable_write(w->file, kGen, source, entries.size(), options);
  EXPECT_TRUE(sst) << sst.error().message;
  w->sst = *sst;
  return w;
}

std::vector<SstableItem> collect(std::shared_ptr<const Sstable> sst, KeyBound lo, KeyBound hi,
                                 std::optional<CoreError>* error = nullptr) {
  std::vector<SstableItem> out;
  SstableIter it = sstable_iter_new(std::move(sst), std::move(lo), std::move(hi));
  SstableItem item;
  for (;;) {
    auto r = it.next(item);
    if (!r) {
      if (error) *error = r.error();
      EXPECT_FALSE(*it.next(item));  // exhausted after an error
      break;
    }
    if (!*r) break;
    out.push_back(item);
  }
  return out;
}

TEST(SstableEntry, EncodingAndDecodingFailures) {
  EXPECT_EQ(entry("ab", std::nullopt), bytes_of({0, 0, 0, 2, 'a', 'b', 0}));
  EXPECT_EQ(entry("a", "xyz"), bytes_of({0, 0, 0, 1, 'a', 1, 0, 0, 0, 3, 'x', 'y', 'z'}));
  EXPECT_EQ(entry_size(2, std::nullopt), 7u);
  EXPECT_EQ(entry_size(1, 3), 13u);
  const std::string two = entry("a", "xyz") + "next";
  auto e = decode_entry(two);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->key, "a");
  EXPECT_EQ(*e->value, "xyz");
  EXPECT_EQ(e->size, 13u);

  const std::pair<std::string, std::string> bad[] = {
      {bytes_of({0, 0, 0}), "sstable entry truncated"},
      {bytes_of({0, 0, 0, 2, 'a', 'b'}), "sstable entry truncated"},  // no room for the tag
      {bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), "sstable entry truncated"},
      {bytes_of({0, 0, 0, 1, 'a', 1, 0, 0}), "sstable entry truncated"},
      {bytes_of({0, 0, 0, 1, 'a', 1, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}), "sstable entry truncated"},
      {bytes_of({0, 0, 0, 1, 'a', 7}), "unknown sstable entry tag 7"},
  };
  for (const auto& [bytes, text] : bad) {
    EXPECT_EQ(decode_entry(bytes).error(), CoreError::corruption(text)) << text;
  }
}

TEST(SstableWriter, EmptySegmentIs96BytesWithSegmentRelativeFooter) {
  auto w = write_segment({}, {}, 1000);
  EXPECT_EQ(w->sst->length, 96u);
  EXPECT_EQ(w->sst->offset, 1000u);
  const std::string bloom = le32(64) + le32(32) + le64(8) + std::string(8, '\0');
  const std::string index = std::string(32, '\0');
  const std::string meta = bloom + index;
  const std::uint32_t crc = crc32(meta);
  const std::string footer = be64(0) + be64(24) + be64(32) + be32(crc) + be32(0) + "DERIRO02";
  EXPECT_EQ(w->fs.contents("db")->substr(1000), meta + footer);
  EXPECT_EQ(w->fs.durable_contents("db")->size(), 1000u);  // nothing synced by the writer

  auto sst = sstable_open(w->file, kGen, 1000, 96);
  ASSERT_TRUE(sst);
  EXPECT_TRUE((*sst)->blocks.empty());
  EXPECT_EQ((*sst)->entry_count, 0u);
  EXPECT_EQ(sstable_get(**sst, "")->kind, GetKind::kAbsent);
  EXPECT_TRUE(collect(*sst, KeyBound::unbounded(), KeyBound::unbounded()).empty());
  EXPECT_EQ(*sstable_verify(**sst), (SstableVerify{0, 0, 0}));
}

TEST(SstableWriter, BlocksCutAfterTheEntryThatReachesTheTarget) {
  // Entries of exactly 1000 bytes: 4-byte key, 987-byte value.
  const std::string value(987, 'v');
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back(value::fmt("k{}", 100 + i));
  std::vector<SpanEntrySource::Entry> entries;
  for (const auto& k : keys) entries.push_back({k, value});
  auto w = write_segment(entries, {4096, false});
  const auto& blocks = w->sst->blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].raw_len, 5000u);
  EXPECT_EQ(blocks[1].first_key, "k105");
  EXPECT_EQ(blocks[1].offset, 5000u);
  EXPECT_EQ(blocks[2].raw_len, 2000u);

  // An entry larger than the target closes the block it joins.
  const std::string big(5000, 'b');
  auto w2 = write_segment({{"a", "1"}, {"b", big}, {"c", "3"}}, {4096, false});
  ASSERT_EQ(w2->sst->blocks.size(), 2u);
  EXPECT_EQ(w2->sst->blocks[0].raw_len, entry_size(1, 1) + entry_size(1, big.size()));
  EXPECT_EQ(w2->sst->blocks[1].first_key, "c");
}

TEST(SstableWriter, CompressionIsKeptOnlyWhenItPays) {
  std::mt19937 rng(3);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string runs(3000, 'r');
  auto w = write_segment({{"a", noise}, {"b", runs}}, {1024, true});
  const auto& blocks = w->sst->blocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_FALSE(blocks[0].compressed);
  EXPECT_EQ(blocks[0].stored_len, blocks[0].raw_len);
  EXPECT_TRUE(blocks[1].compressed);
  EXPECT_LT(blocks[1].stored_len, blocks[1].raw_len);
  EXPECT_EQ(sstable_get(*w->sst, "b")->value, runs);
  EXPECT_EQ(sstable_get(*w->sst, "a")->value, noise);
}

TEST(SstableWriter, OneTombstone) {
  auto w = write_segment({{"gone", std::nullopt}}, {});
  ASSERT_EQ(w->sst->blocks.size(), 1u);
  EXPECT_EQ(w->sst->blocks[0].raw_len, 9u);
  EXPECT_EQ(w->sst->entry_count, 1u);
  EXPECT_TRUE(bloom_might_contain(w->sst->bloom, "gone"));
  EXPECT_EQ(sstable_get(*w->sst, "gone")->kind, GetKind::kTombstone);
}

TEST(SstableWriter, KeysMustAscend) {
  EXPECT_THROW(write_segment({{"b", "1"}, {"a", "2"}}, {}), std::logic_error);
}

// Hands its entries out encoded, in runs of the given lengths taken in turn.
class RunSource final : public SstableEntrySource {
 public:
  RunSource(const std::vector<SpanEntrySource::Entry>& entries, std::vector<std::size_t> lengths)
      : lengths_(std::move(lengths)) {
    std::size_t i = 0;
    for (std::size_t turn = 0; i < entries.size(); ++turn) {
      std::string run;
      for (std::size_t n = 0; n < lengths_[turn % lengths_.size()] && i < entries.size();
           ++n, ++i) {
        append_entry(run, entries[i].key, entries[i].value);
      }
      runs_.push_back(std::move(run));
    }
  }
  Result<bool> next(std::string_view&, std::optional<std::string_view>&) override { return false; }
  bool gives_runs() const override { return true; }
  Result<std::string_view> next_run() override {
    return pos_ < runs_.size() ? std::string_view(runs_[pos_++]) : std::string_view();
  }

 private:
  std::vector<std::size_t> lengths_;
  std::vector<std::string> runs_;
  std::size_t pos_ = 0;
};

// Entries handed over encoded, a few or many at once, make the same segment as one by one: blocks
// cut at the same entries, across several chunks stored on threads; and the order is checked
// across runs as within them.
TEST(SstableWriter, EncodedRunsWriteWhatEntriesOneByOneWrite) {
  std::mt19937 rng(5);
  std::vector<std::string> keys, values;
  for (int i = 0; i < 12000; ++i) {
    keys.push_back(value::fmt("key{}", 100000 + 3 * i));
    std::string v(rng() % 400, 'v');
    if (i % 3 == 0) {
      for (char& c : v) c = static_cast<char>(rng());
    }
    values.push_back(std::move(v));
  }
  std::vector<SpanEntrySource::Entry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    entries.push_back(
        {keys[i], i % 10 == 4 ? std::nullopt : std::optional<std::string_view>(values[i])});
  }
  auto one_by_one = write_segment(entries, {1024, true});
  ASSERT_GT(one_by_one->sst->length, 3 * SstableWriter::kChunkBytes / 2);
  // The storing threads set the bits of their chunks in whatever order they finish: the filter of
  // every key, tombstones too, inserted one by one.
  BloomFilter filter = bloom_new(entries.size());
  for (const std::string& k : keys) bloom_insert(filter, k);
  EXPECT_EQ(one_by_one->sst->bloom, filter);
  for (const std::vector<std::size_t>& lengths :
       {std::vector<std::size_t>{1}, {7, 1, 300}, {100000}}) {
    auto w = std::make_unique<Written>();
    w->fs.set_contents("db", std::string(128, 'h'));
    w->file = std::shared_ptr<os::File>(*w->fs.open("db", os::OpenMode::kCreate));
    RunSource source(entries, lengths);
    auto sst = sstable_write(w->file, kGen, source, entries.size(), {1024, true});
    ASSERT_TRUE(sst) << sst.error().message;
    EXPECT_EQ(*w->fs.contents("db"), *one_by_one->fs.contents("db")) << lengths.size();
    EXPECT_EQ((*sst)->blocks.size(), one_by_one->sst->blocks.size());
  }

  for (const auto& [first, second] : {std::pair<std::string, std::string>{"b", "a"}, {"a", "a"}}) {
    for (std::size_t split : {1, 2}) {  // the two keys in different runs, then in one
      auto w = std::make_unique<Written>();
      w->fs.set_contents("db", "");
      w->file = std::shared_ptr<os::File>(*w->fs.open("db", os::OpenMode::kCreate));
      const std::vector<SpanEntrySource::Entry> bad = {{first, "1"}, {second, "2"}};
      RunSource source(bad, {split});
      EXPECT_THROW((void)sstable_write(w->file, kGen, source, 2, {}), std::logic_error);
    }
  }
}

// A segment of many small blocks, opened again from the file.
class SstableRead : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 300; ++i) keys_.push_back(value::fmt("key{}", 1000 + 2 * i));
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      values_.push_back(i % 7 == 3 ? std::nullopt
                                   : std::optional<std::string>("value-" + std::to_string(i)));
    }
    std::vector<SpanEntrySource::Entry> entries;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries.push_back(
          {keys_[i], values_[i] ? std::optional<std::string_view>(*values_[i]) : std::nullopt});
    }
    written_ = write_segment(entries, {128, true});
    auto sst = sstable_open(written_->file, kGen, 128, written_->sst->length);
    ASSERT_TRUE(sst);
    sst_ = *sst;
  }

  std::vector<std::string> keys_;
  std::vector<std::optional<std::string>> values_;
  std::unique_ptr<Written> written_;
  std::shared_ptr<const Sstable> sst_;
};

TEST_F(SstableRead, OpenedSegmentMatchesTheWrittenOne) {
  EXPECT_EQ(sst_->blocks.size(), written_->sst->blocks.size());
  EXPECT_GT(sst_->blocks.size(), 20u);
  EXPECT_EQ(sst_->min_key, "key1000");
  EXPECT_EQ(sst_->max_key, "key1598");
  EXPECT_EQ(sst_->entry_count, 300u);
  EXPECT_EQ(sst_->bloom, written_->sst->bloom);
  EXPECT_FALSE(sst_->is_legacy());
  EXPECT_EQ(*sstable_verify(*sst_), (SstableVerify{sst_->blocks.size(), 0, 300}));
}

TEST_F(SstableRead, PointLookups) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    auto got = sstable_get(*sst_, keys_[i]);
    ASSERT_TRUE(got);
    if (values_[i]) {
      EXPECT_EQ(got->kind, GetKind::kValue);
      EXPECT_EQ(got->value, *values_[i]);
    } else {
      EXPECT_EQ(got->kind, GetKind::kTombstone);
    }
    // Between two keys, below the first and above the last: the segment knows nothing.
    EXPECT_EQ(sstable_get(*sst_, value::fmt("key{}", 1001 + 2 * i))->kind, GetKind::kAbsent);
  }
  for (const char* k : {"", "key0999", "key1598\x01", "zzz"}) {
    EXPECT_EQ(sstable_get(*sst_, k)->kind, GetKind::kAbsent) << k;
  }
  // Every block's first key is found in that block, not the one before.
  for (const BlockInfo& b : sst_->blocks) {
    EXPECT_NE(sstable_get(*sst_, b.first_key)->kind, GetKind::kAbsent);
  }
}

// One lookup object answers every key as a lookup of its own does, in ascending order (where
// neighbours share the kept block), descending and scattered.
TEST_F(SstableRead, LookupsThroughOneObjectAnswerAsSingleLookups) {
  std::vector<std::string> probes = {"", "key0999", "key1598\x01", "zzz"};
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    probes.push_back(keys_[i]);
    probes.push_back(value::fmt("key{}", 1001 + 2 * i));
  }
  std::sort(probes.begin(), probes.end());
  std::vector<std::string> scattered = probes;
  std::shuffle(scattered.begin(), scattered.end(), std::mt19937(5));
  std::vector<std::string> descending(probes.rbegin(), probes.rend());
  for (const auto* order : {&probes, &descending, &scattered}) {
    SstableLookup lookup(*sst_);
    for (const std::string& k : *order) {
      auto one = sstable_get(*sst_, k);
      auto got = lookup.get(k, bloom_hashes(k));
      ASSERT_TRUE(one && got) << k;
      EXPECT_EQ(got->kind, one->kind) << k;
      EXPECT_EQ(got->value, one->value) << k;
    }
  }
  // The same answers for many keys at once, in every order, after single lookups left a block
  // kept; in ascending order the blocks of the values are handed over once each.
  for (const auto* order : {&probes, &descending, &scattered}) {
    SstableLookup lookup(*sst_);
    std::string_view ignored;
    ASSERT_TRUE(
        lookup.get_view(keys_[keys_.size() / 2], bloom_hashes(keys_[keys_.size() / 2]), ignored));
    std::vector<KeyLookup> batch;
    for (const std::string& k : *order) {
      KeyLookup q;
      q.key = k;
      q.hashes = bloom_hashes(k);
      q.kind = GetKind::kValue;  // overwritten
      batch.push_back(q);
    }
    std::vector<std::shared_ptr<const void>> owners;
    std::vector<std::pair<std::size_t, CoreError>> errors;
    lookup.get_views(batch, owners, errors);
    EXPECT_TRUE(errors.empty());
    if (order == &probes) {
      std::set<const void*> distinct;
      for (const auto& o : owners) distinct.insert(o.get());
      EXPECT_EQ(distinct.size(), owners.size());
    }
    for (const KeyLookup& q : batch) {
      auto one = sstable_get(*sst_, q.key);
      ASSERT_TRUE(one);
      EXPECT_EQ(q.kind, one->kind) << q.key;
      if (q.kind == GetKind::kValue) {
        EXPECT_EQ(q.value, one->value) << q.key;
      }
    }
  }
}

// Keys alike in their first 32 bytes (a long shared prefix; keys that differ only in trailing zero
// bytes) are found in their own block and entry, nothing between them is, and an iterator
// starts at them; on the first read of each block, from the cache, and from the cache once the
// block knows where its entries start.
TEST(SstableLookup, KeysAlikeInTheirFirst32Bytes) {
  std::vector<std::string> keys;
  for (int i = 0; i < 120; ++i)
    keys.push_back("a key space name longer than a head/" + std::to_string(1000 + 3 * i));
  for (std::size_t n = 0; n < 40; ++n) keys.push_back("b" + std::string(n, '\0'));
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> values;
  std::vector<SpanEntrySource::Entry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) values.push_back(std::to_string(i));
  for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], values[i]});
  auto w = write_segment(entries, {200, false});
  ASSERT_GT(w->sst->blocks.size(), 20u);
  std::vector<std::string> absent = {"",
                                     "a",
                                     "a key space name longer than a head/",
                                     "a key space name longer than a head/1001",
                                     "a key space name longer than a head/1358",
                                     "a key space name longer than a head/9",
                                     "b\x01",
                                     "c"};
  for (std::size_t n = 1; n < 40; ++n) absent.push_back("b" + std::string(n, '\0') + "\x01");
  for (int pass = 0; pass < 3; ++pass) {
    SstableLookup lookup(*w->sst);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto got = lookup.get(keys[i], bloom_hashes(keys[i]));
      ASSERT_TRUE(got);
      EXPECT_EQ(got->value, values[i]) << i;
    }
    for (const std::string& k : absent) {
      EXPECT_EQ(sstable_get(*w->sst, k)->kind, GetKind::kAbsent) << k;
    }
    for (std::size_t i = 0; i < keys.size(); i += 7) {
      auto from = collect(w->sst, KeyBound::included(keys[i]), KeyBound::unbounded());
      auto after = collect(w->sst, KeyBound::excluded(keys[i]), KeyBound::unbounded());
      ASSERT_EQ(from.size(), keys.size() - i);
      ASSERT_EQ(after.size(), keys.size() - i - 1);
      EXPECT_EQ(from.front().key, keys[i]);
      if (!after.empty()) {
        EXPECT_EQ(after.front().key, keys[i + 1]);
      }
    }
  }
}

// Blocks of rows keep their keys' heads once found again, and lookups through the heads answer
// as the walk of the entries does: keys whose heads tie (alike in their eight bytes past the
// shared prefix, or ending within them, zero bytes included), tombstones, and absent keys below,
// between and above them, or outside the prefix the block's keys share.
TEST(SstableLookup, KeysSearchedByTheirHeadsAnswerAsTheWalk) {
  std::map<std::string, std::optional<std::string>> model;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(1000 + 3 * i);
    model["rows/" + n] = std::string(90 + i % 40, static_cast<char>('a' + i % 26));
    if (i % 5 == 0) {
      model["rows/" + n + "-same head/a"] = std::nullopt;  // a tombstone
      model["rows/" + n + "-same head/b"] = std::string(80, 'b');
    }
    if (i % 7 == 0) model["rows/" + n + std::string(1 + i % 9, '\0')] = std::string(100, 'z');
  }
  std::vector<SpanEntrySource::Entry> entries;
  for (const auto& [k, v] : model) {
    entries.push_back({k, v ? std::optional<std::string_view>(*v) : std::nullopt});
  }
  std::vector<std::string> probes = {"",       "rows", "rows/", "rows/0", "rows/1000\x01",
                                     "rows/9", "rowt", "s"};
  for (const auto& [k, v] : model) {
    probes.push_back(k);
    probes.push_back(k + "\x01");
    probes.push_back(k + std::string(1, '\0'));
    probes.push_back(k.substr(0, k.size() - 1));
  }
  auto w = write_segment(entries, {4096, true});
  ASSERT_GT(w->sst->blocks.size(), 5u);
  auto expected = [&](const std::string& k) {
    auto it = model.find(k);
    if (it == model.end()) return std::pair{GetKind::kAbsent, std::string()};
    if (!it->second) return std::pair{GetKind::kTombstone, std::string()};
    return std::pair{GetKind::kValue, *it->second};
  };
  // Read, found again (which indexes the block), then searched by the heads.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    for (const std::string& k : probes) {
      auto got = sstable_get(*w->sst, k);
      ASSERT_TRUE(got);
      const auto [kind, value] = expected(k);
      ASSERT_EQ(got->kind, kind) << k;
      if (kind == GetKind::kValue) {
        ASSERT_EQ(got->value, value) << k;
      }
    }
    std::vector<KeyLookup> batch;
    std::vector<std::string> sorted = probes;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& k : sorted) {
      KeyLookup q;
      q.key = k;
      q.hashes = bloom_hashes(k);
      batch.push_back(q);
    }
    std::vector<std::shared_ptr<const void>> owners;
    std::vector<std::pair<std::size_t, CoreError>> errors;
    SstableLookup(*w->sst).get_views(batch, owners, errors);
    ASSERT_TRUE(errors.empty());
    for (const KeyLookup& q : batch) {
      const auto [kind, value] = expected(std::string(q.key));
      ASSERT_EQ(q.kind, kind) << q.key;
      if (kind == GetKind::kValue) {
        ASSERT_EQ(q.value, value) << q.key;
      }
    }
  }
  std::size_t with_heads = 0;
  for (std::size_t b = 0; b < w->sst->blocks.size(); ++b) {
    auto cached = BlockCache::shared().find(w->sst->identity, b);
    ASSERT_TRUE(cached);
    if (cached->entry_heads.empty()) continue;
    ++with_heads;
    EXPECT_EQ(cached->entry_heads.size(), cached->entry_starts.size());
    EXPECT_TRUE(cached->entry_prefix.starts_with("rows/")) << cached->entry_prefix;
  }
  EXPECT_EQ(with_heads, w->sst->blocks.size());
}

// A damaged block fails the keys that lie in it, each time they are asked for, and no others.
TEST(SstableLookup, ADamagedBlockFailsOnlyItsKeys) {
  const std::string b0 = entry("a", "1") + entry("b", std::nullopt);
  const std::string b1 = bytes_of({0, 0, 0, 1, 'c', 9}) + entry("d", "4");
  const std::string b2 = entry("e", "5");
  SegmentFile f(v2_segment({{"a", b0}, {"c", b1}, {"e", b2}}, {"a", "b", "c", "d", "e"}));
  auto sst = f.open();
  ASSERT_TRUE(sst);
  const CoreError damaged = CoreError::corruption("unknown sstable entry tag 9");
  struct Case {
    std::string key;
    std::optional<GetKind> kind;  // absent: the error
    std::string value;
  };
  const Case cases[] = {
      {"a", GetKind::kValue, "1"}, {"c", std::nullopt, ""},        {"e", GetKind::kValue, "5"},
      {"d", std::nullopt, ""},     {"b", GetKind::kTombstone, ""}, {"c", std::nullopt, ""},
      {"f", GetKind::kAbsent, ""}, {"a", GetKind::kValue, "1"},
  };
  SstableLookup lookup(**sst);
  for (const Case& c : cases) {
    auto got = lookup.get(c.key, bloom_hashes(c.key));
    if (!c.kind) {
      ASSERT_FALSE(got) << c.key;
      EXPECT_EQ(got.error(), damaged);
    } else {
      ASSERT_TRUE(got) << c.key;
      EXPECT_EQ(got->kind, *c.kind) << c.key;
      EXPECT_EQ(got->value, c.value) << c.key;
    }
  }
  // The same, for all the keys at once, in ascending order: each key of the damaged block fails.
  std::vector<Case> sorted(std::begin(cases), std::end(cases));
  std::sort(sorted.begin(), sorted.end(),
            [](const Case& a, const Case& b) { return a.key < b.key; });
  std::vector<KeyLookup> batch;
  for (const Case& c : sorted) {
    KeyLookup q;
    q.key = c.key;
    q.hashes = bloom_hashes(c.key);
    batch.push_back(q);
  }
  std::vector<std::shared_ptr<const void>> owners;
  std::vector<std::pair<std::size_t, CoreError>> errors;
  SstableLookup(**sst).get_views(batch, owners, errors);
  std::size_t next_error = 0;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (!sorted[k].kind) {
      ASSERT_LT(next_error, errors.size());
      EXPECT_EQ(errors[next_error].first, k);
      EXPECT_EQ(errors[next_error++].second, damaged);
    } else {
      EXPECT_EQ(batch[k].kind, *sorted[k].kind) << sorted[k].key;
      if (batch[k].kind == GetKind::kValue) {
        EXPECT_EQ(batch[k].value, sorted[k].value);
      }
    }
  }
  EXPECT_EQ(next_error, errors.size());
}

TEST_F(SstableRead, ConcurrentLookupsShareTheSegment) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = t; i < keys_.size(); i += 4) {
          auto got = sstable_get(*sst_, keys_[i]);
          EXPECT_TRUE(got && (got->kind == GetKind::kValue) == values_[i].has_value());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST_F(SstableRead, IteratorBounds) {
  using B = KeyBound;
  struct Case {
    B lo, hi;
    std::size_t first, count;  // indexes into keys_
  };
  const Case cases[] = {
      {B::unbounded(), B::unbounded(), 0, 300},
      {B::included("key1100"), B::included("key1200"), 50, 51},
      {B::excluded("key1100"), B::excluded("key1200"), 51, 49},
      {B::included("key1101"), B::excluded("key1104"), 51, 1},
      {B::excluded("key1598"), B::unbounded(), 0, 0},
      {B::unbounded(), B::excluded("key1000"), 0, 0},
      {B::unbounded(), B::included("key0"), 0, 0},
      {B::included("zz"), B::unbounded(), 0, 0},
      {B::included("a"), B::included("key1002"), 0, 2},
      {B::included("key1590"), B::included("key1598"), 295, 5},
      {B::included("key1590"), B::excluded("key1598"), 295, 4},
      {B::included("key1590"), B::excluded("zz"), 295, 5},
  };
  for (const Case& c : cases) {
    const auto items = collect(sst_, c.lo, c.hi);
    ASSERT_EQ(items.size(), c.count) << c.lo.value << ".." << c.hi.value;
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(items[i].key, keys_[c.first + i]);
      EXPECT_EQ(items[i].value, values_[c.first + i]);
    }
  }
  SstableIter it = sstable_iter_new(sst_, B::unbounded(), B::included("key1010"));
  EXPECT_EQ(it.advance(4), 0u);
  EXPECT_EQ(it.advance(4), 2u);  // six keys in range
}

TEST(SstableIter, ExcludedBoundsOverThreeKeys) {
  auto w = write_segment({{"a", "1"}, {"b", "2"}, {"c", "3"}}, {});
  auto items = collect(w->sst, KeyBound::excluded("b"), KeyBound::unbounded());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "c");
  items = collect(w->sst, KeyBound::unbounded(), KeyBound::excluded("c"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].key, "b");
}

TEST(SstableIter, DamageEndsIterationWithAnErrorAndOutOfRangeReadsNoBlock) {
  const std::string b0 = entry("a", "1") + entry("b", "2");
  const std::string b1 = entry("c", "3") + bytes_of({0, 0, 0, 1, 'd', 9});
  const std::string seg = v2_segment({{"a", b0}, {"c", b1}}, {"a", "b", "c", "d"});
  SegmentFile f(seg);
  auto sst = f.open();
  ASSERT_TRUE(sst);
  std::optional<CoreError> error;
  auto items = collect(*sst, KeyBound::unbounded(), KeyBound::unbounded(), &error);
  EXPECT_EQ(items.size(), 2u);  // "c" comes from the damaged block and is not handed out
  EXPECT_EQ(error, CoreError::corruption("unknown sstable entry tag 9"));
  // Ranges that the key range rules out never touch the damaged block.
  error.reset();
  EXPECT_TRUE(collect(*sst, KeyBound::included("e"), KeyBound::unbounded(), &error).empty());
  EXPECT_FALSE(error);
  EXPECT_EQ(sstable_verify(**sst).error(), CoreError::corruption("unknown sstable entry tag 9"));
}

// Decoded blocks and read windows go back to their thread for reuse once let go of: blocks of
// very different sizes, compressed or not, read by iterators that keep nothing cached and by
// lookups in between, still come out whole, and a block held meanwhile keeps its bytes.
TEST(SstableIter, ReusedBuffersOfBlocksOfEverySize) {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (int i = 0; i < 400; ++i) {
    keys.push_back("k" + std::to_string(1000 + i));
    const std::size_t len = i % 9 == 0 ? 5000 : i % 4 == 0 ? 700 : 20;
    values.push_back(std::string(len, static_cast<char>('a' + i % 26)) + std::to_string(i * 7919));
  }
  std::vector<SpanEntrySource::Entry> entries;
  for (int i = 0; i < 400; ++i) entries.push_back({keys[i], values[i]});
  for (bool compress : {true, false}) {
    auto w = write_segment(entries, {1024, compress});
    ASSERT_EQ(std::ranges::any_of(w->sst->blocks, [](const BlockInfo& b) { return b.compressed; }),
              compress);
    auto held = sstable_read_block(*w->sst, 0, /*fill_cache=*/false);
    ASSERT_TRUE(held);
    const std::string held_copy(held->bytes);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t from : {0, 37, 211}) {
        SstableIter it(w->sst, KeyBound::included(keys[from]), KeyBound::unbounded(),
                       /*fill_cache=*/false);
        SstableItem item;
        for (std::size_t i = from; i < keys.size(); ++i) {
          ASSERT_TRUE(*it.next(item)) << compress << pass << " " << i;
          ASSERT_EQ(item.key, keys[i]);
          ASSERT_EQ(item.value, values[i]) << keys[i];
          if (i % 50 == 0) {
            EXPECT_EQ(sstable_get(*w->sst, keys[399 - i])->value, values[399 - i]);
          }
        }
        EXPECT_FALSE(*it.next(item));
      }
    }
    EXPECT_EQ(held->bytes, held_copy);
  }
}

// The cache charges a block by its length: a small block read after a large one's buffer went
// back for reuse must not be kept in that buffer.
TEST(SstableIter, CachedBlockHoldsNoBufferFarLargerThanItself) {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (int i = 0; i < 600; ++i) {
    keys.push_back("k" + std::to_string(1000 + i));
    values.push_back(std::string(i % 100 == 0 ? 60000 : 150, static_cast<char>('a' + i % 26)) +
                     std::to_string(i));
  }
  std::vector<SpanEntrySource::Entry> entries;
  for (int i = 0; i < 600; ++i) entries.push_back({keys[i], values[i]});
  for (bool compress : {false, true}) {
    auto w = write_segment(entries, {4096, compress});
    std::vector<std::size_t> large;
    std::vector<std::size_t> small;
    for (std::size_t b = 0; b < w->sst->blocks.size(); ++b) {
      (w->sst->blocks[b].raw_len > 30000 ? large : small).push_back(b);
    }
    ASSERT_GE(large.size(), 2u);
    for (std::size_t i = 0; i < small.size(); ++i) {
      ASSERT_TRUE(sstable_read_block(*w->sst, large[i % large.size()], /*fill_cache=*/false));
      ASSERT_TRUE(sstable_read_block(*w->sst, small[i]));
      auto cached = BlockCache::shared().find(w->sst->identity, small[i]);
      ASSERT_TRUE(cached);
      const auto* buf = static_cast<const std::string*>(cached->owner.get());
      EXPECT_LE(buf->capacity(), 2 * cached->bytes.size() + 512) << compress << " " << small[i];
    }
  }
}

// A block an iterator puts in the cache carries the start of each entry, in the block's own
// buffer when it has room past the bytes, else beside it: either way every start lands on its
// entry, and lookups that search the cached blocks by halves find every key and no other.
TEST(SstableIter, CachedBlocksKnowWhereEachEntryStarts) {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (int i = 0; i < 900; ++i) {
    keys.push_back("k" + std::to_string(10000 + 3 * i));
    // Runs of tiny entries (many starts for the room a block leaves) between larger ones.
    const std::size_t len = (i / 300) % 2 == 0 ? 1 : 40 + 37 * (i % 7);
    values.push_back(std::string(len, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  std::vector<SpanEntrySource::Entry> entries;
  for (int i = 0; i < 900; ++i) entries.push_back({keys[i], values[i]});
  for (bool compress : {true, false}) {
    auto w = write_segment(entries, {4096, compress});
    SstableIter it(w->sst, KeyBound::unbounded(), KeyBound::unbounded());
    SstableItem item;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(*it.next(item));
      ASSERT_EQ(item.key, keys[i]);
    }
    EXPECT_FALSE(*it.next(item));
    int in_own_buffer = 0;
    int beside = 0;
    for (std::size_t b = 0; b < w->sst->blocks.size(); ++b) {
      auto cached = BlockCache::shared().find(w->sst->identity, b);
      ASSERT_TRUE(cached) << b;
      std::vector<std::uint16_t> walked;
      std::string_view rest = cached->bytes;
      while (!rest.empty()) {
        walked.push_back(static_cast<std::uint16_t>(cached->bytes.size() - rest.size()));
        auto e = decode_entry(rest);
        ASSERT_TRUE(e);
        rest.remove_prefix(e->size);
      }
      ASSERT_TRUE(std::ranges::equal(cached->entry_starts, walked)) << compress << " " << b;
      const auto gap = reinterpret_cast<std::uintptr_t>(cached->entry_starts.data()) -
                       reinterpret_cast<std::uintptr_t>(cached->bytes.data());
      (gap - cached->bytes.size() <= 1 ? in_own_buffer : beside) += 1;
    }
    EXPECT_GT(in_own_buffer, 0) << compress;
    EXPECT_GT(beside, 0) << compress;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(sstable_get(*w->sst, keys[i])->value, values[i]) << compress << " " << keys[i];
      EXPECT_EQ(sstable_get(*w->sst, "k" + std::to_string(10001 + 3 * i))->kind, GetKind::kAbsent);
    }
  }
}

// An iterator whose range ends in its first block reads that block alone; one whose range goes
// on takes the blocks after it in the same read, and each later read doubles.
TEST(SstableIter, FirstReadTakesTheNextBlocksOnlyWhenTheRangeReachesThem) {
  std::vector<std::string> keys;
  std::vector<SpanEntrySource::Entry> entries;
  for (int i = 0; i < 270; ++i) keys.push_back("k" + std::to_string(1000 + i));
  const std::string value(100, 'v');
  for (const std::string& k : keys) entries.push_back({k, value});
  // 114-byte entries: blocks of nine entries (1,026 bytes), seven of them in 8 KiB.
  auto w = write_segment(entries, {1024, false});
  ASSERT_EQ(w->sst->blocks.size(), 30u);
  struct Case {
    int from;
    KeyBound upper;
    int to;  // the last key in range
    std::uint64_t reads;
  };
  const Case cases[] = {
      {0, KeyBound::included(keys[3]), 3, 1},
      // Up to the last key of the first block: that block alone, then the next read finds the
      // end of the range in the block after it.
      {4, KeyBound::included(keys[8]), 8, 2},
      {4, KeyBound::excluded(keys[9]), 8, 2},
      {4, KeyBound::included(keys[9]), 9, 1},    // the next block's first key: seven blocks
      {0, KeyBound::included(keys[70]), 70, 2},  // then fourteen more
      {4, KeyBound::unbounded(), 269, 3},        // and the nine left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(keys[c.from] + " " + keys[c.to]);
    const std::uint64_t before = w->fs.reads();
    SstableIter it(w->sst, KeyBound::included(keys[c.from]), c.upper, /*fill_cache=*/false);
    SstableItem item;
    for (int i = c.from; i <= c.to; ++i) {
      ASSERT_TRUE(*it.next(item));
      ASSERT_EQ(item.key, keys[i]);
    }
    EXPECT_FALSE(*it.next(item));
    EXPECT_EQ(w->fs.reads() - before, c.reads);
  }
}

// Forwards to a file, noting the length of every read.
class ReadLog final : public os::File {
 public:
  explicit ReadLog(std::shared_ptr<os::File> file) : file_(std::move(file)) {}
  std::vector<std::size_t> lengths;

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override {
    lengths.push_back(buf.size());
    return file_->read_at(offset, buf);
  }
  Result<void> write_at(std::uint64_t offset, std::string_view data) override {
    return file_->write_at(offset, data);
  }
  Result<std::uint64_t> length() override { return file_->length(); }
  Result<void> set_length(std::uint64_t length) override { return file_->set_length(length); }
  Result<void> sync() override { return file_->sync(); }
  Result<bool> try_lock_exclusive() override { return file_->try_lock_exclusive(); }
  Result<std::unique_ptr<File>> duplicate() override { return file_->duplicate(); }
  Result<std::optional<os::FileIdentity>> identity() override { return file_->identity(); }
  Result<os::FileAccess> access() override { return file_->access(); }
  Result<void> set_mode(std::uint32_t mode) override { return file_->set_mode(mode); }
  Result<bool> set_owner(std::uint32_t owner, std::uint32_t group) override {
    return file_->set_owner(owner, group);
  }

 private:
  std::shared_ptr<os::File> file_;
};

// A read leaves out the blocks at its end that the cache holds, which the iterator then finds
// there, but not a cached block amid blocks it reads; what the next read doubles is what the
// one before asked for.
TEST(SstableIter, ReadsLeaveOutTheCachedBlocksAtTheirEnd) {
  std::vector<std::string> keys;
  std::vector<SpanEntrySource::Entry> entries;
  for (int i = 0; i < 270; ++i) keys.push_back("k" + std::to_string(1000 + i));
  const std::string value(100, 'v');
  for (const std::string& k : keys) entries.push_back({k, value});
  constexpr std::size_t kBlock = 1026;  // nine 114-byte entries, seven blocks in 8 KiB
  struct Case {
    std::vector<std::size_t> cached;
    int to;                           // the last key in range, from the first
    std::vector<std::size_t> blocks;  // in each read
  };
  // The range ends with block 6: the second read finds its end in the block after it.
  const Case cases[] = {
      {{}, 62, {7, 14}},
      {{5, 6}, 62, {5, 14}},
      {{3}, 62, {7, 14}},
      {{6}, 70, {6, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks.size());
    auto w = write_segment(entries, {1024, false});
    auto log = std::make_shared<ReadLog>(w->file);
    auto sst = sstable_open(log, kGen, w->sst->offset, w->sst->length);
    ASSERT_TRUE(sst);
    ASSERT_EQ((*sst)->blocks.size(), 30u);
    for (std::size_t b : c.cached) ASSERT_TRUE(sstable_read_block(**sst, b));
    log->lengths.clear();
    SstableIter it(*sst, KeyBound::included(keys[0]), KeyBound::included(keys[c.to]), false);
    SstableItem item;
    for (int i = 0; i <= c.to; ++i) {
      ASSERT_TRUE(*it.next(item));
      ASSERT_EQ(item.key, keys[i]);
    }
    EXPECT_FALSE(*it.next(item));
    std::vector<std::size_t> blocks;
    for (std::size_t n : log->lengths) blocks.push_back(n / kBlock);
    EXPECT_EQ(blocks, c.blocks);
  }
}

TEST(SstableOpen, LegacySegments) {
  const std::string b0 = entry("a", "1") + entry("b", std::nullopt);
  const std::string b1 = entry("c", "3");
  const std::string seg = legacy_segment({{"a", b0}, {"c", b1}}, {"a", "b", "c"});
  SegmentFile f(seg);
  auto sst = f.open();
  ASSERT_TRUE(sst) << sst.error().message;
  EXPECT_TRUE((*sst)->is_legacy());
  ASSERT_EQ((*sst)->blocks.size(), 2u);
  EXPECT_EQ((*sst)->blocks[0].stored_len, b0.size());
  EXPECT_EQ((*sst)->blocks[1].stored_len, b1.size());  // the last reaches the bloom offset
  EXPECT_FALSE((*sst)->blocks[0].crc);
  EXPECT_EQ(sstable_get(**sst, "c")->value, "3");
  EXPECT_EQ(sstable_get(**sst, "b")->kind, GetKind::kTombstone);
  EXPECT_EQ(*sstable_verify(**sst), (SstableVerify{0, 2, 3}));

  // Under 40 bytes a segment is legacy even when it ends in the magic: read as a 24-byte footer,
  // the magic becomes an absurd index length.
  SegmentFile tiny(std::string(15, '\0') + be64(0) + std::string(kSstableMagic) + "");
  EXPECT_EQ(tiny.open(31).error(), CoreError::corruption(value::fmt(
                                       "sstable generation {} has an inconsistent footer", kGen)));
}

TEST(SstableOpen, DamagedSegmentsAreRefused) {
  const std::string b0 = entry("a", "1") + entry("b", "2");
  const std::string good = v2_segment({{"a", b0}}, {"a", "b"});
  const std::uint64_t n = good.size();
  auto footer_at = [&](std::uint64_t bloom, std::uint64_t index, std::uint64_t len) {
    return good.substr(0, n - 40) + be64(bloom) + be64(index) + be64(len) + good.substr(n - 16);
  };
  auto flip = [&](std::uint64_t at) {
    std::string s = good;
    s[at] ^= 0x10;
    return s;
  };
  auto gen = [](std::string_view rest) {
    return value::fmt("sstable generation {}{}", kGen, rest);
  };
  struct Case {
    std::string segment;
    std::optional<std::uint64_t> length;
    std::string text;
  };
  BloomFilter no_bits{0, 3, ""};
  // The index claims more stored bytes than lie before the filter.
  const std::string past_data = [&] {
    IndexV2 idx{"a", "b", 2, {BlockMeta{"a", 0, 100, 100, false, crc32(b0)}}};
    const std::string meta = encode_bloom(bloom_new(2)) + encode_index_v2(idx);
    return b0 + meta + encode_footer(b0.size(), b0.size() + 24, meta.size() - 24, crc32(meta));
  }();
  BloomFilter short_bits{640, 7, std::string(8, '\0')};
  BloomFilter many_probes{64, 4000000000u, std::string(8, '\xFF')};
  const Case cases[] = {
      {good, 23, gen(" is too small to contain a footer")},
      {footer_at(30, 20, 5), std::nullopt, gen(" has an inconsistent footer")},
      {footer_at(0, 20, ~0ULL - 10), std::nullopt, gen(" has an inconsistent footer")},
      {footer_at(0, 20, n), std::nullopt, gen(" has an inconsistent footer")},
      {good, n + 50, gen(" truncated: unexpected end of file")},
      {good, ~0ULL, gen(" truncated: unexpected end of file")},
      {flip(n - 45), std::nullopt, gen(": bloom/index checksum mismatch")},
      {v2_segment({{"a", b0}}, {"a", "b"}, std::nullopt, no_bits), std::nullopt,
       gen(": unusable bloom filter (m = 0, k = 3, 0 bytes of bits)")},
      {v2_segment({{"a", b0}}, {"a", "b"}, std::nullopt, short_bits), std::nullopt,
       gen(": unusable bloom filter (m = 640, k = 7, 8 bytes of bits)")},
      {v2_segment({{"a", b0}}, {"a", "b"}, std::nullopt, many_probes), std::nullopt,
       gen(": unusable bloom filter (m = 64, k = 4000000000, 8 bytes of bits)")},
      {past_data, std::nullopt, gen(": block index points past the data section")},
  };
  for (const Case& c : cases) {
    SegmentFile f(c.segment);
    auto got = f.open(c.length);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), CoreError::corruption(c.text));
  }

  // An index that does not decode, under a matching checksum.
  {
    const std::string bl = encode_bloom(bloom_new(1));
    const std::string meta = bl + le64(5) + "ab";
    SegmentFile f(meta + encode_footer(0, bl.size(), meta.size() - bl.size(), crc32(meta)));
    EXPECT_EQ(f.open().error(), CoreError::corruption(gen(": io error: unexpected end of file")));
  }

  // A filter with k = 0, even with no bits at all, rules nothing out: no damage.
  {
    SegmentFile f(v2_segment({{"a", b0}}, {"a", "b"}, std::nullopt, BloomFilter{0, 0, ""}));
    auto sst = f.open();
    ASSERT_TRUE(sst) << sst.error().message;
    EXPECT_EQ(sstable_get(**sst, "b")->value, "2");
  }
}

TEST(SstableBlocks, ReadFailuresNameTheBlock) {
  const std::string plain = entry("a", "1");
  // Every crafted LZ4 block carries a matching checksum, so the decoder itself decides.
  struct Case {
    RawBlock block;
    std::string text;
  };
  const Case cases[] = {
      {{"a", bytes_of({0x30, 'a', 'b'}), 10, true}, "literal is out of bounds of the input"},
      {{"a", bytes_of({0xF0}), 10, true}, "expected another byte, found none"},
      {{"a", bytes_of({0x10, 'a', 0, 0}), 10, true}, "0 is not a valid match offset"},
      {{"a", bytes_of({0x10, 'a', 5, 0}), 10, true},
       "the offset to copy is not contained in the decompressed buffer"},
      {{"a", bytes_of({0x1F, 'a', 1, 0, 200}), 10, true},
       "provided output is too small for the decompressed data, actual 10, expected 220"},
  };
  for (const Case& c : cases) {
    SegmentFile f(v2_segment({c.block}, {"a"}));
    auto sst = f.open();
    ASSERT_TRUE(sst);
    const std::string want = value::fmt("sstable generation {} block 0: {}", kGen, c.text);
    EXPECT_EQ(sstable_get(**sst, "a").error(), CoreError::corruption(want));
    EXPECT_EQ(sstable_verify(**sst).error(), CoreError::corruption(want));
  }

  // A compressed block announcing more raw bytes than it holds reads as what it holds.
  {
    const std::string raw = entry("a", std::string(100, 'z'));
    auto packed = lz4_compress_if_smaller(raw);
    ASSERT_TRUE(packed);
    SegmentFile f(v2_segment({{"a", *packed, 4000, true}}, {"a"}));
    auto sst = f.open();
    EXPECT_EQ(sstable_get(**sst, "a")->value, std::string(100, 'z'));
  }

  // A block whose bytes were damaged fails its checksum before it is decoded.
  {
    std::string seg = v2_segment({{"a", plain}}, {"a"});
    seg[2] ^= 1;
    SegmentFile f(seg);
    auto sst = f.open();
    EXPECT_EQ(sstable_get(**sst, "a").error(),
              CoreError::corruption(
                  value::fmt("sstable generation {} block 0: checksum mismatch", kGen)));
  }

  // A block past the end of the file: the index of the last block is consistent with the bloom
  // offset, but an earlier one points far away.
  {
    const std::string b1 = entry("b", "2");
    std::string data = plain + b1;
    BloomFilter bl = bloom_new(2);
    bloom_insert(bl, "a");
    bloom_insert(bl, "b");
    IndexV2 idx{"a",
                "b",
                2,
                {BlockMeta{"a", 1ULL << 40, static_cast<std::uint32_t>(plain.size()),
                           static_cast<std::uint32_t>(plain.size()), false, crc32(plain)},
                 BlockMeta{"b", plain.size(), static_cast<std::uint32_t>(b1.size()),
                           static_cast<std::uint32_t>(b1.size()), false, crc32(b1)}}};
    const std::string meta = encode_bloom(bl) + encode_index_v2(idx);
    SegmentFile f(data + meta +
                  encode_footer(data.size(), data.size() + 24, meta.size() - 24, crc32(meta)));
    auto sst = f.open();
    ASSERT_TRUE(sst);
    auto b = sstable_get(**sst, "b");
    ASSERT_TRUE(b) << fmt_core_error(b.error());
    EXPECT_EQ(b->value, "2");
    EXPECT_EQ(sstable_verify(**sst).error(),
              CoreError::corruption(
                  value::fmt("sstable generation {} block 0 lies past the end of the file", kGen)));
  }

  // The index's entry count is compared with what the blocks hold.
  {
    SegmentFile f(v2_segment({{"a", plain}}, {"a"}, 5));
    EXPECT_EQ(sstable_verify(**f.open()).error(),
              CoreError::corruption(value::fmt(
                  "sstable generation {}: index records 5 entries but the blocks hold 1", kGen)));
  }
}

TEST(SstableBlocks, RepeatedLookupsReuseTheDecodedBlockButVerifyRereads) {
  TempDir dir;
  auto file = std::shared_ptr<os::File>(
      *os::real_file_system().open(dir.file("db"), os::OpenMode::kCreate));
  ASSERT_TRUE(file->write_at(0, std::string(128, 'h')));
  const std::vector<SpanEntrySource::Entry> entries = {{"a", "1"}, {"b", "2"}};
  SpanEntrySource source(entries);
  auto sst = sstable_write(file, kGen, source, 2, {});
  ASSERT_TRUE(sst);
  EXPECT_EQ(sstable_get(**sst, "a")->value, "1");
  // Damage the block on disk; the shared mapping sees it, the cached block does not need to.
  ASSERT_TRUE(file->write_at(128 + 10, "X"));  // the value byte of "a"
  EXPECT_EQ(sstable_get(**sst, "b")->value, "2");
  EXPECT_EQ(
      sstable_verify(**sst).error(),
      CoreError::corruption(value::fmt("sstable generation {} block 0: checksum mismatch", kGen)));
}

TEST(BlockCache, KeepsTheBlocksFoundAgainWithinItsCapacity) {
  BlockCache cache(30);
  auto block = [](char c) {
    auto bytes = std::make_shared<std::string>(10, c);
    return BlockBytes{*bytes, bytes};
  };
  cache.put(1, 0, block('a'));
  cache.put(1, 1, block('b'));
  cache.put(2, 0, block('c'));  // the same block index of another segment is another entry
  EXPECT_EQ(cache.find(1, 0)->bytes, std::string(10, 'a'));
  cache.put(2, 1, block('d'));  // over capacity: (1, 1), the oldest not found since, goes
  EXPECT_FALSE(cache.find(1, 1));
  EXPECT_EQ(cache.find(2, 0)->bytes, std::string(10, 'c'));
  EXPECT_EQ(cache.find(2, 1)->bytes, std::string(10, 'd'));
  EXPECT_EQ(cache.bytes_held(), 30u);
  // Bytes handed out outlive their eviction.
  BlockBytes held = *cache.find(1, 0);
  auto big = std::make_shared<std::string>(31, 'x');
  cache.put(3, 0, BlockBytes{*big, big});  // larger than the whole cache: not kept
  EXPECT_FALSE(cache.find(3, 0));
  for (int i = 0; i < 3; ++i) cache.put(4, static_cast<std::size_t>(i), block('e'));
  EXPECT_FALSE(cache.find(1, 0));
  EXPECT_EQ(held.bytes, std::string(10, 'a'));
  // A block replaced by itself with its entry starts is charged for them, and what it outgrew the
  // capacity by goes: the oldest block not found since it was put.
  const BlockBytes plain = *cache.find(4, 0);
  static const std::uint16_t starts[] = {0, 5};
  cache.replace(4, 0, plain, BlockBytes{plain.bytes, plain.owner, starts});
  EXPECT_EQ(cache.find(4, 0)->entry_starts.size(), 2u);
  EXPECT_FALSE(cache.find(4, 1));
  EXPECT_EQ(cache.bytes_held(), 24u);
  EXPECT_NE(next_segment_identity(), next_segment_identity());
}

TEST(BlockCache, BlocksEvictedByAnotherThreadAreLetGoOfByTheThreadThatPutThem) {
  BlockCache cache(800);  // eight blocks of 100 bytes; strays up to one
  // Puts a block and keeps only a weak reference to its bytes.
  auto put = [&](std::uint64_t segment) {
    auto bytes = std::make_shared<std::string>(100, 'x');
    cache.put(segment, 0, BlockBytes{*bytes, bytes});
    return std::weak_ptr<std::string>(bytes);
  };
  auto on_another_thread = [](auto work) { std::thread(work).join(); };

  // Evicted by another thread: kept until the thread that put it lets go of its strays, by
  // release_strays or by its next put.
  auto first = put(1);
  std::vector<std::weak_ptr<std::string>> others;
  on_another_thread([&] {
    for (std::uint64_t s = 2; s <= 9; ++s) others.push_back(put(s));  // the last evicts 1
  });
  EXPECT_FALSE(cache.find(1, 0));
  EXPECT_FALSE(first.expired());
  EXPECT_EQ(cache.stray_bytes(), 100u);
  cache.release_strays();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(cache.stray_bytes(), 0u);

  // This thread evicts the other's blocks (2 and 3); past the bound they go at once.
  auto tenth = put(10);
  EXPECT_FALSE(others[0].expired());
  auto eleventh = put(11);
  EXPECT_TRUE(others[0].expired());
  EXPECT_TRUE(others[1].expired());
  EXPECT_EQ(cache.stray_bytes(), 0u);

  // Its own blocks go at once when it evicts them; another thread's put leaves them as strays
  // until this thread's next put.
  for (std::uint64_t s = 12; s <= 17; ++s) put(s);  // evicts 4 to 9: strays of an ended thread
  EXPECT_FALSE(tenth.expired());
  put(18);  // evicts 10
  EXPECT_TRUE(tenth.expired());
  on_another_thread([&] { put(19); });  // evicts 11
  EXPECT_FALSE(eleventh.expired());
  put(20);
  EXPECT_TRUE(eleventh.expired());
  EXPECT_EQ(cache.bytes_held(), 800u);
}

// Many blocks of mixed sizes put, looked up and replaced at random, against a plain list of the
// same rule (the oldest block not found since it was put or last came up goes first; a replaced
// block keeps its place and takes its new size): the cache finds exactly the blocks the list
// holds, each with its own bytes, as its table fills, grows and wraps around, and a replacement of
// bytes the cache no longer holds changes nothing.
TEST(BlockCache, EvictsInTheOrderOfAPlainListThroughGrowthAndWrapAround) {
  struct Held {
    std::uint64_t segment;
    std::size_t block;
    std::size_t size;
    bool found;
  };
  constexpr std::size_t kCapacity = 600;
  constexpr std::size_t kMaxPasses = 64;  // the cache's bound on second chances per put
  BlockCache cache(kCapacity);
  std::list<Held> model;  // the front comes up for eviction first
  std::size_t held = 0;
  auto bytes_of = [](std::uint64_t segment, std::size_t block, std::size_t size) {
    std::string s = std::to_string(segment) + "/" + std::to_string(block) + ":";
    s.resize(size, 'x');
    return s;
  };
  std::minstd_rand rng(7);
  // Evicts from the model as the cache does until `size` more bytes fit.
  auto make_room = [&](std::size_t size) {
    std::size_t passes = 0;
    while (held + size > kCapacity) {
      Held& oldest = model.front();
      if (oldest.found && passes < kMaxPasses) {
        oldest.found = false;
        ++passes;
        model.splice(model.end(), model, model.begin());
        continue;
      }
      held -= oldest.size;
      model.pop_front();
    }
  };
  for (int step = 0; step < 40000; ++step) {
    // Phases of few and of many keys, so that the number of blocks held rises and falls.
    const std::uint64_t segments = (step / 5000) % 2 == 0 ? 3 : 40;
    const std::uint64_t segment = 1 + rng() % segments;
    const std::size_t block = rng() % 64;
    const std::size_t size = (step / 5000) % 2 == 0 ? 20 + rng() % 40 : 1 + rng() % 6;
    auto in_model = std::find_if(model.begin(), model.end(), [&](const Held& h) {
      return h.segment == segment && h.block == block;
    });
    if (rng() % 2 == 0) {
      // An iterator's find, which also reaches for the blocks after this one, answers as find.
      bool again = false;
      auto hit = rng() % 2 == 0 ? cache.find(segment, block, &again)
                                : cache.find_in_order(segment, block, &again);
      ASSERT_EQ(hit.has_value(), in_model != model.end()) << "step " << step;
      if (hit) {
        EXPECT_EQ(hit->bytes, bytes_of(segment, block, in_model->size));
        EXPECT_EQ(again, in_model->found) << "step " << step;
        in_model->found = true;
        if (rng() % 3 == 0) {
          // Larger or smaller bytes in place of those found; then again, over what is no longer
          // held, which must change nothing.
          const std::size_t resized = 1 + rng() % 80;
          auto bytes = std::make_shared<std::string>(bytes_of(segment, block, resized));
          cache.replace(segment, block, *hit, BlockBytes{*bytes, bytes});
          auto stale = std::make_shared<std::string>(bytes_of(segment, block, 3));
          cache.replace(segment, block, *hit, BlockBytes{*stale, stale});
          held = held - in_model->size + resized;
          in_model->size = resized;
          make_room(0);
          ASSERT_EQ(cache.bytes_held(), held) << "step " << step;
        }
      }
      continue;
    }
    auto bytes = std::make_shared<std::string>(bytes_of(segment, block, size));
    cache.put(segment, block, BlockBytes{*bytes, bytes});
    if (in_model != model.end()) continue;
    make_room(size);
    model.push_back(Held{segment, block, size, false});
    held += size;
    ASSERT_EQ(cache.bytes_held(), held) << "step " << step;
  }
}

// Threads look blocks up and put them while others evict them, some threads ending with blocks
// they put still held: every block found holds the bytes put for it, the blocks alive afterwards
// are exactly those held and the strays, within their bounds, and a cache destroyed with strays
// lets go of them.
TEST(BlockCache, ThreadsFindTheBytesPutAndNothingOutlivesTheCache) {
  constexpr std::size_t kBlock = 100;
  constexpr std::uint64_t kSegments = 64;
  constexpr std::size_t kCapacity = 16 * kBlock;  // strays up to two blocks
  auto cache = std::make_unique<BlockCache>(kCapacity);
  auto bytes_of = [](std::uint64_t segment) {
    std::string s = std::to_string(segment) + ":";
    s.resize(kBlock, 'x');
    return s;
  };
  std::mutex made_mu;
  std::vector<std::weak_ptr<std::string>> made;
  std::atomic<int> wrong{0};
  auto work = [&](unsigned seed, int steps) {
    std::minstd_rand rng(seed);
    for (int step = 0; step < steps; ++step) {
      const std::uint64_t segment = 1 + rng() % kSegments;
      if (auto hit = cache->find(segment, 0)) {
        if (hit->bytes != bytes_of(segment)) ++wrong;
        continue;
      }
      auto bytes = std::make_shared<std::string>(bytes_of(segment));
      {
        std::lock_guard lock(made_mu);
        made.push_back(bytes);
      }
      cache->put(segment, 0, BlockBytes{*bytes, bytes});
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t) threads.emplace_back(work, t, 4000);
  // Short-lived threads, each ending with blocks it put in the cache.
  threads.emplace_back([&] {
    for (unsigned round = 0; round < 40; ++round) std::thread(work, 100 + round, 100).join();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);

  std::size_t alive = 0;
  for (const auto& m : made) {
    if (auto bytes = m.lock()) alive += bytes->size();
  }
  EXPECT_LE(cache->bytes_held(), kCapacity);
  EXPECT_LE(cache->stray_bytes(), kCapacity / 8);
  EXPECT_EQ(alive, cache->bytes_held() + cache->stray_bytes());
  cache.reset();
  EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](const auto& m) { return m.expired(); }));
}

}  // namespace
}  // namespace vekdb::lsm
