#pragma once
// Fixed values of the controller channel's crypto that both ends must share: the library and
// the controller simulator include this header. These are values of this system's own
// choosing.
#include <cstddef>

namespace talvsrv {
namespace crypto {

// Label (8 characters) and context (14 characters) of the traffic-key derivation 0x208. Its
// fixed input is: counter 1 (u32 little-endian), the label, a zero byte, the context, the
// output length in bits 512 (u32 little-endian): 31 bytes.
constexpr char kKdfLabel[] = "BRELTKEY";
constexpr char kKdfContext[] = "VelmChannelKey";
constexpr std::size_t kKdfLabelLength = sizeof(kKdfLabel) - 1;
constexpr std::size_t kKdfContextLength = sizeof(kKdfContext) - 1;
static_assert(kKdfLabelLength == 8, "the derivation label has 8 characters");
static_assert(kKdfContextLength == 14, "the derivation context has 14 characters");

// The issuer of the controller's factory default certificate, as OpenSSL prints it with RFC
// 2253 escaping, ", " between the elements and the certificate's order (the library compares
// printed issuers with it).
constexpr char kDefaultIssuerText[] =
    "C=US, ST=Oregon, L=Portland, O=Talv Systems, OU=Velm Management Controller, CN=Velm Default CA 01";
static_assert(sizeof(kDefaultIssuerText) - 1 == 97, "the default issuer text has 97 characters");

// The same name as entries (short field name, value), in order, for building such a
// certificate.
struct IssuerEntry
{
    const char *field;
    const char *value;
};
constexpr IssuerEntry kDefaultIssuerEntries[] = {
    {"C", "US"},
    {"ST", "Oregon"},
    {"L", "Portland"},
    {"O", "Talv Systems"},
    {"OU", "Velm Management Controller"},
    {"CN", "Velm Default CA 01"},
};

}  // namespace crypto
}  // namespace talvsrv
