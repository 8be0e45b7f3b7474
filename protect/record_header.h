// SPDX-License-Identifier: MIT
// A record's header as it lies on disk: made whole once the content's digest is known.
#pragma once

#include "protect/digest_text.h"

#include <cstdint>
#include <string_view>

namespace jiajiemi {

// Writes into bytes (ContentOffset of them) the header of a record of length content bytes
// whose digest text is contentDigest, under password (the password's bytes, as digested):
// magic, the password's digest, the content's digest and length, enciphered as the record
// is. It holds the password's digest: the caller wipes it.
void MakeHeader(std::uint8_t* bytes, std::string_view password, const DigestText& contentDigest,
                std::uint32_t length);

}  // namespace jiajiemi
