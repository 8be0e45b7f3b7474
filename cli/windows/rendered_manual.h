// SPDX-License-Identifier: MIT
// The manual page rendered to plain text at build time (cmake/embed_manual.cmake writes
// its definition), for Windows, which has no man.
#pragma once

#include <cstddef>

namespace jiajiemi {

extern const char RenderedManual[];
extern const std::size_t RenderedManualSize;

}  // namespace jiajiemi
