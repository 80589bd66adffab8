#pragma once
// talvsrv::HttpHeaderList: the header fields of one HTTP request or response, in the order they
// were added. A Buffer of HttpHeader entries (its length counts bytes). Names are compared
// without regard to letter case, and only when they have the same length.
//
// Set replaces the value of an existing field in place (the field keeps its position and its
// name as first added), except for the names that may appear more than once (Cookie,
// Set-Cookie, Connection, Server-Timing, Via), which get a further entry.
#include <cstdint>

#include "talvsrv/buffer.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

struct HttpHeader
{
    String Name;
    String Value;
};

struct HttpHeaderList : Buffer
{
    HttpHeaderList() = default;
    HttpHeaderList(HttpHeaderList &&other) noexcept = default;
    HttpHeaderList &operator=(HttpHeaderList &&other) noexcept;
    ~HttpHeaderList() { Free(); }

    std::uint64_t Count() const { return Length / sizeof(HttpHeader); }
    const HttpHeader *Begin() const { return reinterpret_cast<const HttpHeader *>(Data); }
    const HttpHeader *End() const { return Data ? Begin() + Count() : Begin(); }
    const HttpHeader &At(std::uint64_t i) const { return Begin()[i]; }

    // Appends a field; leading white space (as isspace) is dropped from name and value.
    void Add(const char *name, const char *value);
    // Leading blanks of the value are skipped. No field of that name: Add. A field of that name
    // and `replace` false: nothing changes. Otherwise see above.
    void Set(const char *name, const char *value, bool replace);
    // Set in replace mode for every field of `other`, in its order.
    void SetAll(const HttpHeaderList &other);
    // The first field at or after `from` (null: the first field) whose name matches; End() when
    // none.
    const HttpHeader *Find(const char *name, const HttpHeader *from = nullptr) const;
    // A copy of the value of the first matching field; empty when none.
    String Get(const char *name) const;
    // Destroys every field; the storage is kept.
    void Clear();
    // Destroys every field and frees the storage.
    void Free();
    // Overwrites every name and value (they may hold credentials), then Free.
    void Wipe();
    // Sum over the fields of name length + value length + 4 (": " and "\r\n").
    std::uint64_t GetTextLength() const;
    // Appends "name: value\r\n" for every field in order.
    void AppendText(String &out) const;

private:
    HttpHeader *MutableBegin() { return reinterpret_cast<HttpHeader *>(Data); }
};

// Overwrites the characters of `text` (they may be a credential) and empties it.
void WipeString(String &text);

// True when the text holds a byte that would end a request line or header line early (CR,
// LF or NUL); such a text must not be sent.
bool HasLineBreak(const String &text);
// The same for any name or value of the list.
bool HasLineBreak(const HttpHeaderList &headers);

}  // namespace talvsrv
