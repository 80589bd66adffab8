// The credential switches of a command line (ParseCredentials).
#include <cstring>
#include <strings.h>

#include "talvsrv/allocation.h"
#include "talvsrv/credentials.h"
#include "talvsrv/debuglog.h"

namespace talvsrv {

namespace {

// Parsing decides by kind, not by spelling: several names in kSwitches share one kind, and
// TakesValue, IsSecret, TypeOf and Parser::Apply all switch on it. A new kind consumes the next
// argument unless TakesValue excludes it, and sets no credential type unless TypeOf lists it.
enum class Kind {
    User,
    Password,
    CertificateFile,
    PrivateKeyFile,
    PfxFile,
    NamedCertificate,
    KeyPassword,
    SmartCard,
    Token,
    CredentialsFile,
    CredentialFormat,
    Encoded,
    NoSecurity,
};

struct Switch
{
    // Stored without its leading dashes, which FindSwitch strips, and compared without regard to
    // case.
    const char *name;
    Kind kind;
    std::uint32_t offBit;  // option bit that turns this name off (0: never)
};

// U and P share kCredOptNoU, so one bit turns off the pair, while USER and PW each have a bit of
// their own. The aliases with 0 stay recognised whatever the options are.
const Switch kSwitches[] = {
    {"U", Kind::User, kCredOptNoU},
    {"USER", Kind::User, kCredOptNoUser},
    {"VELMUSER", Kind::User, 0},
    {"BMCUSER", Kind::User, 0},
    {"P", Kind::Password, kCredOptNoU},
    {"PW", Kind::Password, kCredOptNoPw},
    {"VELMPW", Kind::Password, 0},
    {"BMCPW", Kind::Password, 0},
    {"CERT", Kind::CertificateFile, kCredOptNoCert},
    {"CERTFILE", Kind::CertificateFile, kCredOptNoCert},
    {"VELMCERT", Kind::CertificateFile, 0},
    {"BMCCERT", Kind::CertificateFile, 0},
    {"KEY", Kind::PrivateKeyFile, kCredOptNoKey},
    {"VELMKEY", Kind::PrivateKeyFile, 0},
    {"BMCKEY", Kind::PrivateKeyFile, 0},
    {"PFX", Kind::PfxFile, kCredOptNoPfx},
    {"VELMPFX", Kind::PfxFile, 0},
    {"BMCPFX", Kind::PfxFile, 0},
    {"NC", Kind::NamedCertificate, kCredOptNoNc},
    {"NAMEDCERT", Kind::NamedCertificate, 0},
    {"KP", Kind::KeyPassword, kCredOptNoKp},
    {"VELMKP", Kind::KeyPassword, 0},
    {"BMCKP", Kind::KeyPassword, 0},
    {"CAC", Kind::SmartCard, kCredOptNoCac},
    {"SMARTCARD", Kind::SmartCard, 0},
    {"ST", Kind::Token, kCredOptNoSt},
    {"AUTHTOKEN", Kind::Token, 0},
    {"SESSIONTOKEN", Kind::Token, 0},
    {"C", Kind::CredentialsFile, kCredOptNoC},
    {"CREDFILE", Kind::CredentialsFile, 0},
    {"VELMCRED", Kind::CredentialsFile, 0},
    {"BMCCRED", Kind::CredentialsFile, 0},
    {"CREDFMT", Kind::CredentialFormat, 0},
    {"VELMCREDFMT", Kind::CredentialFormat, 0},
    {"BMCCREDFMT", Kind::CredentialFormat, 0},
    {"ENC", Kind::Encoded, kCredOptNoEnc},
    {"NOSEC", Kind::NoSecurity, kCredOptNoNosec},
};

bool TakesValue(Kind k)
{
    // These three stand alone: the argument after them is examined as a possible switch itself
    // instead of being consumed as a value.
    return k != Kind::SmartCard && k != Kind::Encoded && k != Kind::NoSecurity;
}

// Values hidden from the process's argument list once copied.
bool IsSecret(Kind k) { return k == Kind::User || k == Kind::Password || k == Kind::KeyPassword || k == Kind::Token; }

// The credential type a switch sets (0: none of its own).
std::uint32_t TypeOf(Kind k, bool encoded)
{
    // Only the user types depend on `encoded`; a certificate's key password records its encoding
    // in bKeyPasswordEncoded instead. The kinds that fall to 0 are handled in Parser::Apply
    // without TakeType.
    switch (k) {
    case Kind::User:
    case Kind::Password:
    case Kind::CredentialsFile:
        return encoded ? BREL_CredentialType_ObscuredUserAndPassword : BREL_CredentialType_UserAndPassword;
    case Kind::CertificateFile:
    case Kind::PrivateKeyFile:
    case Kind::PfxFile:
    case Kind::NamedCertificate:
    case Kind::KeyPassword:
        return BREL_CredentialType_Certificate;
    case Kind::SmartCard:
        return BREL_CredentialType_SmartCard;
    case Kind::Token:
        return BREL_CredentialType_SessionToken;
    default:
        return 0;
    }
}

// Both forms count as one family, so a name and a password can share a record even when the form
// held differs from the form wanted.
bool IsUserType(std::uint32_t t)
{
    return t == BREL_CredentialType_UserAndPassword || t == BREL_CredentialType_ObscuredUserAndPassword;
}

// Returns null for whatever is not an active credential switch, and the caller then keeps that
// argument. For example, "--pw" and "-PW" both find PW, but with kCredOptSingleDashPassThrough
// only the double-dash form does. A lone "-" or "--" carries no name and is kept as well.
const Switch *FindSwitch(const char *argument, std::uint32_t options)
{
    const char *name = nullptr;
    if (argument[0] == '-' && argument[1] == '-')
        name = argument + 2;
    else if (argument[0] == '-' && argument[1] != '\0' && !(options & kCredOptSingleDashPassThrough))
        name = argument + 1;
    if (!name || !*name)
        return nullptr;
    for (const Switch &s : kSwitches) {
        // An offBit of 0 passes this test under any options. A name that is turned off reads as
        // unknown, so it stays in the command line for the caller.
        if ((s.offBit & options) == 0 && strcasecmp(s.name, name) == 0)
            return &s;
    }
    return nullptr;
}

// Writes in place up to the terminator, so the argument keeps its length. The volatile pointer
// keeps the compiler from dropping the writes. The text must be writable, and its value must
// already have been copied.
void Overwrite(char *text)
{
    for (volatile char *p = text; *p; ++p)
        *p = 'X';
}

// The text held before is overwritten and freed first, so a repeated switch leaves its last value:
// "-U one -U two" ends with "two".
void SetText(char *&slot, const char *value)
{
    FreeObscuredString(slot);
    slot = DuplicateString(value);
}

// Applies one switch at a time to a borrowed record, where CredentialType 0 means that no type has
// been chosen yet. Any nonzero result ends the parse, and ParseCredentials then frees what the
// record holds.
struct Parser
{
    BREL_Credentials *record;
    // Once set it stays set for the rest of the command line, so it also governs switches that
    // come later.
    bool encoded = false;

