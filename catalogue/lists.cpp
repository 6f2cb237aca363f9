// Title ordering and list output: every record's title key goes into
// LIST2.INX, and a walk of that index from first to last writes the lists.
// One record and one key are in memory at a time, whatever the size of the
// catalogue.  Formats: catalogue/song_record.h.
//
// The karaoke player reads LIST.ZU2 and LIST.TXT, so at every moment each
// of them is either the earlier run's list or the new whole one.  DOS
// truncated them as the ordering began, and a run that stopped on the way
// left the player half a catalogue.  Here:
//   1. the new lists go to LIST.ZU$ and LIST.TX$, are flushed to the disk
//      and closed;
//   2. only when every write, read, flush and close of the run succeeded,
//      LIST.ZU$ is renamed over LIST.ZU2, then LIST.TX$ over LIST.TXT (a
//      rename replaces the name in one step);
//   3. the folder is flushed, so that the renames stay done after a power
//      cut; only then does the driver write "Finished!!!!".
// A list that is read-only (DOS would not write over it) or a folder in
// its place is found before either rename, and then neither list is
// replaced, so the two stay a pair.
//
// The two lists are a pair at every stop: once the next run has started
// they are both the earlier ones or both the new ones.
//   - LIST.ZU$ is made before LIST.TX$ and removed after it, so LIST.TX$
//     without LIST.ZU$ means only one thing: the new LIST.ZU2 is in place
//     and LIST.TX$ is the whole new LIST.TXT.  The next run gives it its
//     name before anything else (clear_list_leftovers), when its size fits
//     the records of LIST.ZU2; one that does not is no whole list.
//   - The earlier LIST.ZU2 is kept as LIST.ZU~ while the second rename is
//     tried: a second name of the same file where the file system has hard
//     links, else the file itself moved aside (FAT).  When the second
//     rename fails, the new LIST.ZU2 goes back to LIST.ZU$ and the earlier
//     one takes its name again.
//   - The folder is flushed between the two renames, so that after a power
//     cut the second is never found done without the first.
// On a file system that cannot rename onto an existing name, the earlier
// list is first renamed to LIST.ZU~ (LIST.TX~), the new one takes its
// name, and the backups are removed once both are in place; when the
// second step fails the backup is put back.  A run that stops in between
// leaves the earlier list under the backup name, and the next run puts it
// back before anything else.  A run that fails, or ends by a signal it
// catches, removes the working names; after a kill or a power cut the
// next run does.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "catalogue/catalogue.h"
#include "catalogue/song_record.h"
#include "dos/dos.h"
#include "index/index.h"
#include "screen/screen.h"
#include "text/text.h"

