/*
 * Implements a byte string and a wide string that carry their length, so text may contain zero
 * characters, and that end in a terminator for C calls. A capacity of 0 marks text the object does
 * not free: the shared empty text or, for String, text taken in by Borrow. Otherwise the capacity
 * is the allocated units less one for the terminator. String edits pass through Grow or Detach,
 * which swap borrowed text for an owned copy, and Grow may move the block, so pointers obtained
 * earlier can go stale. Lengths beyond MaxLength raise std::bad_alloc.
 */
#include "talvsrv/textstring.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace talvsrv {

namespace {

// Strings without storage point here, so m_text is not null and an empty string costs no
// allocation.
char g_emptyText[1] = {'\0'};
wchar_t g_emptyWide[1] = {L'\0'};

// Storage units (characters including the terminating one) for a length n.
std::uint32_t StorageFor(std::uint32_t n, SizePolicy policy)
{
    if (n > String::MaxLength)
        throw std::bad_alloc();
    const std::uint32_t need = n + 1;
    if (policy == SizePolicy::Exact)
        return need;
    if (need <= 16)
        return 16;
    if (need <= 32)
        return 32;
    if (need <= 48)
        return 48;
    if (need <= 64)
        return 64;
    // The power lies strictly above need: length 64 needs 65 units and gets 128, and length 127
    // needs 128 and gets 256.
    const std::int32_t p = RoundUpPowerOfTwo(need);
    return p < 0 ? need : static_cast<std::uint32_t>(p);  // past 2^30: exactly
}

std::uint32_t CheckedLength(std::size_t n)
{
    if (n > String::MaxLength)
        throw std::bad_alloc();
    return static_cast<std::uint32_t>(n);
}

std::uint32_t CheckedSum(std::uint32_t a, std::uint32_t b)
{
    // Adding in 64 bits keeps the sum from wrapping before it is compared.
    if (static_cast<std::uint64_t>(a) + b > String::MaxLength)
        throw std::bad_alloc();
    return a + b;
}

}  // namespace

String::String() noexcept : m_length(0), m_capacity(0), m_text(g_emptyText) {}

// Delegating to the default constructor gives Assign valid fields to work on, and makes the
// destructor run if Assign throws. Null and empty text allocate nothing.
String::String(const char *text) : String()
{
    if (text && *text)
        Assign(text, CheckedLength(std::strlen(text)));
}

// A copy of a borrowed string owns its text, so it does not depend on the lifetime of the
// original's source.
String::String(const String &other) : String()
{
    if (other.m_length)
        Assign(other.m_text, other.m_length);
}

// A move takes the pointer as it is, so a borrowed string stays borrowed. The source is left empty
// and usable.
String::String(String &&other) noexcept
    : m_length(other.m_length), m_capacity(other.m_capacity), m_text(other.m_text)
{
    other.m_length = 0;
    other.m_capacity = 0;
    other.m_text = g_emptyText;
}

String &String::operator=(const String &other)
{
    if (this != &other)
        AssignString(other);
    return *this;
}

String &String::operator=(String &&other) noexcept
{
    if (this != &other) {
        // Our own block must go before the fields are overwritten; the self check above keeps it
        // from being freed while it is also the source.
        if (m_capacity)
            MemFree(m_text);
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        m_text = other.m_text;
        other.m_length = 0;
        other.m_capacity = 0;
        other.m_text = g_emptyText;
    }
    return *this;
}

String::~String()
{
    if (m_capacity)
        MemFree(m_text);
}

// The text is not copied, so it must outlive the result or its first edit. The const_cast relies
// on edits switching to owned storage first.
String String::Borrow(const char *text)
{
    String s;
    if (text && *text) {
        s.m_text = const_cast<char *>(text);
        s.m_length = CheckedLength(std::strlen(text));
    }
    return s;
}

String String::Copy(const String &other) { return String(other); }

String String::FromRange(const void *bytes, std::uint32_t count)
{
    String s;
    s.Assign(bytes, count);
    return s;
}

String String::Substring(std::uint32_t position, std::uint32_t count) const
{
    if (position >= m_length)
        return String();
    // Comparing with the remainder avoids an overflow in position + count. Substring(3, 10) of
    // "abcdef" gives "def", as an owned copy.
    if (count > m_length - position)
        count = m_length - position;
    return FromRange(m_text + position, count);
}

