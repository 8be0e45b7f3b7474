// SPDX-License-Identifier: MIT
// The hand-over over a named pipe: the process that creates the pipe's first instance
// gathers; the others connect, send their names and wait for the gatherer's word that it took
// them.
//
// A sender writes, numbers little-endian: the length in bytes of what follows (4 bytes), the
// number of names (4 bytes), and for each name its length in UTF-16 units (4 bytes) and those
// units (2 bytes each). The gatherer adds the names to its list and answers one byte, Taken.
// Names count as handed over only with that byte: a sender that does not get it (the
// gatherer ended meanwhile) tries again, as a sender or as the next gatherer.
#include "app/windows/hand_over.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>

namespace jiajiemi {
namespace {

// The gatherer stops once no one arrived for QuietMilliseconds. Explorer starts the processes
// of a selection one right after the other, and each reaches the pipe soon after its start;
// but on a busy machine, or with a virus scanner looking at every start, starts come several
// hundred milliseconds apart (measured under wine on a loaded host, 20 starts one after the
// other: with 400 and 500 ms, 2 to 5 windows; with a second, one). A pause of a second means
// the selection is all there, at the price of a file opened alone showing its window a
// second later. However many keep coming, it stops LongestGathering after its start, so that
// the window shows; whoever comes later gathers the next window. The same 20 starts took 9 to
// 11 s there, so the limit leaves room for Explorer's largest selection, 100 files.
constexpr ULONGLONG QuietMilliseconds = 1000;
constexpr ULONGLONG LongestGathering = 60000;
// A sender writes as soon as it is connected: one silent for this long is given up.
constexpr DWORD SenderStepMilliseconds = 2000;
// How long a sender waits for each of its steps; the gatherer answers within a few of its own.
constexpr DWORD GathererStepMilliseconds = 10000;
// How long a process keeps trying to hand over or gather before it shows its names alone.
constexpr ULONGLONG LongestHandingOver = 15000;
constexpr std::uint32_t LongestMessage = 16u << 20;
constexpr std::uint8_t Taken = 1;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle Own(HANDLE handle) { return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// The SID of the user that process runs as; empty when it cannot be asked.
std::vector<BYTE> UserOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const OwnedHandle ownedToken(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> information(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, information.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;
    std::vector<BYTE> user(GetLengthSid(sid));
    if (!CopySid(DWORD(user.size()), user.data(), sid)) return {};
    return user;
}

// Whether this process runs elevated ("Run as administrator"): such a start gathers apart, so
// that its names never go to a window without its rights, nor a window's names to it.
bool Elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const OwnedHandle ownedToken(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

std::wstring TextOfSid(std::vector<BYTE>& sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text)) return {};
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// A security descriptor that lets user alone at the pipe: no one else gathers its names,
// sends it names or opens an instance of it.
class PipeSecurity {
public:
    explicit PipeSecurity(std::vector<BYTE>& user) {
        const std::wstring sid = TextOfSid(user);
        if (!sid.empty()) {
            ConvertStringSecurityDescriptorToSecurityDescriptorW((L"D:P(A;;GA;;;" + sid + L")").c_str(),
                                                                 SDDL_REVISION_1, &descriptor_, nullptr);
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~PipeSecurity() { LocalFree(descriptor_); }
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    bool made() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// An instance of the pipe, waiting for a sender; the first one fails when the pipe exists.
OwnedHandle CreateInstance(const std::wstring& pipeName, bool first, PipeSecurity& security) {
    return Own(CreateNamedPipeW(pipeName.c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, security.attributes()));
}

// Finishes an overlapped call on handle that returned started, waiting at most milliseconds
// (a call still running then is cancelled); true when it succeeded, with the bytes moved.
bool Finished(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD milliseconds, DWORD& moved) {
    if (!started) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(overlapped.hEvent, milliseconds) != WAIT_OBJECT_0) CancelIoEx(handle, &overlapped);
    }
    return GetOverlappedResult(handle, &overlapped, &moved, TRUE) != FALSE;
}

// Reads or writes all of size bytes at data, each step within milliseconds.
bool Move(HANDLE pipe, HANDLE event, bool writing, void* data, DWORD size, DWORD milliseconds) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (DWORD done = 0; done < size;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ResetEvent(event);
        const BOOL started = writing ? WriteFile(pipe, bytes + done, size - done, nullptr, &overlapped)
                                     : ReadFile(pipe, bytes + done, size - done, nullptr, &overlapped);
        DWORD moved = 0;
        if (!Finished(pipe, overlapped, started, milliseconds, moved) || moved == 0) return false;
        done += moved;
    }
    return true;
}

void PutLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(value >> shift));
}

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// What a sender writes for names, its length first.
std::vector<std::uint8_t> MessageOf(const std::vector<std::wstring>& names) {
    std::vector<std::uint8_t> message(4);
    PutLittleEndian32(message, std::uint32_t(names.size()));
    for (const std::wstring& name : names) {
        PutLittleEndian32(message, std::uint32_t(name.size()));
        for (const wchar_t unit : name) {
            message.push_back(std::uint8_t(unit));
            message.push_back(std::uint8_t(unit >> 8));
        }
    }
    const std::uint32_t length = std::uint32_t(message.size() - 4);
    for (int i = 0; i < 4; ++i) message[i] = std::uint8_t(length >> (8 * i));
    return message;
}

// The names in a message's body; nothing when it is not one.
std::optional<std::vector<std::wstring>> NamesOf(const std::vector<std::uint8_t>& body) {
    std::size_t at = 0;
    auto count = [&](std::uint32_t& value) {
        if (body.size() - at < 4) return false;
        value = LittleEndian32(body.data() + at);
        at += 4;
        return true;
    };
    std::uint32_t names = 0;
    if (!count(names)) return std::nullopt;
    std::vector<std::wstring> result;
    for (std::uint32_t i = 0; i < names; ++i) {
        std::uint32_t units = 0;
        if (!count(units) || (body.size() - at) / 2 < units) return std::nullopt;
        std::wstring name(units, L'\0');
        for (wchar_t& unit : name) {
            unit = wchar_t(body[at] | body[at + 1] << 8);
            at += 2;
        }
        result.push_back(std::move(name));
    }
    if (at != body.size()) return std::nullopt;
    return result;
}

// The names gathered, in the order they came, each once.
class GatheredNames {
public:
    void Add(const std::vector<std::wstring>& names) {
        for (const std::wstring& name : names) {
            if (seen_.insert(name).second) list_.push_back(name);
        }
    }
    std::vector<std::wstring> Take() { return std::move(list_); }

private:
    std::vector<std::wstring> list_;
    std::unordered_set<std::wstring> seen_;
};

enum class Arrival { Sender, Nobody, Failed };

// Waits for a sender at the instance pipe until deadline (GetTickCount64).
Arrival WaitForSender(HANDLE pipe, HANDLE event, ULONGLONG deadline) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const BOOL started = ConnectNamedPipe(pipe, &overlapped);
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return Arrival::Sender;
    const ULONGLONG now = GetTickCount64();
    DWORD moved = 0;
    if (Finished(pipe, overlapped, started, deadline > now ? DWORD(deadline - now) : 0, moved)) return Arrival::Sender;
    return GetLastError() == ERROR_OPERATION_ABORTED ? Arrival::Nobody : Arrival::Failed;
}

// Takes the names of the sender connected at pipe into gathered, and says so to the sender.
void TakeNames(HANDLE pipe, HANDLE event, GatheredNames& gathered) {
    std::uint8_t length[4];
    if (!Move(pipe, event, false, length, 4, SenderStepMilliseconds)) return;
    if (LittleEndian32(length) > LongestMessage) return;
    std::vector<std::uint8_t> body(LittleEndian32(length));
    if (!Move(pipe, event, false, body.data(), DWORD(body.size()), SenderStepMilliseconds)) return;
    const std::optional<std::vector<std::wstring>> names = NamesOf(body);
    if (!names) return;
    std::uint8_t taken = Taken;
    if (!Move(pipe, event, true, &taken, 1, SenderStepMilliseconds)) return;
    gathered.Add(*names);
    // The answer is the sender's to read before this end closes: wait for it to close its
    // own end (the read then fails).
    std::uint8_t none = 0;
    Move(pipe, event, false, &none, 1, SenderStepMilliseconds);
}

// Gathers on the pipe whose first instance is listening, until the quiet pause or the end of
// the longest gathering. listening is then the instance that waits for the next sender.
std::vector<std::wstring> Gather(const std::wstring& pipeName, OwnedHandle& listening, PipeSecurity& security,
                                 const std::vector<std::wstring>& ownNames) {
    GatheredNames gathered;
    gathered.Add(ownNames);
    const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return gathered.Take();
    const ULONGLONG start = GetTickCount64();
    ULONGLONG lastArrival = start;
    while (listening) {
        const ULONGLONG deadline = std::min(lastArrival + QuietMilliseconds, start + LongestGathering);
        const Arrival arrival = WaitForSender(listening.get(), event.get(), deadline);
        if (arrival == Arrival::Nobody) break;
        const OwnedHandle connected = std::move(listening);
        // The next sender finds an instance waiting while this one is served.
        listening = CreateInstance(pipeName, false, security);
        if (arrival == Arrival::Sender) {
            TakeNames(connected.get(), event.get(), gathered);
            lastArrival = GetTickCount64();
        } else if (GetTickCount64() >= deadline) {
            break;
        }
    }
    return gathered.Take();
}

// Once the window shows: takes the names of every later sender at the pipe, for as long as
// the process lives, and gives them to later on this thread.
void TakeLaterNames(const std::wstring& pipeName, std::vector<BYTE> user, OwnedHandle listening,
                    const std::function<void(std::vector<std::wstring>)>& later) {
    PipeSecurity security(user);
    const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!security.made() || !event) return;
    for (;;) {
        if (!listening) listening = CreateInstance(pipeName, false, security);
        if (!listening) return;  // the pipe is lost: later senders gather themselves
        const Arrival arrival = WaitForSender(listening.get(), event.get(), GetTickCount64() + 0x7fffffff);
        const OwnedHandle connected = std::move(listening);
        listening = CreateInstance(pipeName, false, security);
        if (arrival == Arrival::Sender) {
            GatheredNames names;
            TakeNames(connected.get(), event.get(), names);
            std::vector<std::wstring> taken = names.Take();
            if (!taken.empty()) later(std::move(taken));
        } else if (arrival == Arrival::Failed) {
            Sleep(50);  // not a loop that spins on a broken pipe
        }
    }
}

