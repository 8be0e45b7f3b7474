// SPDX-License-Identifier: MIT
// The few calls on open files that the file layer's shared parts make, for the systems'
// halves to give: a descriptor of its own on an open file, reads and writes at a position,
// a file cut to a length, the disk started early, memory given back. Descriptors are ints
// on every system (on Windows, C runtime descriptors over the files' handles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jiajiemi {

class PendingReplacement;

// A descriptor of its own on the file open at fd (position and access shared, as a copy's
// are), not inherited by programs started later; -1 when none can be had.
int DuplicateFile(int fd);

// Reads up to count bytes of fd from at on, leaving its position alone; fewer only at the
// end of the file or on an error.
std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t at);
// Writes count bytes to fd at at, leaving its position alone; throws FileError when they
// cannot all be written.
void WriteAt(int fd, const void* bytes, std::size_t count, std::int64_t at);
// Gives the file open at fd the length given; false when it cannot.
bool CutFile(int fd, std::int64_t length);

// Opens the file at path (or under the thread's ReadInFolder) for reading without following
// a link there, when it is a regular file, never waiting on a FIFO: the descriptor, or -1.
int OpenRegularForReading(const std::string& path);
// Whether path, its links followed, is there and something else than a regular file.
bool IsOtherThanRegularFile(const std::string& path);

// Asks the system to start writing count bytes of fd from at to the disk, without waiting;
// a hint that may do nothing.
void StartWritingToDisk(int fd, std::int64_t at, std::int64_t count);

// A descriptor of the replacement's temporary file that writes straight to the disk,
// around the system's cache, where the file system has such writes with alignments that
// a block of the given size meets; -1 elsewhere (then the cache's way is taken).
int OpenAroundCache(const PendingReplacement& replacement, std::size_t block);

// The size of a page of memory.
std::size_t MemoryPageSize();
// Gives the memory of whole pages [first, first + count) back to the system, which may
// hand out zeros there from then on; their contents are no longer needed.
void GiveBackPages(void* first, std::size_t count);

}  // namespace jiajiemi