String String::WithCapacity(std::uint32_t n)
{
    String s;
    s.ReserveOnly(n);
    return s;
}

String String::Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    String s = FormatV(format, args);
    va_end(args);
    return s;
}

String String::FormatV(const char *format, va_list args)
{
    String s;
    s.AppendFormatV(format, args);
    return s;
}

String String::FromUuid(const Uuid &uuid, bool braces)
{
    // Sized for the braced form, which is also used for the plain one.
    char text[kUuidBracedTextLength + 1];
    FormatUuid(uuid, text, sizeof(text), braces);
    return String(text);
}

String String::Concat(const String &left, const char *right)
{
    String s;
    const std::uint32_t rightLength = right ? CheckedLength(std::strlen(right)) : 0;
    // Reserving the full length up front lets both appends run without another allocation.
    s.ReserveOnly(CheckedSum(left.m_length, rightLength));
    s.AppendString(left);
    if (rightLength)
        s.Append(right, rightLength);
    return s;
}

char *String::Data()
{
    // The caller may write through the result, so even an empty string gets its own block here
    // instead of the shared empty text.
    if (!m_capacity)
        Grow(m_length, SizePolicy::Grow);
    return m_text;
}

void String::Grow(std::uint32_t n, SizePolicy policy)
{
    // Owned storage with room for at least n characters (and for the current length).
    if (n < m_length)
        n = m_length;
    if (m_capacity && n <= m_capacity && policy == SizePolicy::Grow)
        return;
    // Capacity counts characters without the terminator: n = 20 needs 21 units, gets 32 under the
    // Grow policy, and leaves a capacity of 31.
    const std::uint32_t units = StorageFor(n, policy);
    if (m_capacity && units - 1 == m_capacity)
        return;
    char *storage;
    if (m_capacity) {
        storage = static_cast<char *>(MemRealloc(m_text, units));
    } else {
        storage = static_cast<char *>(MemAlloc(units));
        // Copies the characters alone; the terminator is written below, for this path and the
        // realloc path alike.
        std::memcpy(storage, m_text, m_length);
    }
    m_text = storage;
    m_capacity = units - 1;
    m_text[m_length] = '\0';
    m_text[m_capacity] = '\0';
}

void String::Detach()
{
    if (!m_capacity && m_length)
        Grow(m_length, SizePolicy::Grow);
}

char *String::Reserve(std::uint32_t n, SizePolicy policy)
{
    // This changes the length to n, unlike ReserveOnly, which adds room and leaves the length
    // alone.
    Resize(n, policy);
    return Data();
}

void String::ReserveOnly(std::uint32_t n, SizePolicy policy) { Grow(n, policy); }

void String::Resize(std::uint32_t n, SizePolicy policy)
{
    if (n == 0) {
        // Length 0 gives the block back instead of keeping it for reuse, so later growth allocates
        // afresh.
        if (m_capacity)
            MemFree(m_text);
        m_text = g_emptyText;
        m_length = 0;
        m_capacity = 0;
        return;
    }
    if (n <= m_length) {
        // Shortening writes a terminator into the middle of the text, which must not happen in
        // borrowed memory.
        Detach();
        m_length = n;
        m_text[n] = '\0';
        // Runs after m_length is lowered, since Grow does not go below the current length.
        if (policy == SizePolicy::Exact)
            Grow(n, policy);
        return;
    }
    Grow(n, policy);
    // The added characters are zeros and count toward the length, so a caller that fills in fewer
    // has to shorten the string afterwards.
    std::memset(m_text + m_length, 0, n - m_length);
    m_length = n;
    m_text[n] = '\0';
}

