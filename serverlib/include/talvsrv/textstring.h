#pragma once
// talvsrv::String: the library's byte text. Fields: length, capacity, characters.
// - Capacity 0: the String owns nothing; it points at the shared empty text or at borrowed
//   NUL-terminated text, which is copied into owned storage before any change (Detach).
// - Owned storage holds capacity + 1 bytes; the bytes at the length and at the capacity are 0,
//   so Text() is always NUL-terminated. The characters may hold any byte, also 0.
// - Growth for a length n: n + 1 bytes raised to 16, 32, 48 or 64, above that the next power of
//   two above n + 1 (or exactly n + 1 with SizePolicy::Exact).
// Positions are byte offsets; NotFound (0x7fffffff) means "not found".
#include <cstdarg>
#include <cstdint>

#include "talvsrv/allocation.h"
#include "talvsrv/uuid.h"

namespace talvsrv {

class String
{
public:
    static constexpr std::uint32_t NotFound = 0x7fffffff;
    // Longest text a String holds.
    static constexpr std::uint32_t MaxLength = 0x7ffffffe;

    String() noexcept;
    // Copy of a C string (null = empty).
    String(const char *text);  // NOLINT(google-explicit-constructor): texts convert freely
    String(const String &other);
    String(String &&other) noexcept;
    String &operator=(const String &other);
    String &operator=(String &&other) noexcept;
    ~String();

    // Refers to `text` without copying (capacity 0); `text` must outlive the String or its
    // first change.
    static String Borrow(const char *text);
    static String Copy(const String &other);
    static String FromRange(const void *bytes, std::uint32_t count);
    // `count` bytes from `position`, both clipped to the length.
    String Substring(std::uint32_t position, std::uint32_t count) const;
    static String WithCapacity(std::uint32_t n);
    static String Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static String FormatV(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
    static String FromUuid(const Uuid &uuid, bool braces);
    // A String followed by a C string.
    static String Concat(const String &left, const char *right);

    const char *Text() const { return m_text; }
    std::uint32_t Length() const { return m_length; }
    std::uint32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool IsOwned() const { return m_capacity != 0; }
    // Writable characters (detaches first; always owned storage afterwards).
    char *Data();
    char operator[](std::uint32_t i) const { return m_text[i]; }

    // Copies borrowed text into owned storage.
    void Detach();
    // Room for n characters and length n (new bytes are 0); returns the writable characters.
    char *Reserve(std::uint32_t n, SizePolicy policy = SizePolicy::Grow);
    // Room for n characters; the length is kept.
    void ReserveOnly(std::uint32_t n, SizePolicy policy = SizePolicy::Grow);
    // Length n (new bytes are 0); 0 frees owned storage and returns to the shared empty text.
    void Resize(std::uint32_t n, SizePolicy policy = SizePolicy::Grow);
    void Clear() { Resize(0); }

    String &Assign(const void *bytes, std::uint32_t count);
    String &AssignText(const char *text);
    String &AssignString(const String &other);
    String &Append(const void *bytes, std::uint32_t count);
    String &AppendText(const char *text);
    String &AppendString(const String &other);
    String &AppendChar(char c);
    String &AppendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
    String &AppendFormatV(const char *format, va_list args) __attribute__((format(printf, 2, 0)));

    // Case-insensitive compare of the common prefix; if that ties, the shorter one is less.
    // Returns 0, negative or positive.
    int Compare(const char *text) const;
    // Exact equality with a C string.
    bool Equals(const char *text) const;

    std::uint32_t Find(const void *bytes, std::uint32_t count, std::uint32_t from = 0) const;
    std::uint32_t Find(const char *text, std::uint32_t from = 0) const;
    std::uint32_t FindChar(char c, std::uint32_t from = 0) const;
    // Backwards from `from` (NotFound: from the end).
    std::uint32_t ReverseFindChar(char c, std::uint32_t from = NotFound) const;
    std::uint32_t FindFirstOf(const char *set, std::uint32_t from = 0) const;
    std::uint32_t FindLastOf(const char *set) const;

    // Removes `count` characters at `position` (clipped to the length).
    void Erase(std::uint32_t position, std::uint32_t count);
    // White space as isspace; TrimRight also removes NUL bytes at the end.
    void TrimLeft();
    void TrimRight();
    // Replaces every occurrence of `from` by `to`; returns the count.
    std::uint32_t NormalizeLineEndings(const char *from, const char *to);

private:
    void Grow(std::uint32_t n, SizePolicy policy);

    std::uint32_t m_length;
    std::uint32_t m_capacity;
    char *m_text;
};

bool operator==(const String &a, const String &b);
inline bool operator!=(const String &a, const String &b) { return !(a == b); }

// Like String with 4-byte characters (length and capacity in characters); used for wide UUID text.
class WString
{
public:
    WString() noexcept;
    WString(const wchar_t *text);  // NOLINT(google-explicit-constructor)
    WString(const WString &other);
    WString(WString &&other) noexcept;
    WString &operator=(const WString &other);
    WString &operator=(WString &&other) noexcept;
    ~WString();

    static WString FromUuid(const Uuid &uuid, bool braces);

    const wchar_t *Text() const { return m_text; }
    std::uint32_t Length() const { return m_length; }
    std::uint32_t Capacity() const { return m_capacity; }
    WString &Assign(const wchar_t *chars, std::uint32_t count);
    void Resize(std::uint32_t n, SizePolicy policy = SizePolicy::Grow);

private:
    std::uint32_t m_length;
    std::uint32_t m_capacity;
    wchar_t *m_text;
};

}  // namespace talvsrv
