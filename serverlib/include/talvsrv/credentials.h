#pragma once
// Controller credentials: the one record every login of the library takes (channel security,
// the Redfish transports, the HTTP client), its normalised copy, the credentials file, the
// command-line switches and the obscuring of passwords.
//
// A caller may fill any type. ProcessCredentials turns it into the library's own copy, which
// holds only type 1, 2, 3, 5, 8 or 9: user names and passwords obscured, certificates loaded
// into a PublicKeyContext. Passwords, key passwords and tokens never reach a log: "(hidden)".
// Operations return TALVSRV_RC codes (talvsrv/resultcode.h).
#include <cstddef>
#include <cstdint>

#include "talvsrv/resultcode.h"

namespace talvsrv {

namespace crypto {
class PublicKeyContext;
}

enum BREL_CredentialType : std::uint32_t {
    BREL_CredentialType_Default = 0,
    BREL_CredentialType_None = 1,
    BREL_CredentialType_SystemService = 2,
    BREL_CredentialType_Stored = 3,
    BREL_CredentialType_UserAndPassword = 4,          // clear texts
    BREL_CredentialType_ObscuredUserAndPassword = 5,  // obscured texts (ObscureString)
    BREL_CredentialType_Certificate = 6,
    BREL_CredentialType_SmartCard = 7,
    BREL_CredentialType_PublicKey = 8,
    BREL_CredentialType_SessionToken = 9,
};

// Longest session token (characters).
constexpr std::size_t kBrelMaxTokenLength = 96;

// One fixed-size record, cleared before use and wiped with zeros when freed. The fields after
// the type depend on it.
struct BREL_Credentials
{
    std::uint32_t CredentialType;
    union {
        struct
        {
            char *pszUserName;
            char *pszPassword;
        } User;  // types 4 and 5
        struct
        {
            char *pszNamedCertificate;
            char *pszPfxFile;
            char *pszCertificateFile;
            char *pszPrivateKeyFile;
            char *pszKeyPassword;
            std::uint32_t bKeyPasswordEncoded;
            // 1 when the record owns the five texts above (ParseCredentials fills it so), 0 when
            // they belong to the caller.
            std::uint32_t bOwnsTexts;
            const void *pPfx;
            std::uint64_t PfxLength;
            const void *pCertificate;
            std::uint64_t CertificateLength;
            const void *pPrivateKey;
            std::uint64_t PrivateKeyLength;
        } Certificate;  // type 6
        struct
        {
            crypto::PublicKeyContext *pContext;
            std::uint32_t bBorrowed;  // 1: the caller owns the context
        } PublicKey;  // type 8
        struct
        {
            std::uint32_t TokenLength;
            char Token[kBrelMaxTokenLength + 1];
        } SessionToken;  // type 9
    };
};

// Clears the record.
void InitCredentials(BREL_Credentials *record);

// The library's own copy of the caller's record (read only); `out` is cleared first, and on
// failure it is freed and cleared again (apart from the type field for types 2 and 3).
// 0; -2 for a missing user name or password, an unknown type or no certificate source; -4 for
// types 2, 3, 7 and named certificates; -8 when a certificate or key does not load.
TALVSRV_RC ProcessCredentials(const BREL_Credentials *in, BREL_Credentials *out);

// An own record of the library's: replaced by the processed copy of `in` (ProcessCredentials;
// null gives type 1, none). On failure the record is freed and left as type 1. The result is
// ProcessCredentials's.
TALVSRV_RC ReplaceCredentials(BREL_Credentials *own, const BREL_Credentials *in);
// The clear user name and password of a type-5 record, new texts (free both with
// FreeObscuredString; an empty text was obscured to nothing and gives null). False, with both
// null, when either does not decode.
bool UnobscureUserAndPassword(const BREL_Credentials *record, char **user, char **password);

// Types 4 and 5: overwrites and frees both texts; type 6 with bOwnsTexts: the same for its
// texts; type 8 not borrowed: destroys the key context. Then wipes the record. Null is ignored.
void FreeCredentials(BREL_Credentials *record);

// The credentials file: lines of name=value ("credfmt" plain or encoded, "user", "password";
// names in any case; "#" and ";" start comments). The file must be a regular file owned by the
// caller and neither readable nor writable by group or others. 0; -1 when it cannot be read or
// is refused; -16 when user or password is missing (the record is then freed).
TALVSRV_RC LoadCredentialsFromFile(BREL_Credentials *record, const char *fileName);
// Writes a record of type 4 or 5 as an encoded credentials file: a new file of mode 0600 written
// beside the target and renamed over it (a link at the name is replaced, never followed).
// 0; -1 when it cannot be created or written; -16 for any other type.
TALVSRV_RC SaveCredentialsToFile(const BREL_Credentials *record, const char *fileName);

// Option bits of ParseCredentials.
constexpr std::uint32_t kCredOptSingleDashPassThrough = 0x1;
constexpr std::uint32_t kCredOptNoU = 0x2;      // U and P
constexpr std::uint32_t kCredOptNoUser = 0x4;   // USER
constexpr std::uint32_t kCredOptNoPw = 0x8;     // PW
constexpr std::uint32_t kCredOptNoCert = 0x10;  // CERT, CERTFILE
constexpr std::uint32_t kCredOptNoKey = 0x20;
constexpr std::uint32_t kCredOptNoPfx = 0x40;
constexpr std::uint32_t kCredOptNoNc = 0x80;
constexpr std::uint32_t kCredOptNoKp = 0x100;
constexpr std::uint32_t kCredOptNoCac = 0x200;
constexpr std::uint32_t kCredOptNoSt = 0x400;
constexpr std::uint32_t kCredOptNoC = 0x800;
constexpr std::uint32_t kCredOptNoEnc = 0x1000;
constexpr std::uint32_t kCredOptNoNosec = 0x2000;

// Takes the credential switches out of an argument list into a cleared record (which then owns
// every text it holds: free it with FreeCredentials). On success *argc and *argv are replaced by
// argument 0 and the remaining arguments, in a new array (free it with MemFree; the texts stay
// the caller's). The values of user, password, key-password and token switches are overwritten
// with "X" in the caller's array once copied. 0, -2, -14 (a switch without its value) or -15
// (conflicting options); on failure the record is freed and *argc, *argv are unchanged.
TALVSRV_RC ParseCredentials(BREL_Credentials *record, int *argc, char ***argv, std::uint32_t options);

// A new obscured text (free with FreeObscuredString): the text, a check value and a random mask,
// in base64. Hides a password from casual reading; it is not encryption. Null for a null or
// empty text.
char *ObscureString(const char *text);
// A new clear text (free with FreeObscuredString), or null when `text` is not a valid obscured
// text.
char *UnobscureString(const char *text);
// Overwrites every character with 0xFF, then frees the text. Null is ignored.
void FreeObscuredString(char *text);

}  // namespace talvsrv
