// SPDX-License-Identifier: MIT
// What the tests ask of the system (POSIX half).
#include "tests/system_support.h"

#include "tests/child_process.h"

#include <sys/resource.h>
#include <sys/stat.h>

namespace jiajiemi::test {

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::optional<int> InLimitedChild(const ChildLimits& limits, const std::function<int()>& body) {
    return InChild([&] {
        if (limits.fileBytes != 0) {
            const rlimit limit{rlim_t(limits.fileBytes), rlim_t(limits.fileBytes)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        }
        if (limits.memoryBytes != 0) {
            const rlimit limit{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        }
        return body();
    });
}

// This process's own memory fails every read at its start, where nothing is mapped.
std::string FileFailingEveryRead() { return "/proc/self/mem"; }

bool ShareModesKept() { return false; }

bool UnderWine() { return false; }

}  // namespace jiajiemi::test