    // The record takes the switch's type: -15 when it already holds another one.
    TALVSRV_RC TakeType(Kind kind)
    {
        const std::uint32_t wanted = TypeOf(kind, encoded);
        const std::uint32_t held = record->CredentialType;
        if (held == 0) {
            record->CredentialType = wanted;
            // The certificate texts are copies made by SetText, so the record is marked as their
            // owner when it first takes this type.
            if (wanted == BREL_CredentialType_Certificate)
                record->Certificate.bOwnsTexts = 1;
            return 0;
        }
        // The held type is left as it is, so an obscured record does not fall back to plain when a
        // plain user switch follows.
        if (held == wanted || (IsUserType(held) && IsUserType(wanted)))
            return 0;
        TALVSRV_TRACE(2, "ParseCredentials: Conflicting credential types\n");
        return TALVSRV_RC_ConflictingOptions;
    }

    TALVSRV_RC MarkEncoded()
    {
        // Makes the order of switches irrelevant. In "-KP x -ENC" the key password is already
        // stored and gets its flag here; in "-ENC -KP x" Apply sets the flag from `encoded`. A
        // user type is likewise upgraded here or chosen by TypeOf.
        encoded = true;
        if (record->CredentialType == BREL_CredentialType_UserAndPassword)
            record->CredentialType = BREL_CredentialType_ObscuredUserAndPassword;
        else if (record->CredentialType == BREL_CredentialType_Certificate)
            record->Certificate.bKeyPasswordEncoded = 1;
        return 0;
    }

