// SPDX-License-Identifier: MIT
// Secrets in memory (a password, its bytes and digest text, key schedules, the seal's key):
// zeroing that the compiler cannot drop, and holders that zero what they held when done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jiajiemi {

// Makes libsodium ready, once for the process; false when it cannot be (no random source).
bool SodiumReady();

// Overwrites count bytes with zeros, even right before they are freed or go out of scope.
void Wipe(void* bytes, std::size_t count);

// An allocator that zeroes every block before giving it back, so that a container of
// secrets leaves no copy behind when it grows, shrinks or ends. Base does the allocating.
template <typename T, typename Base = std::allocator<T>>
struct WipingAllocator : Base {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    WipingAllocator() = default;
    template <typename U, typename OtherBase>
    WipingAllocator(const WipingAllocator<U, OtherBase>& other) : Base(static_cast<const OtherBase&>(other)) {}

    void deallocate(T* block, std::size_t n) {
        Wipe(block, n * sizeof(T));
        Base::deallocate(block, n);
    }
};

// Bytes that are a secret, zeroed when freed.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A value of plain bytes (a key, a running tag) that is zeroed when it goes.
template <typename T>
class Wiped {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Wiped() = default;
    explicit Wiped(const T& value) : value_(value) {}
    Wiped(const Wiped&) = default;
    Wiped& operator=(const Wiped&) = default;
    ~Wiped() { Wipe(); }

    void Wipe() { jiajiemi::Wipe(&value_, sizeof value_); }

    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }

private:
    T value_{};
};

// A secret text: a password, its bytes, its digest text. Its bytes are zeroed when it
// ends, and a text it is made from is zeroed where it was.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // Takes the bytes of text and zeroes them there (text keeps its length, all zeros).
    explicit SecretText(std::string&& text) : SecretText(std::string_view(text)) { Wipe(text.data(), text.size()); }

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    operator std::string_view() const { return view(); }
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

}  // namespace jiajiemi
