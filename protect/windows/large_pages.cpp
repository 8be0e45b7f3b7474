// SPDX-License-Identifier: MIT
// Large pages for large byte strings (Windows half): none. Windows gives large pages only
// to VirtualAlloc by an account holding the right to lock pages in memory, never to blocks
// of the heap, so a block stays in ordinary pages.
#include "protect/bytes.h"

namespace jiajiemi {

void PreferLargePages(void*, std::size_t) {}

}  // namespace jiajiemi