String &String::Assign(const void *bytes, std::uint32_t count)
{
    if (count == 0) {
        Resize(0);
        return *this;
    }
    // The source may lie inside our own storage.
    if (m_capacity && bytes >= m_text && bytes < m_text + m_capacity + 1) {
        // Moving within the block needs no allocation, and memmove copes with the overlap. With
        // "abcdef", assigning 3 characters from offset 2 leaves "cde".
        const std::uint32_t offset = static_cast<std::uint32_t>(static_cast<const char *>(bytes) - m_text);
        std::memmove(m_text, m_text + offset, count);
        m_length = count;
        m_text[count] = '\0';
        return *this;
    }
    if (!m_capacity) {
        // Drop borrowed text without copying it.
        m_text = g_emptyText;
        // With length 0, Grow has no old characters to copy. The source may even be the borrowed
        // text itself, as dropping the pointer does not free it.
        m_length = 0;
    } else {
        m_length = 0;
    }
    Grow(count, SizePolicy::Grow);
    std::memcpy(m_text, bytes, count);
    m_length = count;
    m_text[count] = '\0';
    return *this;
}

String &String::AssignText(const char *text)
{
    if (!text)
        return Assign("", 0);
    return Assign(text, CheckedLength(std::strlen(text)));
}

String &String::AssignString(const String &other)
{
    if (this == &other)
        return *this;
    return Assign(other.m_text, other.m_length);
}

String &String::Append(const void *bytes, std::uint32_t count)
{
    if (count == 0)
        return *this;
    // Checked before anything changes, so a result that is too long throws with the string intact.
    const std::uint32_t newLength = CheckedSum(m_length, count);
    const char *src = static_cast<const char *>(bytes);
    // A source in our own text is remembered as an offset, because Grow may move the block.
    // Appending "abc" to itself thus gives "abcabc".
    const bool inside = src >= m_text && src < m_text + (m_capacity ? m_capacity + 1 : m_length + 1);
    const std::size_t offset = inside ? static_cast<std::size_t>(src - m_text) : 0;
    Grow(newLength, SizePolicy::Grow);
    if (inside)
        src = m_text + offset;
    std::memmove(m_text + m_length, src, count);
    m_length = newLength;
    m_text[m_length] = '\0';
    return *this;
}

String &String::AppendText(const char *text)
{
    if (!text)
        return *this;
    return Append(text, CheckedLength(std::strlen(text)));
}

String &String::AppendString(const String &other) { return Append(other.m_text, other.m_length); }

String &String::AppendChar(char c) { return Append(&c, 1); }

String &String::AppendFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
    return *this;
}

String &String::AppendFormatV(const char *format, va_list args)
{
    if (!format)
        return *this;
    // Format into the free room; repeat with the reported size until it fits.
    std::uint32_t room = m_capacity > m_length ? m_capacity - m_length : 0;
    for (;;) {
        va_list copy;
        // Each vsnprintf call uses up its va_list, so every pass formats from a fresh copy.
        va_copy(copy, args);
        char scratch[1];
        // Without free room the pass only measures: vsnprintf gets one byte of scratch and reports
        // the full length. For an empty string and a 5-character result, Grow then makes a
        // capacity of 15 and the second pass writes the text.
        char *target = room ? m_text + m_length : scratch;
        const int n = std::vsnprintf(target, room ? room + 1 : 1, format, copy);
        va_end(copy);
        if (n < 0) {
            // Partial output may have replaced the terminator; putting it back leaves the string
            // as it was before the call.
            if (m_capacity)
                m_text[m_length] = '\0';
            return *this;
        }
        if (static_cast<std::uint32_t>(n) <= room) {
            m_length += static_cast<std::uint32_t>(n);
            m_text[m_length] = '\0';
            return *this;
        }
        // The cut-off output is dropped before growing, so the string is intact even if CheckedSum
        // or Grow throws.
        if (m_capacity)
            m_text[m_length] = '\0';
        Grow(CheckedSum(m_length, static_cast<std::uint32_t>(n)), SizePolicy::Grow);
        room = m_capacity - m_length;
    }
}

int String::Compare(const char *text) const
{
    if (!text)
        text = "";
    const std::size_t otherLength = std::strlen(text);
    const std::size_t n = otherLength < m_length ? otherLength : m_length;
    // Letters are compared without regard to case, unlike in Equals and operator==. "abc" against
    // "ABD" returns 'c' - 'd', a negative number.
    for (std::size_t i = 0; i < n; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(m_text[i]));
        const int b = std::tolower(static_cast<unsigned char>(text[i]));
        if (a != b)
            return a - b;
    }
    if (m_length == otherLength)
        return 0;
    // All shared characters match here, so the shorter text sorts first.
    return m_length < otherLength ? -1 : 1;
}