enum class Handing { Taken, NoGatherer, Busy, Foreign, Lost };

// Sends message to the gatherer at pipeName, which must run as user.
Handing HandOver(const std::wstring& pipeName, const std::vector<std::uint8_t>& message, std::vector<BYTE>& user) {
    // Identification only: the gatherer may learn who sends, never act as the sender.
    const OwnedHandle pipe = Own(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                             nullptr));
    if (!pipe) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return Handing::NoGatherer;
        case ERROR_PIPE_BUSY: return Handing::Busy;
        case ERROR_ACCESS_DENIED: return Handing::Foreign;
        default: return Handing::Lost;
        }
    }
    // A pipe of this name made by someone else gets no names.
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &serverId)) return Handing::Foreign;
    const OwnedHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
    if (!server) return Handing::Foreign;
    std::vector<BYTE> serverUser = UserOf(server.get());
    if (serverUser.empty() || !EqualSid(serverUser.data(), user.data())) return Handing::Foreign;

    const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return Handing::Lost;
    std::uint8_t answer = 0;
    if (!Move(pipe.get(), event.get(), true, const_cast<std::uint8_t*>(message.data()), DWORD(message.size()),
              GathererStepMilliseconds) ||
        !Move(pipe.get(), event.get(), false, &answer, 1, GathererStepMilliseconds) || answer != Taken) {
        return Handing::Lost;
    }
    return Handing::Taken;
}

}  // namespace

