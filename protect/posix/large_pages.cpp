// SPDX-License-Identifier: MIT
// Large pages for large byte strings, where the kernel gives them to any program (POSIX half).
#include "protect/bytes.h"

#include <sys/mman.h>

namespace jiajiemi {

void PreferLargePages(void* block, std::size_t size) {
    const WholePages pages = WholePagesInside(block, size, LargePage);
    if (pages.first < pages.end)
        ::madvise(reinterpret_cast<void*>(pages.first), pages.end - pages.first, MADV_HUGEPAGE);
}

}  // namespace jiajiemi