bool String::Equals(const char *text) const
{
    if (!text)
        text = "";
    const std::size_t n = std::strlen(text);
    return n == m_length && std::memcmp(m_text, text, n) == 0;
}

std::uint32_t String::Find(const void *bytes, std::uint32_t count, std::uint32_t from) const
{
    // Testing from first keeps the unsigned subtraction from wrapping.
    if (from > m_length || count > m_length - from)
        return NotFound;
    // An empty needle matches at from, up to and including the end of the text, whereas null text
    // in the overload below gives NotFound.
    if (count == 0)
        return from;
    const char *needle = static_cast<const char *>(bytes);
    for (std::uint32_t i = from; i + count <= m_length; ++i) {
        if (m_text[i] == needle[0] && std::memcmp(m_text + i, needle, count) == 0)
            return i;
    }
    return NotFound;
}

std::uint32_t String::Find(const char *text, std::uint32_t from) const
{
    if (!text)
        return NotFound;
    return Find(text, CheckedLength(std::strlen(text)), from);
}

std::uint32_t String::FindChar(char c, std::uint32_t from) const
{
    for (std::uint32_t i = from; i < m_length; ++i) {
        if (m_text[i] == c)
            return i;
    }
    return NotFound;
}

std::uint32_t String::ReverseFindChar(char c, std::uint32_t from) const
{
    if (m_length == 0)
        return NotFound;
    // A from beyond the end starts at the last character, so a large value searches the whole
    // text.
    std::uint32_t i = from >= m_length ? m_length - 1 : from;
    for (;;) {
        if (m_text[i] == c)
            return i;
        // i is unsigned, so zero has to be caught before the decrement.
        if (i == 0)
            return NotFound;
        --i;
    }
}

std::uint32_t String::FindFirstOf(const char *set, std::uint32_t from) const
{
    if (!set)
        return NotFound;
    for (std::uint32_t i = from; i < m_length; ++i) {
        // strchr also finds the terminator of set, so without the first test a zero character in
        // the text would count as a match.
        if (m_text[i] && std::strchr(set, m_text[i]))
            return i;
    }
    return NotFound;
}

std::uint32_t String::FindLastOf(const char *set) const
{
    if (!set)
        return NotFound;
    // i runs one above the index it looks at, which lets the unsigned counter stop at 0.
    for (std::uint32_t i = m_length; i > 0; --i) {
        if (m_text[i - 1] && std::strchr(set, m_text[i - 1]))
            return i - 1;
    }
    return NotFound;
}

void String::Erase(std::uint32_t position, std::uint32_t count)
{
    if (position >= m_length || count == 0)
        return;
    if (count > m_length - position)
        count = m_length - position;
    // Removing everything needs no private copy of borrowed text; Resize(0) just lets go of it.
    if (count == m_length) {
        Resize(0);
        return;
    }
    Detach();
    // Closes the hole by moving the tail down: Erase(2, 2) on "abcdef" moves "ef" to index 2 and
    // leaves "abef".
    std::memmove(m_text + position, m_text + position + count, m_length - position - count);
    m_length -= count;
    m_text[m_length] = '\0';
}

void String::TrimLeft()
{
    std::uint32_t n = 0;
    // isspace needs a value in the unsigned char range, hence the cast. A zero character ends the
    // run here, while TrimRight strips it.
    while (n < m_length && std::isspace(static_cast<unsigned char>(m_text[n])))
        ++n;
    Erase(0, n);
}

void String::TrimRight()
{
    std::uint32_t n = m_length;
    // Zero characters are dropped too, which removes the unused tail left by a zero-filling
    // Resize.
    while (n > 0 && (m_text[n - 1] == '\0' || std::isspace(static_cast<unsigned char>(m_text[n - 1]))))
        --n;
    if (n != m_length)
        Resize(n);
}

