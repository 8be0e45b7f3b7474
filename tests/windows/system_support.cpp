// SPDX-License-Identifier: MIT
// What the tests ask of the system (Windows half).
#include "tests/system_support.h"

#include <windows.h>

namespace jiajiemi::test {

// Makes no FIFO for any path and reports false.
bool MakeFifo(const std::string&) { return false; }

// Never calls the given function and returns no result, whatever the limits.
std::optional<int> InLimitedChild(const ChildLimits&, const std::function<int()>&) { return std::nullopt; }

std::string FileFailingEveryRead() { return {}; }

std::optional<std::size_t> CachedPages(const std::string&, std::size_t) { return std::nullopt; }

bool CacheIsTheFile(const std::string&) { return false; }

// Returns true without checking anything.
bool ShareModesKept() { return true; }

bool DeathTestsStartOver() { return true; }

bool UnderWine() {
    // True only when ntdll.dll exports wine_get_version, which Wine's ntdll provides.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace jiajiemi::test
