// SPDX-License-Identifier: MIT
// How every surface writes a file's size: one rule, in Chinese.
#pragma once

#include <cstdint>
#include <string>

namespace jiajiemi {

// The size in decimal units, as the prefixes of the International System are written in
// Chinese: below 1000 bytes the count itself ("12 字节"), above it one decimal in the
// largest unit of 1000 that keeps the number below 1000 ("48.8 千字节", "30.0 兆字节"
// for 30,000,000 bytes, then 吉字节, 太字节, 拍字节, 艾字节). Rounded to the nearest
// tenth, half up. Empty for a negative size (unknown).
std::string SizeText(std::int64_t bytes);

// The exact count with its thousands grouped: "30,000,000 字节". Empty when negative.
std::string ExactSizeText(std::int64_t bytes);

}  // namespace jiajiemi