std::uint32_t String::NormalizeLineEndings(const char *from, const char *to)
{
    if (!from || !*from)
        return 0;
    if (!to)
        to = "";
    const std::uint32_t fromLength = CheckedLength(std::strlen(from));
    const std::uint32_t toLength = CheckedLength(std::strlen(to));
    std::uint32_t pos = Find(from, fromLength, 0);
    if (pos == NotFound)
        return 0;
    // Building a separate result lets from and to point into this string, since its text stays put
    // until the move at the end.
    String result;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    while (pos != NotFound) {
        result.Append(m_text + start, pos - start);
        result.Append(to, toLength);
        // The search resumes after the match and reads the old text, so replacements are not
        // matched again. "a\r\nb\r\n" with "\r\n" to "\n" becomes "a\nb\n" and returns 2.
        start = pos + fromLength;
        ++count;
        pos = Find(from, fromLength, start);
    }
    result.Append(m_text + start, m_length - start);
    *this = std::move(result);
    return count;
}

bool operator==(const String &a, const String &b)
{
    // Equal lengths are required before memcmp, so it stays within both texts, and zero characters
    // are compared like others.
    return a.Length() == b.Length() && std::memcmp(a.Text(), b.Text(), a.Length()) == 0;
}

// ---- WString

WString::WString() noexcept : m_length(0), m_capacity(0), m_text(g_emptyWide) {}

WString::WString(const wchar_t *text) : WString()
{
    if (text && *text)
        Assign(text, CheckedLength(std::wcslen(text)));
}

WString::WString(const WString &other) : WString()
{
    if (other.m_length)
        Assign(other.m_text, other.m_length);
}

WString::WString(WString &&other) noexcept
    : m_length(other.m_length), m_capacity(other.m_capacity), m_text(other.m_text)
{
    // Resetting the source leaves one owner for the block, so it is freed once.
    other.m_length = 0;
    other.m_capacity = 0;
    other.m_text = g_emptyWide;
}

WString &WString::operator=(const WString &other)
{
    if (this != &other)
        Assign(other.m_text, other.m_length);
    return *this;
}

WString &WString::operator=(WString &&other) noexcept
{
    if (this != &other) {
        if (m_capacity)
            MemFree(m_text);
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        m_text = other.m_text;
        other.m_length = 0;
        other.m_capacity = 0;
        other.m_text = g_emptyWide;
    }
    return *this;
}

WString::~WString()
{
    if (m_capacity)
        MemFree(m_text);
}

WString WString::FromUuid(const Uuid &uuid, bool braces)
{
    wchar_t text[kUuidBracedTextLength + 1];
    FormatUuidW(uuid, text, kUuidBracedTextLength + 1, braces);
    return WString(text);
}

void WString::Resize(std::uint32_t n, SizePolicy policy)
{
    if (n == 0) {
        if (m_capacity)
            MemFree(m_text);
        m_text = g_emptyWide;
        m_length = m_capacity = 0;
        return;
    }
    if (!m_capacity || n > m_capacity || policy == SizePolicy::Exact) {
        // The old characters are carried over before the length changes, so the room must cover
        // the longer of the old and new lengths.
        const std::uint32_t units = StorageFor(n < m_length ? m_length : n, policy);
        wchar_t *storage;
        if (m_capacity) {
            // Units are characters here, so they are scaled to bytes, in size_t to keep the
            // product out of 32-bit arithmetic.
            storage = static_cast<wchar_t *>(MemRealloc(m_text, static_cast<std::size_t>(units) * sizeof(wchar_t)));
        } else {
            storage = static_cast<wchar_t *>(MemAlloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
            std::wmemcpy(storage, m_text, m_length);
        }
        m_text = storage;
        m_capacity = units - 1;
        m_text[m_capacity] = L'\0';
    }
    // Growth fills with zero characters, as String::Resize does.
    if (n > m_length)
        std::wmemset(m_text + m_length, L'\0', n - m_length);
    m_length = n;
    m_text[n] = L'\0';
}

WString &WString::Assign(const wchar_t *chars, std::uint32_t count)
{
    if (count == 0) {
        Resize(0);
        return *this;
    }
    // The copy is finished before our block is replaced, so chars may point into this string, and
    // a failed allocation leaves the old text in place.
    WString fresh;
    fresh.Resize(count);
    std::wmemcpy(fresh.m_text, chars, count);
    *this = std::move(fresh);
    return *this;
}

}  // namespace talvsrv
