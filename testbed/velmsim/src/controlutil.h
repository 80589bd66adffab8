#pragma once
// Small helpers of the controller features' control commands.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "wire.h"

namespace velmsim {
namespace control {

Json::Value Ok();
Json::Value Fail(const std::string &text);
// Numbers may come as JSON integers or as texts ("0x0FFF"); false for anything else.
bool ReadNumber(const Json::Value &v, std::uint64_t *out);
// The number under `key`, `fallback` when absent; false when present but not a number or above `max`.
bool NumberOf(const Json::Value &c, const char *key, std::uint64_t fallback, std::uint64_t max, std::uint64_t *out);
// Bytes from "text" or "hex" (hex wins); false when "hex" is not hex.
bool BytesOf(const Json::Value &c, Bytes *out);
std::string Compact(const Json::Value &v);
bool ParseJson(const std::string &text, Json::Value *out, std::string *error);
std::string Lower(std::string s);

}  // namespace control
}  // namespace velmsim