    // `value` must be non-null for the kinds that TakesValue accepts, since it is used unchecked;
    // the other kinds ignore it. The type is claimed before a text is stored, so a conflicting
    // switch leaves the stored texts alone.
    TALVSRV_RC Apply(Kind kind, char *value)
    {
        TALVSRV_RC rc = 0;
        switch (kind) {
        case Kind::User:
        case Kind::Password:
            if ((rc = TakeType(kind)) != 0)
                return rc;
            SetText(kind == Kind::User ? record->User.pszUserName : record->User.pszPassword, value);
            return 0;
        case Kind::CertificateFile:
        case Kind::PrivateKeyFile:
        case Kind::PfxFile:
        case Kind::NamedCertificate:
        case Kind::KeyPassword: {
            if ((rc = TakeType(kind)) != 0)
                return rc;
            auto &c = record->Certificate;
            // A reference to the pointer field itself, so that SetText can free the old text and
            // put the copy in its place.
            char *&slot = kind == Kind::CertificateFile   ? c.pszCertificateFile
                          : kind == Kind::PrivateKeyFile  ? c.pszPrivateKeyFile
                          : kind == Kind::PfxFile         ? c.pszPfxFile
                          : kind == Kind::NamedCertificate ? c.pszNamedCertificate
                                                           : c.pszKeyPassword;
            SetText(slot, value);
            if (kind == Kind::KeyPassword)
                c.bKeyPasswordEncoded = encoded ? 1 : 0;
            return 0;
        }
        case Kind::SmartCard:
            return TakeType(kind);
        case Kind::Token: {
            const std::size_t n = std::strlen(value);
            // Tested before TakeType, so an oversized token changes neither the type nor a token
            // stored earlier.
            if (n > kBrelMaxTokenLength) {
                TALVSRV_TRACE(2, "ParseCredentials: Token is too large\n");
                return -2;
            }
            if ((rc = TakeType(kind)) != 0)
                return rc;
            // Clears the whole buffer first, so a shorter token leaves nothing of a longer one:
            // after 10 bytes and then 4, bytes 4 to 9 are zero. TokenLength, not a terminator,
            // marks the end.
            SecureZero(record->SessionToken.Token, sizeof(record->SessionToken.Token));
            std::memcpy(record->SessionToken.Token, value, n);
            record->SessionToken.TokenLength = static_cast<std::uint32_t>(n);
            return 0;
        }
        case Kind::CredentialsFile: {
            if ((rc = TakeType(kind)) != 0)
                return rc;
            // Remembered before loading, because the load works on the same record and may leave
            // the plain type there; the obscured type is then put back below.
            const bool wasEncoded = record->CredentialType == BREL_CredentialType_ObscuredUserAndPassword;
            rc = LoadCredentialsFromFile(record, value);
            if (rc != 0) {
                TALVSRV_TRACE(2, "ParseCredentials: Failed to load credentials\n");
                return rc;
            }
            if (wasEncoded && record->CredentialType == BREL_CredentialType_UserAndPassword)
                record->CredentialType = BREL_CredentialType_ObscuredUserAndPassword;
            return 0;
        }
        case Kind::CredentialFormat:
            if (strcasecmp(value, "encoded") == 0)
                return MarkEncoded();
            // "plain" changes nothing in the record, but it is refused once `encoded` is set,
            // because the two formats contradict each other.
            if (strcasecmp(value, "plain") == 0) {
                if (encoded) {
                    TALVSRV_TRACE(2, "ParseCredentials: Conflicting credential formats\n");
                    return TALVSRV_RC_ConflictingOptions;
                }
                return 0;
            }
            TALVSRV_TRACE(2, "ParseCredentials: Invalid credential format: %s\n", value);
            return -2;
        case Kind::Encoded:
            return MarkEncoded();
        case Kind::NoSecurity:
            if (record->CredentialType != 0) {
                TALVSRV_TRACE(2, "ParseCredentials: Conflicting credential types\n");
                return TALVSRV_RC_ConflictingOptions;
            }
            record->CredentialType = BREL_CredentialType_None;
            return 0;
        }
        return 0;
    }

