// SPDX-License-Identifier: MIT
// The password's CP936 bytes, one table for every system's converter: the bytes that key
// the stream must not depend on the system a file is written on.
#include "protect/password_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace jiajiemi {
namespace {

TEST(PasswordBytes, Cp936) {
    struct Case {
        std::string typed;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"secret", "secret"},
        {"中文", "\xd6\xd0\xce\xc4"},
        {"密码", "\xc3\xdc\xc2\xeb"},
        {"密码 pw 12", "\xc3\xdc\xc2\xeb pw 12"},
        {"é", "\xa8\xa6"},
        {"ā", "\xa8\xa1"},
        {"€", "\x80"},
        {"·", "\xa1\xa4"},
        {std::string("a\0密", 5), std::string("a\0\xc3\xdc", 4)},  // a zero byte is a byte like any other
        {"pw😀", std::nullopt},   // outside the Basic Multilingual Plane
        {"𠀀", std::nullopt},     // outside it too, though a CJK ideograph
        {"한", std::nullopt},     // not in CP936 at all: no default character in its place
        {"À", std::nullopt},      // not in CP936: no look-alike "A" in its place
        {"\xff\xfe", std::nullopt},  // not UTF-8
        {"\xe5\xaf", std::nullopt},  // cut inside a character
        {"\xed\xa0\x80", std::nullopt},  // an encoded surrogate, not a character
        {"\xc0\xaf", std::nullopt},  // "/" in two bytes: overlong
    };
    for (const Case& c : cases) {
        const std::optional<SecretText> bytes = PasswordBytes(c.typed);
        EXPECT_EQ(bytes ? std::optional<std::string>(bytes->view()) : std::nullopt, c.bytes) << c.typed;
    }
}

}  // namespace
}  // namespace jiajiemi
