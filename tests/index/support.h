// Test support for the index engine: a temporary working folder, key
// makers, raw page images, and the integrity checker that walks a whole
// index file and reports every broken invariant by page and entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/index_internal.h"

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder that the test runs
// in (relative DOS paths such as "A.INX" land there); removed after.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path host(const std::string& name) const { return dir / name; }
    std::filesystem::path dir;
    std::filesystem::path previous;
};

// A key of `length` bytes whose byte order follows n: n big-endian in its
// first bytes (as many as fit, up to 8), then a fill that depends on n.
Bytes make_key(uint64_t n, uint16_t length);

Bytes read_file(const std::filesystem::path& path);
Bytes read_file_prefix(const std::filesystem::path& path, size_t n);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
uint16_t get16(const Bytes& b, size_t at);
uint32_t get32(const Bytes& b, size_t at);
void put16(Bytes& b, size_t at, uint16_t v);
void put32(Bytes& b, size_t at, uint32_t v);

// One node page as the tests build fixtures from, encoded field by field.
struct NodePlan {
    uint16_t kind = 0;
    uint32_t parent = 0, prev = 0, next = 0, value0 = 0;
    std::vector<std::pair<Bytes, uint32_t>> entries;
};
Bytes encode_node(const NodePlan& n, uint16_t key_length);
// Writes an index file: the header page and the given node pages (pages
// missing from the map are written as zeros); next_unused is set to one
// past the highest page.
void write_index(const std::filesystem::path& path, IndexHeader h, const std::map<uint32_t, NodePlan>& pages);

struct NodeView {
    uint16_t kind, count;
    uint32_t parent, prev, next, value0;
    std::vector<std::pair<Bytes, uint32_t>> entries;
};
// Decodes page `page` of a file image (key_length from the caller).
NodeView view_node(const Bytes& file, uint32_t page, uint16_t key_length);

struct CheckedEntry {
    Bytes key;
    uint32_t ref;
    bool separator;
};
struct CheckResult {
    std::vector<std::string> faults;
    std::vector<CheckedEntry> entries;  // in key order, as the tree holds them
    int depth = 0;                      // levels of the tree, 0 when empty
    uint32_t tree_pages = 0;
    uint32_t free_pages = 0;
    std::vector<uint32_t> free_list;  // from free_head on
    std::string report() const;
};
// Walks the whole file image against header h (the in-memory header of an
// open index, or the file's own).  Checks every invariant of the format:
// one leaf depth, ascending keys along the entry sequence, separators'
// RecordRefs, level chains, parents, counts (non-root nodes at least
// max_entries / 2), leaf ends, each page once in the tree or on the free
// list, free pages' fields.
// check_fill false leaves out the lower bound of node counts, for small
// hand-made fixtures.
CheckResult check_index(const Bytes& file, const IndexHeader& h, bool check_fill = true);
// The same for an open handle, with its file's host path; also checks the
// cursor (no position, or a leaf of the tree and a slot within it) and
// the finger of the last search (nothing, or a leaf of the tree).
CheckResult check_open(IndexHandle handle, const std::filesystem::path& path, bool check_fill = true);

// Base fixture: runs each test in a fresh folder and closes whatever the
// test left open, so that a failing test does not use up the table.
#include <gtest/gtest.h>
class IndexTest : public ::testing::Test {
public:
    void TearDown() override;
    // Creates and opens an index; fails the test when either step fails.
    IndexHandle make(const char* name, int16_t key_length);
    TempFolder folder;
};

// The shape of a tree to build as a fixture: a leaf with leaf_count
// entries, or an inner node over children (one separator between each two).
struct Shape {
    uint16_t leaf_count = 0;
    std::vector<Shape> children;
};
inline Shape leaf(uint16_t n) { return Shape{n, {}}; }
inline Shape inner(std::vector<Shape> children) { return Shape{0, std::move(children)}; }
struct BuiltTree {
    IndexHeader header{};
    std::map<uint32_t, NodePlan> pages;
    std::vector<uint32_t> leaf_pages;  // in key order
    uint32_t entries = 0;
};
// Pages are numbered level by level from the root (page 1), in key order
// within a level.  The entry that is n-th in key order (separators
// included, from 0) has key make_key(10 * n, kl) and RecordRef n + 1, so
// that new keys fit between any two.
BuiltTree build_tree(const Shape& root, uint16_t kl);
uint64_t key_number(uint32_t n);  // 10 * n, for make_key
