// Index files and the open-index table: creating, opening and closing,
// page I/O, page allocation and the heap node buffers.  The file format is
// described in index/index_internal.h.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "index/index_internal.h"

IndexSlot idx_table[IDX_MAX_OPEN];  // zero: every slot free from the start
IndexHandle idx_current = 0;
alignas(8) uint8_t idx_node[IDX_NODE_BUFFER_SIZE];
IdxCounters idx_counters;

namespace {

int32_t buffer_takes_left = -1;  // the test switch; -1 = off

}  // namespace

// ---- header ----------------------------------------------------------------

void idx_header_encode(const IndexHeader& h, uint8_t out[IDX_HEADER_SIZE]) {
    idx_put32(out + 0, h.root_page);
    idx_put16(out + 4, h.key_length);
    idx_put16(out + 6, h.max_entries);
    idx_put32(out + 8, h.free_head);
    idx_put32(out + 12, h.next_unused);
    idx_put16(out + 16, h.open_flag);
    idx_put32(out + 18, h.first_leaf);
    idx_put32(out + 22, h.last_leaf);
}

IndexHeader idx_header_decode(const uint8_t in[IDX_HEADER_SIZE]) {
    IndexHeader h{};
    h.root_page = idx_get32(in + 0);
    h.key_length = idx_get16(in + 4);
    h.max_entries = idx_get16(in + 6);
    h.free_head = idx_get32(in + 8);
    h.next_unused = idx_get32(in + 12);
    h.open_flag = idx_get16(in + 16);
    h.first_leaf = idx_get32(in + 18);
    h.last_leaf = idx_get32(in + 22);
    return h;
}

uint16_t idx_max_entries_for(uint16_t key_length) {
    return static_cast<uint16_t>(IDX_NODE_ROOM / (key_length + 4u));
}

// ---- the table -------------------------------------------------------------

bool idx_use(IndexHandle handle) {
    if (handle < 0 || handle >= IDX_MAX_OPEN || idx_table[handle].file == 0) return false;
    idx_current = handle;
    return true;
}

void idx_fail(IndexSlot& ix, bool unsound) {
    ix.failed = true;
    ix.finger = 0;
    if (unsound) ix.unsound = true;
}

int32_t idx_node_find_value(const IndexSlot& ix, const uint8_t* n, PageNumber child) {
    const uint32_t count = idx_node_count(n);
    for (uint32_t i = 0; i <= count; ++i) {
        if (idx_node_value(ix, n, i) == child) return static_cast<int32_t>(i);
    }
    return -1;
}

// ---- heap buffers ----------------------------------------------------------

uint8_t* idx_buffer_take() {
    if (buffer_takes_left == 0) return nullptr;
    if (buffer_takes_left > 0) --buffer_takes_left;
    return static_cast<uint8_t*>(std::malloc(IDX_PAGE_SIZE));
}

void idx_buffer_give(uint8_t* buffer) { std::free(buffer); }

void idx_fault_fail_buffers_after(int32_t n) { buffer_takes_left = n < 0 ? -1 : n; }

bool idx_temps_take(IndexSlot& ix, IdxTemps* t) {
    t->neighbour = idx_buffer_take();
    t->parent = t->neighbour ? idx_buffer_take() : nullptr;
    t->child = t->parent ? idx_buffer_take() : nullptr;
    if (t->child) return true;
    idx_temps_give(t);
    idx_out_of_memory();
    idx_fail(ix, false);
    return false;
}

void idx_temps_give(IdxTemps* t) {
    idx_buffer_give(t->neighbour);
    idx_buffer_give(t->parent);
    idx_buffer_give(t->child);
    *t = IdxTemps{};
}

void idx_out_of_memory() { dos_print("\nOut of memory!!!\n\n"); }

// ---- primitives ------------------------------------------------------------