namespace {

constexpr uint16_t OPEN_READ_WRITE_BINARY = DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY;  // 0x8002

// Made anew: whatever had the name before is gone first.
bool make_empty(const char* name, CatFile file) {
    dos_delete(name);
    const int16_t handle = dos_create(name, DOS_MODE_READ_WRITE);
    if (handle < 0) return false;
    dos_close(handle);
    catalogue_state.created[file] = 1;
    return true;
}

// An ordinary file of that name is in the working folder.  folder: set
// when the name is taken by a folder (or anything that is not a file).
bool name_taken(const char* name, bool* folder) {
    DosFind f;
    *folder = false;
    if (dos_find_first(name, DOS_ATTR_FOLDER, &f) != 0) return false;
    dos_find_close(&f);
    *folder = (f.attrib & DOS_ATTR_FOLDER) != 0;
    return !*folder;
}

// The file of that name is marked read-only.  DOS would not write over
// it, and neither does a rename here: the operator has kept it as it is.
bool is_read_only(const char* name) {
    DosFind f;
    if (dos_find_first(name, DOS_ATTR_READ_ONLY | DOS_ATTR_ARCHIVE, &f) != 0) return false;
    dos_find_close(&f);
    return (f.attrib & DOS_ATTR_READ_ONLY) != 0;
}

// How putting a new list in place went.
enum Replaced : uint8_t {
    REPLACED,         // the new list has the name
    NOT_REPLACED,     // the earlier list (or none) still has the name
    KEPT_AS_BACKUP,   // the name is free; the earlier list is under the backup name
};

// Gives the new list its name.  keep_earlier: the earlier list stays under
// the backup name as well (a second name for it where the file system has
// hard links, else moved aside), so that it can be put back.  Without it
// the earlier list is moved aside only where the file system will not
// rename onto its name.  A backup made stays for the caller to remove.
Replaced replace_list(const char* working, const char* list, const char* backup, bool keep_earlier) {
    bool folder = false;
    if (keep_earlier && name_taken(list, &folder)) {
        bool ignored = false;
        if (name_taken(backup, &ignored)) dos_delete(backup);  // stale: the list is there
        if (dos_link(list, backup) == 0) {
            if (dos_rename(working, list) == 0) return REPLACED;
            dos_delete(backup);  // the file system would not rename onto the name
        }
    } else if (dos_rename(working, list) == 0) {
        return REPLACED;
    }
    if (!name_taken(list, &folder)) return dos_rename(working, list) == 0 ? REPLACED : NOT_REPLACED;
    // The earlier list steps aside under the backup name until the new one
    // has its name.
    bool ignored = false;
    if (name_taken(backup, &ignored)) dos_delete(backup);  // stale: the list is there
    if (dos_rename(list, backup) != 0) return NOT_REPLACED;
    if (dos_rename(working, list) != 0) {
        return dos_rename(backup, list) == 0 ? NOT_REPLACED : KEPT_AS_BACKUP;
    }
    return REPLACED;
}

// Removes the working names of the lists, LIST.TX$ first: LIST.TX$ without
// LIST.ZU$ beside it says that the new LIST.ZU2 is in place, and the next
// run then gives LIST.TX$ its name (clear_list_leftovers).  While that is
// so, LIST.TX$ is kept.
void remove_working_lists() {
    CatalogueState& s = catalogue_state;
    if (s.lists_half_done == 0) catalogue_remove_working(CAT_FILE_TEXT);
    catalogue_remove_working(CAT_FILE_LIST);
}

// Says what became of the lists when the new one named list did not take
// its name; first: it was the first of the two, so neither was replaced.
// Each line stays within the 80 columns of the console.
void say_not_replaced(const char* working, const char* list, const char* backup, Replaced how, bool first) {
    char line[96];
    snprintf(line, sizeof line, "Can not rename %s to %s\n", working, list);
    catalogue_say(CAT_COLOUR_FAILURE, line);
    if (first) catalogue_say(CAT_COLOUR_FAILURE, "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n");
    if (how == KEPT_AS_BACKUP) {
        snprintf(line, sizeof line, "The earlier %s is kept as %s until the next run puts it back\n", list, backup);
        catalogue_say(CAT_COLOUR_FAILURE, line);
    }
}

void remove_backup(const char* backup) {
    bool folder = false;
    if (name_taken(backup, &folder)) dos_delete(backup);  // a backup left is cleared by the next run
}

// The second list did not take its name after the first had: the first is
// given back its earlier list, so that the two stay a pair.  The new
// LIST.ZU2 goes back to its working name first; until the earlier one has
// the name again, a run that stops finds it under the backup name and puts
// it back.  When that cannot be done, LIST.TX$ is kept for the next run to
// put in place, which makes the pair whole the other way.
void undo_first_list(Replaced second) {
    CatalogueState& s = catalogue_state;
    say_not_replaced(CAT_TEXT_WORK_FILE, CAT_TEXT_FILE, CAT_TEXT_BACKUP_FILE, second, false);
    bool folder = false;
    const bool had_earlier = name_taken(CAT_LIST_BACKUP_FILE, &folder);
    if (dos_rename(CAT_LIST_FILE, CAT_LIST_WORK_FILE) != 0) {
        catalogue_say(CAT_COLOUR_FAILURE, "LIST.ZU2 was replaced by the new list, LIST.TXT was not\n");
        catalogue_say(CAT_COLOUR_FAILURE, "The next run puts the new LIST.TX$ in place of LIST.TXT first\n");
        return;
    }
    s.lists_half_done = 0;
    s.created[CAT_FILE_LIST] = 1;
    s.created[CAT_FILE_TEXT] = 1;
    if (had_earlier && dos_rename(CAT_LIST_BACKUP_FILE, CAT_LIST_FILE) != 0) {
        catalogue_say(CAT_COLOUR_FAILURE, "LIST.ZU2 and LIST.TXT were not replaced\n");
        catalogue_say(CAT_COLOUR_FAILURE, "The earlier LIST.ZU2 is kept as LIST.ZU~ until the next run puts it back\n");
    } else {
        catalogue_say(CAT_COLOUR_FAILURE, "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n");
    }
    remove_working_lists();
}

// Both working files are whole, on the disk and closed: they take the
// lists' names, LIST.ZU2 first.
void put_lists_in_place() {
    CatalogueState& s = catalogue_state;
    struct Pair {
        const char* working;
        const char* list;
        const char* backup;
    };
    const Pair pairs[] = {
        {CAT_LIST_WORK_FILE, CAT_LIST_FILE, CAT_LIST_BACKUP_FILE},
        {CAT_TEXT_WORK_FILE, CAT_TEXT_FILE, CAT_TEXT_BACKUP_FILE},
    };
    // A folder or a read-only file in the way of either list would fail the
    // second rename after the first was done: looked for before either.
    for (const Pair& p : pairs) {
        bool folder = false;
        name_taken(p.list, &folder);
        const bool read_only = !folder && is_read_only(p.list);
        if (folder || read_only) {
            if (read_only) {
                char line[80];
                snprintf(line, sizeof line, "%s is read-only\n", p.list);
                catalogue_say(CAT_COLOUR_FAILURE, line);
            }
            say_not_replaced(p.working, p.list, p.backup, NOT_REPLACED, true);
            catalogue_mark_failed();
            remove_working_lists();
            return;
        }
    }
    bool flushed = true;
    const Replaced first = replace_list(pairs[0].working, pairs[0].list, pairs[0].backup, true);
    if (first != REPLACED) {
        say_not_replaced(pairs[0].working, pairs[0].list, pairs[0].backup, first, true);
        catalogue_mark_failed();
        if (first == NOT_REPLACED) remove_backup(pairs[0].backup);
        remove_working_lists();
        return;
    }
    s.created[CAT_FILE_LIST] = 0;
    s.lists_half_done = 1;
    // The first rename is on the disk before the second is tried, so that
    // after a power cut the second is never found done without the first.
    if (dos_flush_folder(CAT_LIST_FILE) != 0) flushed = false;
    const Replaced second = replace_list(pairs[1].working, pairs[1].list, pairs[1].backup, false);
    if (second == REPLACED) {
        s.created[CAT_FILE_TEXT] = 0;
        s.lists_half_done = 0;
        s.lists_replaced = 1;
        remove_backup(pairs[0].backup);
        remove_backup(pairs[1].backup);
    } else {
        catalogue_mark_failed();
        undo_first_list(second);
    }
    if (dos_flush_folder(CAT_LIST_FILE) != 0) flushed = false;
    if (!flushed) {
        catalogue_say(CAT_COLOUR_FAILURE, "Can not flush the working folder: the new lists may not be on the disk\n");
        catalogue_mark_failed();
    }
}

// Nothing of this run failed that the lists are made of.
bool run_is_whole() {
    const CatalogueState& s = catalogue_state;
    if (s.read_failed != 0) return false;
    for (uint8_t failed : s.write_failed) {
        if (failed != 0) return false;
    }
    return true;
}

void write_or_report(int16_t handle, const void* bytes, uint32_t n, CatFile file) {
    if (dos_write(handle, bytes, n) != static_cast<int32_t>(n)) catalogue_report_write_failure(file);
}

// Ordering pass: LIST.TMP in file order, each record's key into LIST2.INX.
// In a large catalogue the title index is many times the block cache, and
// nearly every key reads a leaf the cache does not hold and pushes out one
// it changed: those are written behind, while the next key's leaf is read.
void enter_title_keys() {
    CatalogueState& s = catalogue_state;
    RecordRef ref = 1;
    dos_cache_write_behind(true);
    dos_seek(s.work_file, 0);
    progress_start();
    while (dos_eof(s.work_file) == 0) {
        progress_step();
        uint8_t record[SONG_RECORD_SIZE];
        if (dos_read(s.work_file, record, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
            // A read that fails would not move on: stop rather than loop.
            catalogue_report_read_failure();
            break;
        }
        uint8_t key[SONG_TITLE_KEY_SIZE];
        song_title_key(record, ref, key);
        if (idx_insert(s.title_index, key, ref, 0) != 0) catalogue_report_write_failure(CAT_FILE_TITLE_INDEX);
        ref += SONG_RECORD_SIZE;
    }
    // A page that failed on its way out fails the index's next write and
    // its close, as a write held by the cache does.
    dos_cache_write_behind(false);
}

// The writing pass gathers the records a batch at a time: the next refs
// the title walk hands back, read in file order and written in title
// order.  One read of 256 bytes per record, in title order, jumps all over
// LIST.TMP; a batch of WRITE_BATCH refs lies dense enough in all but the
// largest catalogues that the records come in spans, records near each
// other in one read with the bytes between.  The layer's workers read the
// next batch while this thread writes the one before (dos_read_spread_*):
// in a large catalogue nearly every record is a read of its own, and the
// pass would otherwise wait in them.  The two batches take the memory the
// block cache gives up while the title index is walked front to back.
constexpr uint32_t WRITE_BATCH = 12288;  // 3 MiB of records, twice
// A read costs about as much as copying 4 KB: records closer than that
// come in one read.
constexpr uint64_t WRITE_SPAN_GAP = 4096;
constexpr uint32_t WRITE_SPAN_MAX = DOS_SPREAD_MOST;
// What the cache keeps meanwhile: the walk's path down the title index and
// the blocks of the lists being written.
constexpr int WRITE_CACHE_BLOCKS = 128;

struct WriteBatch {
    uint32_t n;
    RecordRef refs[WRITE_BATCH];     // in title order
    uint32_t by_place[WRITE_BATCH];  // slots of refs in file order
    uint8_t read_ok[WRITE_BATCH];
    DosSpreadRead spans[WRITE_BATCH];  // tag: the span's first place in by_place
    uint32_t span_count;
    uint8_t records[WRITE_BATCH][SONG_RECORD_SIZE];
};

uint64_t place_of(RecordRef ref) { return static_cast<uint64_t>(ref) - 1; }

// A span's bytes, into the slots of its records; on a reader's thread, and
// only the span's own slots.
void deliver_span(void* context, uint32_t index, const uint8_t* bytes, int32_t got) {
    WriteBatch& b = *static_cast<WriteBatch*>(context);
    const DosSpreadRead& span = b.spans[index];
    const uint32_t last = index + 1 < b.span_count ? b.spans[index + 1].tag : b.n;
    const bool whole = got == static_cast<int32_t>(span.length);
    for (uint32_t k = span.tag; k < last; ++k) {
        const uint32_t slot = b.by_place[k];
        b.read_ok[slot] = whole ? 1 : 0;
        if (whole) std::memcpy(b.records[slot], bytes + (place_of(b.refs[slot]) - span.offset), SONG_RECORD_SIZE);
    }
}

// The next refs of the title walk into the batch, and the reads of their
// records begun, in file order.  ref: the walk's next ref, moved on.
void begin_batch(WriteBatch& b, RecordRef* ref) {
    const CatalogueState& s = catalogue_state;
    uint32_t n = 0;
    while (*ref != 0 && n < WRITE_BATCH) {
        b.refs[n++] = *ref;
        *ref = idx_next(s.title_index);
    }
    b.n = n;
    for (uint32_t i = 0; i < n; ++i) b.by_place[i] = i;
    std::sort(b.by_place, b.by_place + n, [&b](uint32_t x, uint32_t y) { return b.refs[x] < b.refs[y]; });
    b.span_count = 0;
    uint32_t i = 0;
    while (i < n) {
        const uint64_t first = place_of(b.refs[b.by_place[i]]);
        uint64_t end = first + SONG_RECORD_SIZE;
        uint32_t next = i + 1;
        while (next < n) {
            const uint64_t at = place_of(b.refs[b.by_place[next]]);
            if (at > end + WRITE_SPAN_GAP || at + SONG_RECORD_SIZE - first > WRITE_SPAN_MAX) break;
            end = at + SONG_RECORD_SIZE;
            ++next;
        }
        b.spans[b.span_count++] = DosSpreadRead{first, static_cast<uint32_t>(end - first), i};
        i = next;
    }
    dos_read_spread_begin(s.work_file, b.spans, b.span_count, deliver_span, &b);
}

void write_record(const uint8_t* record, int16_t list_file, int16_t text_file) {
    write_or_report(list_file, record, SONG_RECORD_SIZE, CAT_FILE_LIST);
    char line[SONG_TEXT_LINE_MAX];
    const uint32_t length = song_text_line(record, line, sizeof line);
    write_or_report(text_file, line, length, CAT_FILE_TEXT);
}

void write_batch(const WriteBatch& b, int16_t list_file, int16_t text_file) {
    for (uint32_t i = 0; i < b.n; ++i) {
        progress_step();
        if (b.read_ok[i] == 0) {
            catalogue_report_read_failure();
        } else {
            write_record(b.records[i], list_file, text_file);
        }
    }
}

// Writing pass: the title index in key order, each record to both lists.
void write_in_title_order(int16_t list_file, int16_t text_file) {
    CatalogueState& s = catalogue_state;
    s.file_counter = 0;
    // Records the cache still holds reach LIST.TMP before the batches read
    // it past the cache.
    if (dos_commit(s.work_file) != 0) catalogue_report_write_failure(CAT_FILE_WORK);
    dos_cache_limit(WRITE_CACHE_BLOCKS);  // a failed write is its file's to report
    std::unique_ptr<WriteBatch[]> batches(new (std::nothrow) WriteBatch[2]);
    RecordRef ref = idx_first(s.title_index);
    progress_start();
    if (batches == nullptr) {
        // No memory for the batches: one record at a time.
        while (ref != 0) {
            progress_step();
            uint8_t record[SONG_RECORD_SIZE];
            if (dos_seek(s.work_file, place_of(ref)) < 0 ||
                dos_read(s.work_file, record, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
                // The buffer holds the previous record: writing it again
                // would list one song twice.
                catalogue_report_read_failure();
            } else {
                write_record(record, list_file, text_file);
            }
            ref = idx_next(s.title_index);
        }
    }
    if (batches != nullptr && ref != 0) {
        // The lists' blocks, each written to its end, are written behind
        // while the next records go in.
        dos_cache_write_behind(true);
        int current = 0;
        begin_batch(batches[0], &ref);
        for (;;) {
            dos_read_spread_end();
            // The next batch is read while this one is written.
            const bool more = ref != 0;
            if (more) begin_batch(batches[1 - current], &ref);
            write_batch(batches[current], list_file, text_file);
            // What reached the kernel goes on to the disk during the pass,
            // not all at the flush after it (100,000 songs: that flush took
            // 13 ms, now under 1).  Only a hint: a file system that cannot
            // start it has the flush wait as before.
            dos_flush_begin(list_file);
            dos_flush_begin(text_file);
            if (!more) break;
            current = 1 - current;
        }
        dos_cache_write_behind(false);
    }
    batches.reset();
    dos_cache_limit(DOS_CACHE_FULL_SIZE);
    if (idx_failed(s.title_index) != 0) catalogue_report_write_failure(CAT_FILE_TITLE_INDEX);
}

}  // namespace

void thai_sort_key(uint8_t* key) {
    // Only the first byte is looked at, and one swap at most: a title is
    // filed under the consonant its leading vowel is written before.
    if (text_thai_leading_vowel(key[0])) {
        const uint8_t first = key[0];
        key[0] = key[1];
        key[1] = first;
    }
}

void write_sorted_lists() {
    CatalogueState& s = catalogue_state;
    // What the scans' folder listings took is given back to the system
    // before the title index fills the block cache: the process's memory is
    // the larger of the two, not their sum.
    dos_find_forget_kept();
    malloc_trim(0);
    s.file_counter = 0;
    s.title_index = idx_open(CAT_TITLE_INDEX_FILE);
    if (s.title_index == -1) {
        // The lists of an earlier run stay as they were.
        catalogue_say(CAT_COLOUR_FAILURE, "Can not create LIST2.INX\n");
        catalogue_say(CAT_COLOUR_FAILURE, "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n");
        catalogue_mark_failed();
        return;
    }
    catalogue_title_index_opened(true);

    // LIST.ZU$ is made before LIST.TX$, and LIST.TX$ only beside it: LIST.TX$
    // alone means the new LIST.ZU2 is in place (remove_working_lists).
    if (make_empty(CAT_LIST_WORK_FILE, CAT_FILE_LIST)) make_empty(CAT_TEXT_WORK_FILE, CAT_FILE_TEXT);
    const int16_t list_file = dos_open(CAT_LIST_WORK_FILE, OPEN_READ_WRITE_BINARY);
    // DOS said nothing when a list could not be opened; a run that writes
    // no list must say why, in the words of the other working files.
    bool written = false;
    if (list_file < 0) {
        catalogue_say(CAT_COLOUR_FAILURE, "Can not create LIST.ZU$\n");
    } else {
        const int16_t text_file = dos_open(CAT_TEXT_WORK_FILE, OPEN_READ_WRITE_BINARY);
        if (text_file < 0) {
            catalogue_say(CAT_COLOUR_FAILURE, "Can not create LIST.TX$\n");
        } else {
            enter_title_keys();
            catalogue_say(CAT_COLOUR_CLOSING, " --> Sorted OK\n");
            catalogue_show_reports();
            catalogue_say(CAT_COLOUR_PHASE, "Writting out put files.......\n");
            write_in_title_order(list_file, text_file);
            catalogue_say(CAT_COLOUR_CLOSING, " --> Write OK\n");
            catalogue_show_reports();
            // Writes may reach the file only as it is flushed or closed: a
            // failure then is a failure to write the list.
            if (dos_flush(list_file) != 0) catalogue_report_write_failure(CAT_FILE_LIST);
            if (dos_flush(text_file) != 0) catalogue_report_write_failure(CAT_FILE_TEXT);
            if (dos_close(text_file) != 0) catalogue_report_write_failure(CAT_FILE_TEXT);
            written = true;
        }
        if (dos_close(list_file) != 0) catalogue_report_write_failure(CAT_FILE_LIST);
    }
    if (idx_close(s.title_index) != 0) catalogue_report_write_failure(CAT_FILE_TITLE_INDEX);
    catalogue_title_index_opened(false);
    catalogue_remove_working(CAT_FILE_TITLE_INDEX);
    catalogue_show_reports();
    // Judged once every working file of the lists is done with: whatever
    // failed in the run, a title index that could not be written among
    // them, the earlier lists stay.
    const bool whole = written && run_is_whole() && s.exit_status == CAT_EXIT_OK;

    if (whole) {
        // Ctrl-C while the lists went to the disk: they are not put in place.
        catalogue_check_break();
        put_lists_in_place();
    } else {
        remove_working_lists();
        catalogue_say(CAT_COLOUR_FAILURE, "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n");
        catalogue_mark_failed();
    }
}

namespace {

// The size of the file of that name, or -1 when there is none.
int64_t size_of(const char* name) {
    DosFind f;
    if (dos_find_first(name, DOS_ATTR_READ_ONLY | DOS_ATTR_ARCHIVE, &f) != 0) return -1;
    dos_find_close(&f);
    return f.size;
}

// Whether LIST.TX$ can be the text list of the LIST.ZU2 in place: as many
// lines as records, each of 11 to SONG_TEXT_LINE_MAX bytes.  A LIST.TX$
// that cannot is not a whole list, whatever left it.
bool text_fits_list() {
    const int64_t records = size_of(CAT_LIST_FILE);
    const int64_t text = size_of(CAT_TEXT_WORK_FILE);
    if (records < 0 || text < 0 || records % SONG_RECORD_SIZE != 0) return false;
    const int64_t n = records / SONG_RECORD_SIZE;
    return text >= 11 * n && text <= static_cast<int64_t>(SONG_TEXT_LINE_MAX) * n;
}

}  // namespace

int16_t clear_list_leftovers() {
    CatalogueState& s = catalogue_state;
    struct Pair {
        const char* working;
        const char* list;
        const char* backup;
    };
    const Pair pairs[] = {
        {CAT_LIST_WORK_FILE, CAT_LIST_FILE, CAT_LIST_BACKUP_FILE},
        {CAT_TEXT_WORK_FILE, CAT_TEXT_FILE, CAT_TEXT_BACKUP_FILE},
    };
    int16_t clear = 1;
    bool changed = false;
    bool folder = false;
    const bool list_work = name_taken(CAT_LIST_WORK_FILE, &folder);
    const bool text_work = name_taken(CAT_TEXT_WORK_FILE, &folder);
    if (text_work && !list_work && text_fits_list()) {
        // A run stopped between the two renames: its LIST.ZU2 is in place
        // and its LIST.TX$ whole on the disk.  It takes its name, so that
        // the two lists are a pair again.
        changed = true;
        const Replaced how = replace_list(CAT_TEXT_WORK_FILE, CAT_TEXT_FILE, CAT_TEXT_BACKUP_FILE, false);
        if (how != REPLACED) {
            s.lists_half_done = 1;  // LIST.TX$ stays for the run after
            char line[96];
            snprintf(line, sizeof line, "Can not rename %s to %s: LIST.ZU2 is new, LIST.TXT is not\n",
                     CAT_TEXT_WORK_FILE, CAT_TEXT_FILE);
            catalogue_say(CAT_COLOUR_FAILURE, line);
            catalogue_mark_failed();
            clear = 0;
        }
    } else {
        // Half-written lists: LIST.TX$ goes first (see remove_working_lists).
        if (text_work) dos_delete(CAT_TEXT_WORK_FILE);
        if (list_work) dos_delete(CAT_LIST_WORK_FILE);
        changed = text_work || list_work;
    }
    for (const Pair& p : pairs) {
        if (!name_taken(p.backup, &folder)) continue;
        changed = true;
        // The list and its backup both there: the backup is a second name
        // of the earlier list, or the new list is in place.  The backup
        // alone: it is the earlier list, which the player must find again.
        if (name_taken(p.list, &folder)) {
            dos_delete(p.backup);
        } else if (folder || dos_rename(p.backup, p.list) != 0) {
            char line[96];
            snprintf(line, sizeof line, "Can not rename %s to %s: the earlier %s stays as %s\n", p.backup, p.list,
                     p.list, p.backup);
            catalogue_say(CAT_COLOUR_FAILURE, line);
            catalogue_mark_failed();
            clear = 0;
        }
    }
    if (changed) dos_flush_folder(CAT_LIST_FILE);
    return clear;
}
