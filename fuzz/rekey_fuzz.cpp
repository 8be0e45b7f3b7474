// SPDX-License-Identifier: MIT
// The password change over arbitrary bytes, against decrypt then encrypt under the new
// password: the same verdict for every file, on success the very bytes that encrypting the
// decrypted content gives, and otherwise the file left byte for byte as it was, with no
// temporary file beside it and every file the change opened closed again.
#include "fuzz/fuzz_file.h"
#include "protect/open_files.h"
#include "protect/record.h"
#include "protect/record_rekey.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

using namespace jiajiemi;

namespace {

// A folder of the run's own for the file changed in place and its temporary files: in
// memory where there is such a file system, so that the flushes cost nothing.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/jiajiemi-rekey-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data())) std::abort();
        static std::filesystem::path removeAtExit;
        removeAtExit = pattern;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        return removeAtExit;
    }();
    return folder;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& input = fuzz::WriteInput(data, size);
    static const std::string changed = Folder() / "changed";
    static const std::string expected = Folder() / "expected";
    const ByteString bytes(data, data + size);
    // The old passwords of the decrypt target's corpus, each changed to another.
    const std::pair<std::string_view, std::string_view> passwords[] = {
        {"", "secret"}, {"secret", "\xc3\xdc\xc2\xeb"}, {"\xc3\xdc\xc2\xeb", ""}};
    for (const auto& [oldPassword, newPassword] : passwords) {
        const RecordReading reading = ReadProtectedFile(input, oldPassword);
        Write(changed, data, size);
        const RecordRekeying rekeying = RekeyProtectedFile(changed, oldPassword, newPassword);
        fuzz::Check(rekeying.check == reading.check && !rekeying.changed);
        const WholeFile now = ReadWholeFile(changed);
        fuzz::Check(now.failure == ReadFailure::None);
        if (reading.check == RecordCheck::Passed) {
            fuzz::Check(rekeying.written == WriteOutcome::Written);
            fuzz::Check(WriteProtectedFile(expected, newPassword, reading.content) == WriteOutcome::Written);
            fuzz::Check(now.bytes == ReadWholeFile(expected).bytes);
            // And the new password opens it to the same content.
            const RecordReading again = ReadProtectedFile(changed, newPassword);
            fuzz::Check(again.check == RecordCheck::Passed && again.content == reading.content);
        } else {
            fuzz::Check(now.bytes == bytes);
        }
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            fuzz::Check(entry.path() == changed || entry.path() == expected);
        fuzz::Check(OpenFileRegistry::Instance().size() == 0);
    }
    return 0;
}
