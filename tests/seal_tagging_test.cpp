// SPDX-License-Identifier: MIT
// The seal's running tag against libsodium's one-call Poly1305, on every system's half.
#include "protect/bytes.h"
#include "protect/seal_tagging.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace jiajiemi {
namespace {

// The seal's tag is Poly1305's, however the content is cut into pieces: a tag of the
// writing and one of the reading, taken in pieces of other sizes, agree on the same bytes.
TEST(SealTagging, IsPoly1305OfTheWholeContent) {
    ByteString content((1u << 20) + 77);
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = std::uint8_t(k * 131 + (k >> 9));
    SealKey key;
    for (std::size_t k = 0; k < key.size(); ++k) key[k] = std::uint8_t(200 - 3 * k);
    SealTag whole;
    ASSERT_EQ(::crypto_onetimeauth(whole.data(), content.data(), content.size(), key.data()), 0);
    for (const std::size_t piece : {std::size_t(7), std::size_t(4096), std::size_t(1) << 20}) {
        SealTagging tagging(key);
        for (std::size_t at = 0; at < content.size(); at += piece)
            tagging.Update(content.data() + at, std::min(piece, content.size() - at));
        EXPECT_EQ(tagging.Finish(), whole) << "pieces of " << piece;
    }
    content[content.size() / 2] ^= 1;
    SealTagging changed(key);
    changed.Update(content.data(), content.size());
    EXPECT_NE(changed.Finish(), whole);
}

}  // namespace
}  // namespace jiajiemi
