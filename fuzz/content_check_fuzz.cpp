// SPDX-License-Identifier: MIT
// The batch's content check over arbitrary bytes, against the verdict of the one-file
// commands: a file the batch gives to encrypt is one that decrypt calls not protected, and
// one it gives to decrypt, verify and rekey is one that decrypt calls protected (its
// password right or wrong, or altered), under every password.
#include "commands/batch.h"
#include "fuzz/fuzz_file.h"
#include "protect/record.h"

using namespace jiajiemi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::WriteInput(data, size);
    std::int64_t length = -1;
    const EntryKind kind = ClassifyFile(path, true, &length);
    fuzz::Check(length == std::int64_t(size));
    for (const char* password : {"", "secret", "\xc3\xdc\xc2\xeb"}) {
        const RecordCheck check = ReadProtectedFile(path, password).check;
        fuzz::Check(check != RecordCheck::OpenFailed && check != RecordCheck::Unreadable);
        const bool notProtected = check == RecordCheck::NotProtected;
        fuzz::Check(ModeTakes(BatchMode::Encrypt, kind) == notProtected);
        for (const BatchMode mode : {BatchMode::Decrypt, BatchMode::Verify, BatchMode::Rekey})
            fuzz::Check(ModeTakes(mode, kind) == !notProtected);
    }
    return 0;
}
