// SPDX-License-Identifier: MIT
// Reading a password's line, bounded, the same on every system.
#include "cli/password_line.h"

#include <istream>
#include <streambuf>
#include <string_view>

namespace jiajiemi {
namespace {

constexpr std::string_view Utf8Mark = "\xef\xbb\xbf";
constexpr std::string_view Utf16LittleEndianMark = "\xff\xfe";
constexpr std::string_view Utf16BigEndianMark = "\xfe\xff";

}  // namespace

PasswordLine ReadPasswordLine(std::istream& in, bool mayHaveByteOrderMark) {
    // One byte for a "\r" before the "\n", and room for a mark that is dropped.
    const std::size_t keep = PasswordLimit + 1 + (mayHaveByteOrderMark ? Utf8Mark.size() : 0);
    std::streambuf& buffer = *in.rdbuf();
    using Traits = std::streambuf::traits_type;
    PasswordLine line;
    bool newline = false;
    bool cutShort = false;
    try {
        for (;;) {
            const Traits::int_type c = buffer.sbumpc();
            if (Traits::eq_int_type(c, Traits::eof())) break;
            if (Traits::to_char_type(c) == '\n') {
                newline = true;
                break;
            }
            if (line.text.size() == keep) {
                cutShort = true;
                break;
            }
            line.text.push_back(Traits::to_char_type(c));
        }
    } catch (const std::ios_base::failure&) {
        return {};  // a read error (a folder, an I/O error) gives no line at all
    }
    if (mayHaveByteOrderMark) {
        const std::string_view start = std::string_view(line.text).substr(0, Utf8Mark.size());
        if (start.starts_with(Utf16LittleEndianMark) || start.starts_with(Utf16BigEndianMark)) {
            line.result = LineRead::Utf16;
            return line;
        }
        if (start == Utf8Mark) line.text.erase(0, Utf8Mark.size());
    }
    // A mark alone is as empty as an empty file.
    if (!newline && !cutShort && line.text.empty()) return line;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.result = cutShort || line.text.size() > PasswordLimit ? LineRead::TooLong : LineRead::Read;
    return line;
}

}  // namespace jiajiemi
