// SPDX-License-Identifier: MIT
// Large pages for large byte strings, and random bytes.
#include "protect/bytes.h"

#include "protect/secret.h"

#include <sodium.h>
#include <sys/mman.h>

namespace jiajiemi {

void PreferLargePages(void* block, std::size_t size) {
    const WholePages pages = WholePagesInside(block, size, LargePage);
    if (pages.first < pages.end)
        ::madvise(reinterpret_cast<void*>(pages.first), pages.end - pages.first, MADV_HUGEPAGE);
}

bool FillRandom(std::span<std::uint8_t> bytes) {
    if (!SodiumReady()) return false;
    ::randombytes_buf(bytes.data(), bytes.size());
    return true;
}

}  // namespace jiajiemi
