// The credentials record: normalising a caller's record into the library's own copy, and
// freeing it.
#include <cerrno>
#include <cstring>

#include "talvsrv/allocation.h"
#include "talvsrv/credentials.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/fileutil.h"
#include "talvsrv/pkcontext.h"

namespace talvsrv {

namespace {

// Reads a whole file whose bytes are wiped when the holder goes (keys and PKCS #12 files): a
// file the administrator named, so a link or a pipe at its name is refused.
struct SecretFile
{
    FileBuffer file;
    bool Read(const char *name)
    {
        if (!name)
            return false;
        if (ReadNamedFileIntoBuffer(file, name))
            return true;
        // errno tells why the read was refused: ELOOP for a link, EINVAL for something that is not
        // a regular file. Other failures return false without a log line here.
        if (errno == ELOOP)
            TALVSRV_TRACE(2, "ProcessCredentials: %s is a symbolic link; it is not read\n", name);
        else if (errno == EINVAL)
            TALVSRV_TRACE(2, "ProcessCredentials: %s is not a regular file; it is not read\n", name);
        return false;
    }
    // The body runs before the member buffer is destroyed, so the bytes are overwritten while they
    // still exist. This also covers the early returns in LoadCertificateWith. Contents.Data is
    // null when nothing was read.
    ~SecretFile()
    {
        if (file.Contents.Data)
            SecureZero(file.Contents.Data, file.Contents.Length);
    }
};

// Takes the pointer by reference so that the record's field is cleared together with the text and
// no stale address stays in it.
void FreeText(char *&text)
{
    FreeObscuredString(text);
    text = nullptr;
}

// Loads the certificate of a type-6 record into a new context. 0, -2, -4 or the import's code.
TALVSRV_RC LoadCertificateWith(const BREL_Credentials &in, const char *keyPassword,
                               crypto::PublicKeyContext &context)
{
    // The sources are tried in a fixed order and the first one filled in decides. With both
    // pszPfxFile and pPfx set, only the file is used, and if it cannot be read the result is -1,
    // without falling back to the copy in memory. A certificate and key pair counts only when both
    // halves are given.
    const auto &c = in.Certificate;
    if (c.pszNamedCertificate) {
        TALVSRV_TRACE(2, "ProcessCredentials: Unsupported certificate options\n");
        return -4;
    }
    if (c.pszPfxFile) {
        SecretFile pfx;
        if (!pfx.Read(c.pszPfxFile))
            return -1;
        return context.ImportPFX(pfx.file.Contents.Data, pfx.file.Contents.Length, keyPassword,
                                 crypto::kFormatDer);
    }
    if (c.pPfx && c.PfxLength)
        return context.ImportPFX(c.pPfx, c.PfxLength, keyPassword, crypto::kFormatDer);
    if (c.pszCertificateFile && c.pszPrivateKeyFile) {
        SecretFile certificate;
        if (!certificate.Read(c.pszCertificateFile))
            return -1;
        TALVSRV_RC rc = context.ImportCertificate(certificate.file.Contents.Data, certificate.file.Contents.Length,
                                                  crypto::kFormatDetect);
        if (rc != 0)
            return rc;
        SecretFile key;
        if (!key.Read(c.pszPrivateKeyFile))
            return -1;
        return context.ImportPrivateKey(key.file.Contents.Data, key.file.Contents.Length, keyPassword,
                                        crypto::kFormatDetect);
    }
    if (c.pCertificate && c.CertificateLength && c.pPrivateKey && c.PrivateKeyLength) {
        const TALVSRV_RC rc = context.ImportCertificate(c.pCertificate, c.CertificateLength, crypto::kFormatDetect);
        if (rc != 0)
            return rc;
        return context.ImportPrivateKey(c.pPrivateKey, c.PrivateKeyLength, keyPassword,
                                        crypto::kFormatDetect);
    }
    TALVSRV_TRACE(2, "ProcessCredentials: Invalid certificate parameters\n");
    return -2;
}

// A key password marked encoded is an obscured text: it is unobscured for the import only.
TALVSRV_RC LoadCertificate(const BREL_Credentials &in, crypto::PublicKeyContext &context)
{
    const char *given = in.Certificate.pszKeyPassword;
    if (!given || !in.Certificate.bKeyPasswordEncoded)
        return LoadCertificateWith(in, given, context);
    // There is a single exit after the import, so the clear text is freed whether or not the
    // import worked. A text that cannot be unobscured gives -1, which ProcessCredentials turns
    // into -8.
    char *clear = UnobscureString(given);
    if (!clear) {
        TALVSRV_TRACE(2, "ProcessCredentials: The encoded key password (hidden) is not a valid encoded text\n");
        return -1;
    }
    const TALVSRV_RC rc = LoadCertificateWith(in, clear, context);
    FreeObscuredString(clear);
    return rc;
}

}  // namespace

void InitCredentials(BREL_Credentials *record)
{
    if (record)
        std::memset(record, 0, sizeof(*record));
}

// CredentialType selects what is released, so it must agree with the fields that were filled in.
// The record must have been initialised before, since its pointers are read here.
void FreeCredentials(BREL_Credentials *record)
{
    if (!record)
        return;
    switch (record->CredentialType) {
    case BREL_CredentialType_UserAndPassword:
    case BREL_CredentialType_ObscuredUserAndPassword:
        FreeText(record->User.pszUserName);
        FreeText(record->User.pszPassword);
        break;
    case BREL_CredentialType_Certificate:
        if (record->Certificate.bOwnsTexts) {
            FreeText(record->Certificate.pszNamedCertificate);
            FreeText(record->Certificate.pszPfxFile);
            FreeText(record->Certificate.pszCertificateFile);
            FreeText(record->Certificate.pszPrivateKeyFile);
            FreeText(record->Certificate.pszKeyPassword);
        }
        break;
    case BREL_CredentialType_PublicKey:
        // A context that ProcessCredentials built from a certificate has bBorrowed 0 and is
        // deleted here. One handed in by a caller has bBorrowed 1 and stays alive, because the
        // caller still holds it.
        if (!record->PublicKey.bBorrowed)
            delete record->PublicKey.pContext;
        record->PublicKey.pContext = nullptr;
        break;
    default:
        break;
    }
    // Reached for every type, so a session token, which has no case above, is wiped as well.
    SecureZero(record, sizeof(*record));
}

// The old credentials are released before the new ones are looked at, so a failure leaves no
// credentials rather than the previous ones. A null `in` is the way to clear the record and
// returns 0. `own` must not be null.
TALVSRV_RC ReplaceCredentials(BREL_Credentials *own, const BREL_Credentials *in)
{
    FreeCredentials(own);
    TALVSRV_RC rc = 0;
    if (in)
        rc = ProcessCredentials(in, own);
    // A failed ProcessCredentials can leave a type behind, such as Stored with -4; this clears it
    // before None is set.
    if (rc != 0)
        FreeCredentials(own);
    if (!in || rc != 0)
        own->CredentialType = BREL_CredentialType_None;
    return rc;
}

// Both texts come out or neither does: if the user decodes and the password does not, the user
// text is freed and both outputs are null. A field that was null in the record gives a null output
// and is no failure. On success the caller frees both with FreeObscuredString.
bool UnobscureUserAndPassword(const BREL_Credentials *record, char **user, char **password)
{
    const char *obscuredUser = record->User.pszUserName;
    const char *obscuredPassword = record->User.pszPassword;
    *user = UnobscureString(obscuredUser);
    *password = UnobscureString(obscuredPassword);
    if ((*user || !obscuredUser) && (*password || !obscuredPassword))
        return true;
    FreeObscuredString(*user);
    FreeObscuredString(*password);
    *user = nullptr;
    *password = nullptr;
    return false;
}

// `out` is cleared without being freed, so anything it owned must be released first, as
// ReplaceCredentials does. It must also be a different record from `in`, which is read only after
// the clearing.
TALVSRV_RC ProcessCredentials(const BREL_Credentials *in, BREL_Credentials *out)
{
    if (!out)
        return -2;
    InitCredentials(out);
    if (!in)
        return -2;
    switch (in->CredentialType) {
    case BREL_CredentialType_Default:
    case BREL_CredentialType_None:
        TALVSRV_TRACE(8, "ProcessCredentials: CredentialType = %s\n",
                      in->CredentialType == BREL_CredentialType_Default ? "Default" : "None");
        out->CredentialType = BREL_CredentialType_None;
        return 0;
    case BREL_CredentialType_SystemService:
        TALVSRV_TRACE(2, "ProcessCredentials: System Service credentials aren't supported\n");
        out->CredentialType = BREL_CredentialType_SystemService;
        return -4;
    case BREL_CredentialType_Stored:
        TALVSRV_TRACE(2, "ProcessCredentials: Stored credentials aren't supported\n");
        out->CredentialType = BREL_CredentialType_Stored;
        return -4;
    case BREL_CredentialType_UserAndPassword:
    case BREL_CredentialType_ObscuredUserAndPassword: {
        if (!in->User.pszUserName) {
            TALVSRV_TRACE(2, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
            return -2;
        }
        if (!in->User.pszPassword) {
            TALVSRV_TRACE(2, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
            return -2;
        }
        // The library's copy is obscured whichever form came in. A text that is already obscured
        // is duplicated as it stands; whether it decodes shows only when it is used.
        out->CredentialType = BREL_CredentialType_ObscuredUserAndPassword;
        if (in->CredentialType == BREL_CredentialType_UserAndPassword) {
            out->User.pszUserName = ObscureString(in->User.pszUserName);
            out->User.pszPassword = ObscureString(in->User.pszPassword);
        } else {
            out->User.pszUserName = DuplicateString(in->User.pszUserName);
            out->User.pszPassword = DuplicateString(in->User.pszPassword);
        }
        TALVSRV_TRACE(8, "ProcessCredentials: CredentialType = User and password (password (hidden))\n");
        return 0;
    }
    case BREL_CredentialType_Certificate: {
        auto *context = new crypto::PublicKeyContext();
        // The context is attached to `out` before loading, so the FreeCredentials call on failure
        // finds it and deletes it.
        out->CredentialType = BREL_CredentialType_PublicKey;
        out->PublicKey.pContext = context;
        out->PublicKey.bBorrowed = 0;
        TALVSRV_RC rc = LoadCertificate(*in, *context);
        if (rc != 0) {
            // Wrong parameters (-2) and unsupported options (-4) keep their code; other failures
            // become -8. An unreadable key file, for example, gives -1 in LoadCertificateWith and
            // -8 here.
            if (rc != -2 && rc != -4) {
                TALVSRV_TRACE(2, "ProcessCredentials: Failed to use certificate (%d)\n", rc);
                rc = -8;
            }
            FreeCredentials(out);
            return rc;
        }
        TALVSRV_TRACE(8, "ProcessCredentials: CredentialType = Certificate\n");
        return 0;
    }
    case BREL_CredentialType_SmartCard: {
        TALVSRV_TRACE(2, "ProcessCredentials: Smart Card credentials aren't supported\n");
        return -4;
    }
    case BREL_CredentialType_PublicKey:
        out->CredentialType = BREL_CredentialType_PublicKey;
        // Only the pointer is taken, so the caller's context must outlive `out`.
        out->PublicKey.pContext = in->PublicKey.pContext;
        out->PublicKey.bBorrowed = 1;
        return 0;
    case BREL_CredentialType_SessionToken:
        std::memcpy(out, in, sizeof(*out));
        // The copied token may fill its array without an end, so the last place is forced to NUL.
        out->SessionToken.Token[kBrelMaxTokenLength] = '\0';
        return 0;
    default:
        TALVSRV_TRACE(2, "ProcessCredentials: Invalid credential type (%d)\n", static_cast<int>(in->CredentialType));
        return -2;
    }
}

}  // namespace talvsrv
