/*
 * Keeps HTTP headers as name and value pairs in one growing byte buffer and renders them as text
 * lines. Set looks a name up with Find and then adds or overwrites, while Add appends without
 * looking. The entries are live objects in raw storage, so Clear must run their destructors before
 * the buffer is reused or released; Free, Wipe and the move assignment all go through it.
 */
#include "talvsrv/httpheaderlist.h"

#include <cctype>
#include <cstring>
#include <new>
#include <utility>

#include "talvsrv/allocation.h"

namespace talvsrv {

void WipeString(String &text)
{
    if (text.IsOwned())
        SecureZero(text.Data(), text.Capacity());
    text.Clear();
}

bool HasLineBreak(const String &text)
{
    for (std::uint32_t i = 0; i < text.Length(); ++i) {
        // NUL counts as a break too, as it would end the text early for code that reads C strings.
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return true;
    }
    return false;
}

bool HasLineBreak(const HttpHeaderList &headers)
{
    for (const HttpHeader *h = headers.Begin(); h != headers.End(); ++h) {
        if (HasLineBreak(h->Name) || HasLineBreak(h->Value))
            return true;
    }
    return false;
}

namespace {

// Names that a replacing Set adds once more instead of replacing.
const char *const kMultiValueNames[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"};

bool SameName(const String &name, const char *other, std::size_t otherLength)
{
    return name.Length() == otherLength && name.Compare(other) == 0;
}

bool IsMultiValueName(const char *name)
{
    const std::size_t length = std::strlen(name);
    for (const char *multi : kMultiValueNames) {
        if (std::strlen(multi) == length && String::Borrow(multi).Compare(name) == 0)
            return true;
    }
    return false;
}

const char *SkipSpace(const char *text)
{
    // The cast matters: isspace is undefined for a negative char.
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

}  // namespace

HttpHeaderList &HttpHeaderList::operator=(HttpHeaderList &&other) noexcept
{
    if (this != &other) {
        Free();
        Buffer::operator=(std::move(other));
    }
    return *this;
}

void HttpHeaderList::Add(const char *name, const char *value)
{
    HttpHeader entry{String(SkipSpace(name ? name : "")), String(SkipSpace(value ? value : ""))};
    std::uint8_t *slot = InsertGap(Length, sizeof(HttpHeader));
    // The gap is raw bytes, so the header is constructed in place, not assigned.
    new (slot) HttpHeader(std::move(entry));
}

void HttpHeaderList::Set(const char *name, const char *value, bool replace)
{
    if (!name)
        name = "";
    if (!value)
        value = "";
    while (*value == ' ')
        ++value;
    const HttpHeader *found = Find(name);
    if (found == End()) {
        Add(name, value);
        return;
    }
    if (!replace)
        return;
    // With "Cookie: a=1" present, setting Cookie to "b=2" gives two entries.
    if (IsMultiValueName(name)) {
        Add(name, value);
        return;
    }
    // Only the first match changes. Find returns a const pointer, so its index is used to reach
    // the writable entry.
    MutableBegin()[found - Begin()].Value.AssignText(value);
}

void HttpHeaderList::SetAll(const HttpHeaderList &other)
{
    // Set can grow this list, which would upset a walk over its own entries.
    if (&other == this)
        return;
    for (const HttpHeader *h = other.Begin(); h != other.End(); ++h)
        Set(h->Name.Text(), h->Value.Text(), true);
}

const HttpHeader *HttpHeaderList::Find(const char *name, const HttpHeader *from) const
{
    if (!name)
        name = "";
    const std::size_t length = std::strlen(name);
    const HttpHeader *end = End();
    // The entry at from is tested too; to go on after a hit, pass the entry behind it.
    for (const HttpHeader *h = from ? from : Begin(); h < end; ++h) {
        if (SameName(h->Name, name, length))
            return h;
    }
    return end;
}

String HttpHeaderList::Get(const char *name) const
{
    const HttpHeader *h = Find(name);
    return h == End() ? String() : h->Value;
}

void HttpHeaderList::Clear()
{
    const std::uint64_t n = Count();
    HttpHeader *entries = MutableBegin();
    for (std::uint64_t i = 0; i < n; ++i)
        entries[i].~HttpHeader();
    Length = 0;
}

void HttpHeaderList::Free()
{
    Clear();
    Buffer::Free();
}

void HttpHeaderList::Wipe()
{
    const std::uint64_t n = Count();
    HttpHeader *entries = MutableBegin();
    for (std::uint64_t i = 0; i < n; ++i) {
        WipeString(entries[i].Name);
        WipeString(entries[i].Value);
    }
    Free();
}

std::uint64_t HttpHeaderList::GetTextLength() const
{
    // The 4 added per header is for ": " and the line end: "Host" with "a.b" counts 4 + 3 + 4 =
    // 11.
    std::uint64_t total = 0;
    for (const HttpHeader *h = Begin(); h != End(); ++h)
        total += h->Name.Length() + h->Value.Length() + 4;
    return total;
}

void HttpHeaderList::AppendText(String &out) const
{
    const std::uint64_t extra = GetTextLength();
    // Past MaxLength the cast to 32 bits could cut the sum, so the reservation is skipped.
    if (extra != 0 && out.Length() + extra <= String::MaxLength)
        out.ReserveOnly(static_cast<std::uint32_t>(out.Length() + extra));
    // No blank line is added after the last header.
    for (const HttpHeader *h = Begin(); h != End(); ++h) {
        out.AppendString(h->Name);
        out.AppendText(": ");
        out.AppendString(h->Value);
        out.AppendText("\r\n");
    }
}

}  // namespace talvsrv
