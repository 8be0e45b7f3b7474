// SPDX-License-Identifier: MIT
// A record's header as it lies on disk.
#include "protect/record_header.h"

#include "protect/bytes.h"
#include "protect/key_stream.h"
#include "protect/record.h"
#include "protect/secret.h"

#include <cstring>

namespace jiajiemi {

void MakeHeader(std::uint8_t* bytes, std::string_view password, const DigestText& contentDigest,
                std::uint32_t length) {
    Store32Le(bytes, std::uint32_t(ProtectedFileMagic));
    // The password's digest is stored even for an empty password, and ReadOldHeader compares all
    // DigestTextLength bytes of it with one made from the password given.
    const SecretText passwordDigest(ComputeDigestText(password));
    std::memcpy(bytes + PasswordDigestOffset, passwordDigest.view().data(), DigestTextLength);
    std::memcpy(bytes + ContentDigestOffset, contentDigest.data(), DigestTextLength);
    Store32Le(bytes + ContentLengthOffset, length);
    // The whole header, magic included, is enciphered from position 0, as the content is. An empty
    // password leaves it as laid out, and ReadOldHeader mirrors that.
    if (!password.empty()) PasswordKeys(password).EncipherSpan(ProtectedFilePlainPrefix, 0, bytes, ContentOffset);
}

}  // namespace jiajiemi