// Eight bytes are compared at a time, taken most significant first: every
// step of a search through the tree compares a key here.
int16_t idx_compare_keys(const uint8_t* a, const uint8_t* b) {
    const uint16_t n = idx_hdr().key_length;
    uint16_t i = 0;
    for (; i + 8u <= n; i += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool idx_seek_page(PageNumber page) {
    // 64 bits: page * 8192 passes 4 GB from page 524288 on.
    const uint64_t offset = static_cast<uint64_t>(page) * IDX_PAGE_SIZE;
    return dos_seek(idx_slot().file, offset) == static_cast<int64_t>(offset);
}

bool idx_read_node(PageNumber page, uint8_t* buffer) {
    const IndexHeader& h = idx_hdr();
    if (page == 0 || page >= h.next_unused || !idx_seek_page(page)) {
        idx_fail(idx_slot(), true);
        return false;
    }
    ++idx_counters.page_reads;
    if (dos_read(idx_slot().file, buffer, IDX_PAGE_SIZE) != static_cast<int32_t>(IDX_PAGE_SIZE) ||
        idx_node_count(buffer) > h.max_entries) {
        idx_fail(idx_slot(), true);
        return false;
    }
    return true;
}

const uint8_t* idx_view_node(PageNumber page, uint8_t* fallback) {
    const IndexHeader& h = idx_hdr();
    if (page == 0 || page >= h.next_unused) {
        idx_fail(idx_slot(), true);
        return nullptr;
    }
    const uint8_t* view = dos_view(idx_slot().file, static_cast<uint64_t>(page) * IDX_PAGE_SIZE, IDX_PAGE_SIZE);
    if (view == nullptr) return idx_read_node(page, fallback) ? fallback : nullptr;
    ++idx_counters.page_reads;
    if (idx_node_count(view) > h.max_entries) {
        idx_fail(idx_slot(), true);
        return nullptr;
    }
    return view;
}

bool idx_write_node(PageNumber page, const uint8_t* buffer) {
    if (page == 0 || page >= idx_hdr().next_unused || !idx_seek_page(page)) {
        idx_fail(idx_slot(), true);
        return false;
    }
    ++idx_counters.page_writes;
    if (dos_write(idx_slot().file, buffer, IDX_PAGE_SIZE) != static_cast<int32_t>(IDX_PAGE_SIZE)) {
        idx_fail(idx_slot(), true);
        return false;
    }
    return true;
}

PageNumber idx_alloc_page(uint8_t* scratch) {
    IndexHeader& h = idx_hdr();
    if (h.free_head != 0) {
        const PageNumber page = h.free_head;
        if (!idx_read_node(page, scratch)) return 0;
        const PageNumber link = idx_node_parent(scratch);
        if (link >= h.next_unused || link == page) {
            idx_fail(idx_slot(), true);
            return 0;
        }
        h.free_head = link;
        return page;
    }
    if (h.next_unused == UINT32_MAX) {  // the last page number is spent
        idx_fail(idx_slot(), false);
        return 0;
    }
    return h.next_unused++;
}

// ---- files -----------------------------------------------------------------

int16_t idx_create(const char* path, int16_t key_length) {
    if (key_length < 1 || key_length > IDX_MAX_KEY_LENGTH) return 0;
    uint8_t* page = idx_buffer_take();
    if (page == nullptr) {
        idx_out_of_memory();
        return 0;
    }
    std::memset(page, 0, IDX_PAGE_SIZE);
    IndexHeader h{};
    h.key_length = static_cast<uint16_t>(key_length);
    h.max_entries = idx_max_entries_for(h.key_length);
    h.next_unused = 1;
    idx_header_encode(h, page);

    dos_delete(path);  // there may be none; create truncates anyway
    const int16_t made = dos_create(path, DOS_MODE_READ_WRITE);
    if (made >= 0) dos_close(made);
    const int16_t file = dos_open(path, DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    if (file < 0) {
        idx_buffer_give(page);
        return 0;
    }
    // A header page that did not reach the disk makes no index.
    const bool written = dos_write(file, page, IDX_PAGE_SIZE) == static_cast<int32_t>(IDX_PAGE_SIZE);
    const bool closed = dos_close(file) == 0;
    idx_buffer_give(page);
    return written && closed ? 1 : 0;
}

IndexHandle idx_open(const char* path) {
    IndexHandle chosen = -1;
    for (IndexHandle i = 0; i < IDX_MAX_OPEN; ++i) {
        if (idx_table[i].file == 0) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) return -1;
    const int16_t file = dos_open(path, DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    if (file < 0) return -1;

    uint8_t raw[IDX_HEADER_SIZE];
    IndexHeader h{};
    bool ok = dos_read(file, raw, IDX_HEADER_SIZE) == static_cast<int32_t>(IDX_HEADER_SIZE);
    if (ok) {
        h = idx_header_decode(raw);
        // Besides the open flag, the header must describe nodes that fit
        // the node buffer; anything else is not an index file of ours.
        ok = h.open_flag == 0 && h.key_length >= 1 && h.key_length <= IDX_MAX_KEY_LENGTH &&
             h.max_entries == idx_max_entries_for(h.key_length) && h.next_unused >= 1;
    }
    if (ok) {
        h.open_flag = 1;
        idx_header_encode(h, raw);
        // The mark must be on the disk at once, not held by the file
        // services: a run killed later leaves the file marked open.
        ok = dos_seek(file, 0) == 0 &&
             dos_write(file, raw, IDX_HEADER_SIZE) == static_cast<int32_t>(IDX_HEADER_SIZE) &&
             dos_commit(file) == 0;
    }
    if (!ok) {
        dos_close(file);
        return -1;
    }
    IndexSlot& ix = idx_table[chosen];
    ix.file = file;
    ix.header = h;
    ix.cursor = IndexCursor{0, 0};
    ix.failed = false;
    ix.unsound = false;
    ix.finger = 0;
    idx_current = chosen;
    return chosen;
}

int16_t idx_close(IndexHandle handle) {
    if (!idx_use(handle)) return -1;
    IndexSlot& ix = idx_slot();
    bool ok = !ix.failed;
    // After a failed page read or write the tree may be half changed: the
    // header stays as idx_open left it, with open_flag 1, so that the file
    // is refused until it is created again rather than trusted.
    if (!ix.unsound) {
        // Every node reaches the disk before the header says the file is
        // whole again.
        if (dos_commit(ix.file) != 0) ok = false;
        uint8_t raw[IDX_HEADER_SIZE];
        ix.header.open_flag = 0;
        idx_header_encode(ix.header, raw);
        ok = dos_seek(ix.file, 0) == 0 &&
             dos_write(ix.file, raw, IDX_HEADER_SIZE) == static_cast<int32_t>(IDX_HEADER_SIZE) && ok;
    }
    if (dos_close(ix.file) != 0) ok = false;
    ix = IndexSlot{};
    return ok ? 0 : -1;
}

int16_t idx_failed(IndexHandle handle) {
    if (handle < 0 || handle >= IDX_MAX_OPEN || idx_table[handle].file == 0) return 0;
    return idx_table[handle].failed ? 1 : 0;
}
