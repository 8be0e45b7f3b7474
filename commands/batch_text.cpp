// SPDX-License-Identifier: MIT
// The batch's own texts: a name as it may be shown, the password no file can hold, the
// skip and failure lines, and the summary.
#include "commands/batch_parts.h"

#include "commands/messages.h"
#include "protect/folders.h"
#include "protect/password_bytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jiajiemi {

// Builds a one-line form of text for messages, shown to the user. Printable ASCII and whole, valid
// UTF-8 characters pass as they are. Every other byte becomes an escape, so a name holding a
// newline cannot break the line or pass for a second one.
std::string ShownText(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&](unsigned char byte) {
        switch (byte) {
        case '\t': shown += "\\t"; return;
        case '\n': shown += "\\n"; return;
        case '\r': shown += "\\r"; return;
        // Any other control byte, or a byte that starts no valid character, becomes \x and two
        // lowercase hex digits: 0x1b gives "\x1b" and 0xff gives "\xff".
        default: shown += "\\x", shown += Hex[byte >> 4], shown += Hex[byte & 15];
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // A backslash that parts a path (on Windows) is shown as it is: no name there can
        // hold one or a control character, so nothing it begins is taken for an escape.
        if (byte == '\\' && PathSeparators.find('\\') == std::string_view::npos) {
            shown += "\\\\";
            ++at;
            continue;
        }
        // C0 controls and DEL are escaped. Tab, newline and carriage return get their short forms.
        if (byte < 0x20 || byte == 0x7f) {
            escape(byte);
            ++at;
            continue;
        }
        if (byte < 0x80) {
            shown += char(byte);
            ++at;
            continue;
        }
        // A whole UTF-8 character passes, unless it is a C1 control (U+0080 to U+009F).
        std::size_t length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 && byte <= 0xef ? 3 : byte >= 0xc2 && byte <= 0xdf ? 2 : 0;
        // The lead byte gives the length: F0 to F4 means 4, E0 to EF means 3, C2 to DF means 2.
        // Any other byte of 0x80 or more (a stray continuation, C0, C1, F5 and above) gives 0 and
        // is never whole. A character cut short by the end of the text is not whole either.
        bool whole = length > 0 && at + length <= text.size();
        // Each following byte must be a continuation byte, 10xxxxxx.
        for (std::size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[at + k]) & 0xc0) == 0x80;
        if (whole && length == 3) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            // E0 followed by less than A0 is an overlong form. ED followed by A0 or more encodes a
            // surrogate, U+D800 to U+DFFF.
            whole = !(byte == 0xe0 && second < 0xa0) && !(byte == 0xed && second >= 0xa0);  // no overlong or surrogate
        }
        if (whole && length == 4) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            // F0 followed by less than 90 is overlong. F4 followed by 90 or more lies past
            // U+10FFFF.
            whole = !(byte == 0xf0 && second < 0x90) && !(byte == 0xf4 && second >= 0x90);
        }
        // C2 followed by 80 to 9F encodes U+0080 to U+009F. Both bytes are escaped, so C2 85 shows
        // as "\xc2\x85".
        const bool control = whole && length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
        if (!whole || control) {
            // A broken sequence gives up only its lead byte. The bytes after it are checked again
            // from the next position, so a valid character that follows still passes.
            const std::size_t count = control ? 2 : 1;
            for (std::size_t k = 0; k < count; ++k) escape(static_cast<unsigned char>(text[at + k]));
            at += count;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

// Gives nothing when PasswordBytes can make bytes of the password, and the message to show
// otherwise.
std::optional<std::string> PasswordProblem(const std::string& password) {
    if (PasswordBytes(password)) return std::nullopt;
    return std::string(messages::PasswordNotEncodable);
}

std::string BatchSummary::Line() const {
    // Done, skipped and failed always appear, even as 0. With done 3, skipped 1, failed 0 the line
    // is SummaryDone "3" SummarySkipped "1" SummaryFailed "0".
    std::string line = std::string(messages::SummaryDone) + std::to_string(done) + std::string(messages::SummarySkipped) +
                       std::to_string(skipped) + std::string(messages::SummaryFailed) + std::to_string(failed);
    // Cancelled and left-temporary counts are added only when nonzero.
    if (cancelled > 0) line += std::string(messages::SummaryCancelled) + std::to_string(cancelled);
    if (leftTemporary > 0) line += std::string(messages::SummaryLeftTemporary) + std::to_string(leftTemporary);
    return line;
}

std::string BatchSummary::StoppedLine(std::size_t notDone) const {
    // A stopped run reports the caller's count of entries not reached in place of the cancelled
    // and left-temporary counts.
    return std::string(messages::SummaryStopped) + std::to_string(done) + std::string(messages::SummarySkipped) +
           std::to_string(skipped) + std::string(messages::SummaryFailed) + std::to_string(failed) +
           std::string(messages::SummaryUnprocessed) + std::to_string(notDone);
}

namespace batch_parts {

std::string SkipLine(const BatchEntry& entry, BatchMode mode) {
    // The later tests override the earlier ones. Any kind other than Temporary, Protected or Plain
    // keeps the not-regular text.
    std::string_view why = messages::SkippedNotRegularAfter;
    if (entry.kind == EntryKind::Temporary) why = messages::SkippedTemporaryAfter;
    if (entry.kind == EntryKind::Protected) why = messages::SkippedProtectedAfter;
    if (entry.kind == EntryKind::Plain) why = messages::SkippedNotProtectedAfter;
    static_cast<void>(mode);
    return std::string(messages::SkippedBefore) + entry.path + std::string(why);
}

std::string FailedLine(const std::string& path, const std::string& message) {
    // The path is followed by the separator text, then the message.
    return path + std::string(messages::FailedSeparator) + message;
}

}  // namespace batch_parts

}  // namespace jiajiemi