std::wstring HandOverPipeName(HandOverAction action) {
    std::vector<BYTE> user = UserOf(GetCurrentProcess());
    DWORD session = 0;
    if (user.empty() || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) return {};
    const std::wstring sid = TextOfSid(user);
    if (sid.empty()) return {};
    const wchar_t* const actionName = action == HandOverAction::ChangePassword ? L"change-password" : L"window";
    return L"\\\\.\\pipe\\jiajiemi-" + std::wstring(actionName) + L"-" + sid + L"-" + std::to_wstring(session) +
           (Elevated() ? L"-elevated" : L"");
}

std::optional<std::vector<std::wstring>> GatherStartingNames(HandOverAction action,
                                                             const std::vector<std::wstring>& ownNames,
                                                             std::function<void(std::vector<std::wstring>)> later) {
    return GatherStartingNamesAt(HandOverPipeName(action), ownNames, std::move(later));
}

std::optional<std::vector<std::wstring>> GatherStartingNamesAt(const std::wstring& pipeName,
                                                               const std::vector<std::wstring>& ownNames,
                                                               std::function<void(std::vector<std::wstring>)> later) {
    if (ownNames.empty() || pipeName.empty()) return ownNames;
    std::vector<BYTE> user = UserOf(GetCurrentProcess());
    if (user.empty()) return ownNames;
    PipeSecurity security(user);
    if (!security.made()) return ownNames;
    const std::vector<std::uint8_t> message = MessageOf(ownNames);
    if (message.size() - 4 > LongestMessage) return ownNames;

    // The gatherer is the holder of a mutex of the pipe's name, and has the pipe only while
    // it holds it: two never gather at once, and one that ended (even killed) lets the next
    // begin. Creating the pipe's first instance alone would do on Windows, but wine lets a
    // second "first instance" be created.
    OwnedHandle gathering(
        CreateMutexW(security.attributes(), FALSE, (L"Local\\" + pipeName.substr(pipeName.rfind(L'\\') + 1)).c_str()));
    if (!gathering) return ownNames;  // a mutex of this name made by someone else
    DWORD patience = 0;
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < LongestHandingOver) {
        const DWORD waited = WaitForSingleObject(gathering.get(), patience);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            // A pipe of this name held by someone else leaves this process its own names.
            OwnedHandle listening = CreateInstance(pipeName, true, security);
            std::vector<std::wstring> gathered = listening ? Gather(pipeName, listening, security, ownNames) : ownNames;
            if (listening && later) {
                // The mutex stays this process's until it ends (then abandoned, which the next
                // takes as free): whoever comes later hands over to its window.
                std::thread(TakeLaterNames, pipeName, user, std::move(listening), std::move(later)).detach();
                gathering.release();
                return gathered;
            }
            listening = {};  // the pipe goes before the mutex: a sender finds the next gatherer
            ReleaseMutex(gathering.get());
            return gathered;
        }
        // Someone gathers already; while its pipe is not there (it is just beginning or just
        // ending), wait a little for the mutex.
        patience = 0;
        switch (HandOver(pipeName, message, user)) {
        case Handing::Taken: return std::nullopt;
        case Handing::Foreign: return ownNames;
        case Handing::Busy: WaitNamedPipeW(pipeName.c_str(), 1000); break;
        case Handing::NoGatherer:
        case Handing::Lost: patience = 50; break;
        }
    }
    return ownNames;
}

}  // namespace jiajiemi
