// What the layer knows about folders between calls (known.cpp), and the
// one way to forget it.  Nothing else in the layer remembers a folder.
//
// Three things are known, each taken only while its own rule holds:
//   1. The chain: the folders of the last path resolved, by the exact
//      spelling of each part and the base it was resolved from (the drive
//      root, or the working folder).  Taken without a look at the disk: a
//      name missing below one of its folders makes the resolution try once
//      more from the disk, which rebuilds the chain.  The layer never
//      removes or renames a folder, and a name it makes is the one the part
//      resolved to, so nothing the layer does makes the chain wrong; only
//      other programs can, and the lookup that then fails says so.
//      Invariant: every step held was found from the base recorded with
//      the chain, even when a resolution stopped half-way.
//   2. The names of the last two folders looked through: taken while the
//      folder is the same one (device and inode) as when read.  They may
//      lack a name made since by another program: a name not found in them
//      is looked for in the folder read again.
//   3. The listing of the search that ended last, whole: the media scans
//      search a folder for its files and then for its subfolders, and a
//      folder of 200,000 songs is then read and sorted once.  Kept only
//      when the folder had not changed for a while before it was read (its
//      time comes from a clock that may lag), taken once, while the
//      folder's identity and modification time are still those it was
//      read with, and given up at the next search whatever its folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dos/listing.h"

// A part of a path as resolved: its Linux name and the DOS form it shows.
struct DosStep {
    std::string linux_name;
    std::string dos_name;
};

// ---- the chain --------------------------------------------------------------------
// Begins the resolution of parts whose first `walk` are folders, from the
// drive root (absolute) or the working folder linux_cwd, none of them "."
// or "..".  With use, the leading folders the chain holds for the same
// spelling and base go onto stack (and their count of the working folder's
// parts into *on_cwd); returns how many.  The chain is cut to those, now
// for this base.
size_t dos_known_chain_take(const std::vector<std::string>& parts, size_t walk, bool absolute,
                            const std::string& linux_cwd, bool use, std::vector<DosStep>* stack, size_t* on_cwd);
// Adds the next folder found, spelt key, to the chain begun last.
void dos_known_chain_add(const std::string& key, const DosStep& step, size_t on_cwd);

// ---- the names of a folder ------------------------------------------------------------
// The listing of linux_folder: the one known when it is the same folder and
// not fresh, else read now.  nullptr when it is no folder or cannot be
// read.  Good until the next call here.
const DosListing* dos_known_names(const std::string& linux_folder, bool fresh);

// ---- the listing kept for the next search ---------------------------------------------------
// Keeps the listing of a search that ended (moved from *l), when it may be.
void dos_known_keep(const std::string& linux_folder, DosListing* l);
// The kept listing of linux_folder into out, when the folder has not
// changed since; the kept listing is given up either way.
bool dos_known_take(const std::string& linux_folder, DosListing* out);

// ---- a listing read earlier, elsewhere --------------------------------------------------
// A listing read on another core, or for a guess of the next search, is
// taken for a read of its folder now by the same rule as the kept one:
// read at epoch (dos_known_epoch, counting what was forgotten), nothing
// forgotten since, the folder unchanged for a while before it was read,
// and its identity and modification time still those it was read with.
uint64_t dos_known_epoch();
bool dos_known_still(const std::string& linux_folder, const DosListing& l, uint64_t epoch);

// ---- forgetting -------------------------------------------------------------------------
// Forgets what is known of the names of linux_folder, after the layer made
// or removed a name in it; with nullptr, everything known of every folder
// (a folder on the way found gone, a new drive root, a fault switch).
void dos_known_forget(const char* linux_folder);
