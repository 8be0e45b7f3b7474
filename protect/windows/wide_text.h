// SPDX-License-Identifier: MIT
// Texts at the Windows API: UTF-8 inside the program, UTF-16 only where Windows is called.
#pragma once

#include <string>
#include <string_view>

namespace jiajiemi {

// UTF-16 of a UTF-8 text; invalid UTF-8 becomes U+FFFD, as no name on disk can hold it.
std::wstring WideFromUtf8(std::string_view utf8);
// UTF-8 of a UTF-16 text; a lone surrogate (a name Windows allows, UTF-8 cannot hold)
// becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

// The UTF-16 path Windows' wide file calls take for a UTF-8 path: '/' becomes '\', and a
// path that is absolute gets the "\\?\" form (or "\\?\UNC\" for a share), so that a path
// longer than MAX_PATH is still found; a relative path is made absolute first, since only
// an absolute path has the long form. "." and ".." parts are resolved as Windows would.
std::wstring WidePath(std::string_view utf8Path);

}  // namespace jiajiemi
