/*
 * Builds the answers of control commands and reads their arguments. The readers return false for a
 * bad value instead of throwing, so a command can turn it into Fail.
 */
#include "controlutil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace velmsim {
namespace control {

Json::Value Ok()
{
    Json::Value r;
    r["ok"] = true;
    return r;
}

Json::Value Fail(const std::string &text)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = text;
    return r;
}

// Texts are read with base 0, so "0x0FFF" is 4095, "010" is 8 and "10" is 10.
bool ReadNumber(const Json::Value &v, std::uint64_t *out)
{
    if (v.isUInt64()) {
        *out = v.asUInt64();
        return true;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char *end = nullptr;
        // strtoull reports overflow only through errno and does not clear it, so an old error
        // would look like a new one.
        errno = 0;
        const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
        // strtoull would accept "-1" and wrap it to a huge value; *end catches trailing
        // characters, as in "12x".
        if (errno || s.empty() || *end || s[0] == '-')
            return false;
        *out = n;
        return true;
    }
    return false;
}

bool NumberOf(const Json::Value &c, const char *key, std::uint64_t fallback, std::uint64_t max, std::uint64_t *out)
{
    if (!c.isMember(key)) {
        *out = fallback;
        return true;
    }
    std::uint64_t n = 0;
    // On failure the output keeps its old value.
    if (!ReadNumber(c[key], &n) || n > max)
        return false;
    *out = n;
    return true;
}

// With neither member the result is empty bytes and true.
bool BytesOf(const Json::Value &c, Bytes *out)
{
    if (c.isMember("hex"))
        return c["hex"].isString() && FromHex(c["hex"].asString(), out);
    const std::string text = c.get("text", "").asString();
    out->assign(text.begin(), text.end());
    return true;
}

std::string Compact(const Json::Value &v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

bool ParseJson(const std::string &text, Json::Value *out, std::string *error)
{
    Json::CharReaderBuilder b;
    b["allowComments"] = false;
    b["strictRoot"] = true;
    b["failIfExtra"] = true;
    b["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string ignored;
    // The reader throws when the nesting goes past stackLimit; the catch turns that into an
    // ordinary parse failure.
    try {
        return reader->parse(text.data(), text.data() + text.size(), out, error ? error : &ignored);
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return false;
    }
}

std::string Lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace control
}  // namespace velmsim