    // The combinations of certificate options that cannot go together.
    TALVSRV_RC CheckCertificate() const
    {
        // Runs after the last switch, because a certificate and its key may come in either order
        // and a pair can only be judged once both had their chance.
        if (record->CredentialType != BREL_CredentialType_Certificate)
            return 0;
        const auto &c = record->Certificate;
        const bool pfx = c.pszPfxFile, cert = c.pszCertificateFile, key = c.pszPrivateKeyFile,
                   named = c.pszNamedCertificate;
        // A PFX file excludes the other three sources, and a named certificate excludes both
        // files. Certificate plus key passes this test and the next one; certificate plus PFX
        // fails here.
        if ((pfx && (cert || key || named)) || (cert && named) || (named && key)) {
            TALVSRV_TRACE(2, "ParseCredentials: Conflicting certificate options\n");
            return TALVSRV_RC_ConflictingOptions;
        }
        if (cert && !key) {
            TALVSRV_TRACE(2, "ParseCredentials: Private key is required for certificate\n");
            return TALVSRV_RC_ConflictingOptions;
        }
        return 0;
    }
};

}  // namespace

// On success *argv becomes a newly allocated array without the credential switches and their
// values; its entries still point at the original strings, and the old array is not freed. On
// failure *argc and *argv keep their values and the record's contents are freed, but secret
// arguments may already be overwritten.
TALVSRV_RC ParseCredentials(BREL_Credentials *record, int *argc, char ***argv, std::uint32_t options)
{
    if (!record)
        return -2;
    InitCredentials(record);
    if (!argc || !argv || !*argv || *argc < 0)
        return -2;
    const int count = *argc;
    char **arguments = *argv;
    // At most `count` arguments are kept, and the extra slot holds the closing null pointer.
    char **kept = static_cast<char **>(MemAllocZeroed(static_cast<std::size_t>(count) + 1, sizeof(char *)));
    int keptCount = 0;
    // The program name is kept without being looked up, which is why the loop starts at 1.
    if (count > 0)
        kept[keptCount++] = arguments[0];

    Parser parser{record};
    TALVSRV_RC rc = 0;
    for (int i = 1; i < count && rc == 0; ++i) {
        char *argument = arguments[i];
        const Switch *s = argument ? FindSwitch(argument, options) : nullptr;
        if (!s) {
            kept[keptCount++] = argument;
            continue;
        }
        char *value = nullptr;
        if (TakesValue(s->kind)) {
            // The next argument is taken as the value even if it begins with a dash. With none
            // left, the parse ends with -14.
            if (i + 1 >= count || !arguments[i + 1]) {
                TALVSRV_TRACE(2, "ParseCredentials: Missing parameter after %s switch\n", argument);
                rc = -14;
                break;
            }
            value = arguments[++i];
        }
        rc = parser.Apply(s->kind, value);
        // Done whatever Apply returned, so a rejected secret is hidden too. It must follow Apply,
        // which copies the text.
        if (value && IsSecret(s->kind))
            Overwrite(value);
    }
    if (rc == 0)
        rc = parser.CheckCertificate();
    if (rc != 0) {
        FreeCredentials(record);
        MemFree(kept);
        return rc;
    }
    kept[keptCount] = nullptr;
    *argc = keptCount;
    *argv = kept;
    return 0;
}

}  // namespace talvsrv
