// SPDX-License-Identifier: MIT
// Sizes in decimal units with their Chinese names.
#include "commands/size_text.h"

#include <array>
#include <string_view>

namespace jiajiemi {

namespace {

// 10^0, 10^3, ... 10^18: the int64 range ends within 艾字节.
constexpr std::array<std::string_view, 7> Units = {"字节", "千字节", "兆字节", "吉字节", "太字节", "拍字节", "艾字节"};

}  // namespace

std::string SizeText(std::int64_t bytes) {
    if (bytes < 0) return {};
    const auto count = std::uint64_t(bytes);
    if (count < 1000) return std::to_string(count) + " " + std::string(Units[0]);
    // Tenths of the unit, in integers: no rounding of a double can turn 999,950 into
    // "1000.0 千字节".
    std::size_t unit = 1;
    std::uint64_t size = 1000;
    for (;;) {
        const std::uint64_t tenths = (count + size / 20) / (size / 10);
        if (tenths < 10000 || unit + 1 == Units.size()) {
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + std::string(Units[unit]);
        }
        ++unit;
        size *= 1000;
    }
}

std::string ExactSizeText(std::int64_t bytes) {
    if (bytes < 0) return {};
    const std::string digits = std::to_string(bytes);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
        grouped += digits[k];
    }
    return grouped + " " + std::string(Units[0]);
}

}  // namespace jiajiemi
