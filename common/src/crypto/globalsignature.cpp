/*
 * Checks an RSA/SHA-512 signature over a file through OpenSSL function pointers, testing each
 * pointer before the call that uses it. The signature file is split at a marker: the text before
 * it yields the Base64 signature, and the bytes from the marker on are hashed ahead of the checked
 * file. The order is fixed: load the key, wrap it, start the digest, feed the record, feed the
 * file, compare. A step that returns early leaves the release of the OpenSSL objects to one stack
 * object.
 */
#include "globalsignature.h"

#include "cryptolibrary.h"
#include "logger.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

// The closing zero is the eighth byte compared, so the seven letters followed by another character
// in the same block are not a marker.
const char kMarker[8] = {'T', 'A', 'L', 'V', 'I', 'M', 'G', '\0'};
// This size also decides which markers are found. With full reads, letters starting at offset 993
// fill bytes 993 to 999 and match; starting at 994 they would cross into the next block and do
// not.
constexpr int kSignatureBlock = 1000;
// The size limit is exactly 2048 of these blocks, so with full reads the amount wanted drops from
// 16384 straight to 0.
constexpr qint64 kCheckedBlock = 16384;

#define LOG_ERROR(text) VEK_LOG(LogLevel::Error, (text))

// The objects of one check, released with the library's release functions when it has them.
struct VerifyObjects
{
    vekssl::Rsa *rsa = nullptr;  // owned here until assigned to the key container
    // Once the RSA object is assigned to it, freeing this container frees that object too.
    vekssl::EvpPkey *pkey = nullptr;
    vekssl::EvpMdCtx *mdctx = nullptr;

    // Runs on every return of the check. The context goes before the key it may refer to, and
    // `rsa` is still set here only if the container did not take it over, so nothing is freed
    // twice.
    ~VerifyObjects()
    {
        if (mdctx && g_OpenSSL_fptr_EVP_MD_CTX_destroy)
            g_OpenSSL_fptr_EVP_MD_CTX_destroy(mdctx);
        if (pkey && g_OpenSSL_fptr_EVP_PKEY_free)
            g_OpenSSL_fptr_EVP_PKEY_free(pkey);
        if (rsa && g_OpenSSL_fptr_RSA_free)
            g_OpenSSL_fptr_RSA_free(rsa);
    }
};

// Base64 of a signature text: characters outside the alphabet ("=" and line breaks
// included) are skipped.
QByteArray decodeSignatureText(const QByteArray &text)
{
    QByteArray out;
    // Four characters give three bytes; the extra 3 covers the rounding, so the appends need no
    // reallocation.
    out.reserve(text.size() * 3 / 4 + 3);
    quint32 bits = 0;
    int count = 0;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        // Each character adds six bits at the low end. "TWFu" gives 19, 22, 5 and 46, together
        // 0x4D616E, which leaves as the bytes 4D 61 6E.
        bits = (bits << 6) | static_cast<quint32>(v);
        if (++count == 4) {
            out.append(static_cast<char>(bits >> 16));
            out.append(static_cast<char>(bits >> 8));
            out.append(static_cast<char>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two characters left over hold 12 bits, of which the top 8 are a byte: "TQ" is 19 and 16, so
    // 1232 >> 4 = 77. Three hold 18 bits and give two bytes. A single one holds only 6 bits and is
    // dropped.
    if (count == 2) {
        out.append(static_cast<char>(bits >> 4));
    } else if (count == 3) {
        out.append(static_cast<char>(bits >> 10));
        out.append(static_cast<char>(bits >> 2));
    }
    return out;
}

// Splits the signature file into its header and its signed record (from the marker on).
// A marker is recognised only when its seven characters lie in one block of the read.
void splitSignatureFile(QFile &file, QByteArray &header, QByteArray &record)
{
    char block[kSignatureBlock];
    bool found = false;
    for (;;) {
        const qint64 got = file.read(block, kSignatureBlock);
        if (got <= 0)
            break;
        const int n = static_cast<int>(got);
        // After the marker, blocks are copied whole without another search, so a second marker is
        // simply part of the record.
        if (found) {
            record.append(block, n);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (block[i] == kMarker[0]) {
                bool match = true;
                for (int k = 1; k < 8 && match; ++k) {
                    // With n = 1000 and i = 993 the eighth byte lies past the data and counts as
                    // zero, so the marker matches; the real byte arrives with the next block and
                    // joins the record. A letter expected past the data can never equal zero, so
                    // the match fails there.
                    const char c = (i + k < n) ? block[i + k] : '\0';  // past the data: zero
                    match = c == kMarker[k];
                }
                if (match) {
                    record.append(block + i, n - i);
                    found = true;
                    break;
                }
            }
            // Also reached by a 'T' that starts no marker. In a file without a marker every byte
            // ends up here and the record stays empty.
            header.append(block[i]);
        }
    }
}

// The text between the first "Signature: " and the character before the last
// "Fingerprint Length"; empty when either is missing or they are out of order.
QByteArray signatureText(const QByteArray &header)
{
    static const QByteArray start("Signature: ");
    static const QByteArray end("Fingerprint Length");
    const int s = header.indexOf(start);
    const int e = header.lastIndexOf(end);
    if (s < 0 || e < 0)
        return QByteArray();
    const int from = s + start.size();
    const int to = e - 1;  // the line break before "Fingerprint Length" is left out
    // With "Signature: " at 10 and "Fingerprint Length" at 30, `from` is 21 and `to` is 29, giving
    // 8 characters. An end text that comes before the start text, or directly after it, gives an
    // empty result instead of a negative length.
    if (to <= from)
        return QByteArray();
    return header.mid(from, to - from);
}

}  // namespace

bool CGlobalSignature::verifyHasSignature(const QString &fileToVerify, const QString &signatureFile,
                                          const QString &publicKeyFile, bool subjectPublicKeyInfo,
                                          UncoveredTail tail)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                                .arg(fileToVerify, signatureFile));
    VerifyObjects obj;

    if (!g_OpenSSL_fptr_RSA_new) {
        LOG_ERROR(QStringLiteral("OpenSSL RSA_new function pointer is  NULL"));
        return false;
    }
    obj.rsa = g_OpenSSL_fptr_RSA_new();
    if (!obj.rsa) {
        LOG_ERROR(QStringLiteral("Unable to initialize RSA structure"));
        return false;
    }

    // The two PEM forms differ in label and layout, and each reader accepts only its own, so the
    // caller has to know which form the key file has.
    OpenSSL_PEM_read_RSA_fn reader =
        subjectPublicKeyInfo ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!reader) {
        LOG_ERROR(subjectPublicKeyInfo ? QStringLiteral("OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL")
                                      : QStringLiteral("OpenSSL PEM_read_RSAPublicKey function pointer is  NULL"));
        return false;
    }
    FILE *keyFile = std::fopen(QFile::encodeName(publicKeyFile).constData(), "rb");
    if (!keyFile) {
        LOG_ERROR(QStringLiteral("Unable to find VELM.rsa public key file"));
        return false;
    }
    // The reader's result is not looked at: a file without a key of this form leaves the
    // key empty and the check fails further on. A reader that gave up may have released
    // the object it was handed; an empty one takes its place.
    reader(keyFile, &obj.rsa, nullptr, nullptr);
    std::fclose(keyFile);
    if (!obj.rsa) {
        obj.rsa = g_OpenSSL_fptr_RSA_new();
        if (!obj.rsa) {
            LOG_ERROR(QStringLiteral("Unable to initialize RSA structure"));
            return false;
        }
    }

    if (!g_OpenSSL_fptr_EVP_PKEY_new) {
        LOG_ERROR(QStringLiteral("OpenSSL EVP_PKEY_new function pointer is NULL"));
        return false;
    }
    obj.pkey = g_OpenSSL_fptr_EVP_PKEY_new();
    if (!obj.pkey) {
        LOG_ERROR(QStringLiteral("Unable to initialize EVP_PKEY structure"));
        return false;
    }
    if (!g_OpenSSL_fptr_EVP_PKEY_assign) {
        LOG_ERROR(QStringLiteral("OpenSSL EVP_PKEY_assign function pointer is NULL"));
        return false;
    }
    // Freeing the container would free the RSA object as well, so the pointer must be cleared on
    // success or the destructor would release it a second time. On failure it stays set and is
    // released there.
    if (g_OpenSSL_fptr_EVP_PKEY_assign(obj.pkey, vekssl::kEvpPkeyRsa, obj.rsa) == 1)
        obj.rsa = nullptr;  // the key container owns it now

    if (!g_OpenSSL_fptr_EVP_MD_CTX_create) {
        LOG_ERROR(QStringLiteral("OpenSSL EVP_MD_CTX_create function pointer is NULL"));
        return false;
    }
    obj.mdctx = g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!obj.mdctx) {
        LOG_ERROR(QStringLiteral("Unable to initialize EVP context"));
        return false;
    }

    if (!g_OpenSSL_fptr_EVP_DigestVerifyInit && !g_OpenSSL_fptr_EVP_DigestInit_ex) {
        LOG_ERROR(QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL"));
        return false;
    }
    if (!g_OpenSSL_fptr_EVP_sha512) {
        LOG_ERROR(QStringLiteral("OpenSSL EVP_sha512 function pointer is NULL"));
        return false;
    }
    // The first call ties the key to the context now. The fallback only starts a plain SHA-512
    // digest, and the key comes in at the end with EVP_VerifyFinal.
    const int initResult =
        g_OpenSSL_fptr_EVP_DigestVerifyInit
            ? g_OpenSSL_fptr_EVP_DigestVerifyInit(obj.mdctx, nullptr, g_OpenSSL_fptr_EVP_sha512(), nullptr, obj.pkey)
            : g_OpenSSL_fptr_EVP_DigestInit_ex(obj.mdctx, g_OpenSSL_fptr_EVP_sha512(), nullptr);
    if (initResult != 1) {
        LOG_ERROR(QStringLiteral("Verify init mdctx failed"));
        return false;
    }

    QFile sig(signatureFile);
    if (!sig.open(QIODevice::ReadOnly)) {
        LOG_ERROR(QStringLiteral("Error opening the hash signature file at %1").arg(signatureFile));
        return false;
    }
    QByteArray header;
    QByteArray record;
    splitSignatureFile(sig, header, record);
    sig.close();

    if (!g_OpenSSL_fptr_EVP_DigestUpdate) {
        LOG_ERROR(QStringLiteral("OpenSSL EVP_DigestUpdate function pointer is NULL"));
        return false;
    }
    // The record must be hashed before the file: the signature is over the two in this order, and
    // swapping them gives another digest.
    if (g_OpenSSL_fptr_EVP_DigestUpdate(obj.mdctx, record.constData(), static_cast<std::size_t>(record.size()))
        != 1) {
        LOG_ERROR(QStringLiteral("Failed to hash the data"));
        return false;
    }

    QFile checked(fileToVerify);
    if (!checked.open(QIODevice::ReadOnly)) {
        LOG_ERROR(QStringLiteral("Error in opening %1").arg(fileToVerify));
        return false;
    }
    // Only the first kMaxCheckedFileSize bytes are covered: a longer file has an unchecked
    // tail, refused unless the caller takes the maker's form.
    QByteArray block(static_cast<int>(kCheckedBlock), Qt::Uninitialized);
    qint64 hashed = 0;
    qint64 uncovered = 0;
    for (;;) {
        // Keeps the hash from running past the limit, which would change the digest. After
        // 33554000 bytes, for example, only 432 more are wanted; at the limit the result is 0 and
        // the loop ends.
        const qint64 want = qMin<qint64>(kCheckedBlock, kMaxCheckedFileSize - hashed);
        if (want == 0) {
            char extra;
            // Reading one more byte tells a file of exactly the limit, which has no tail, from a
            // longer one.
            if (checked.read(&extra, 1) > 0) {
                if (tail == RefuseUncoveredTail) {
                    LOG_ERROR(QStringLiteral("%1 is longer than %2 bytes, which is more than a signature covers")
                                  .arg(fileToVerify)
                                  .arg(kMaxCheckedFileSize));
                    return false;
                }
                // The read has just shown that at least one more byte exists, so the count stays
                // at 1 or more even if size() reports less; at 0 the warning after a success would
                // be lost.
                uncovered = qMax<qint64>(1, checked.size() - kMaxCheckedFileSize);
            }
            break;
        }
        const qint64 got = checked.read(block.data(), want);
        // A read error must not pass for the end of the file, or the digest would be taken over
        // only part of it.
        if (got < 0) {
            LOG_ERROR(QStringLiteral("Error in reading %1").arg(fileToVerify));
            return false;
        }
        if (got == 0)
            break;
        if (g_OpenSSL_fptr_EVP_DigestUpdate(obj.mdctx, block.constData(), static_cast<std::size_t>(got)) != 1) {
            LOG_ERROR(QStringLiteral("Failed to hash the data"));
            return false;
        }
        hashed += got;
    }
    checked.close();

    const QByteArray signature = decodeSignatureText(signatureText(header));
    const auto *sigBytes = reinterpret_cast<const unsigned char *>(signature.constData());
    // Shared by both ways of finishing, so the warning about the tail is logged only once the
    // signature has verified.
    const auto verified = [&]() {
        if (uncovered > 0)
            VEK_LOG(LogLevel::Warn, QStringLiteral("The signature of %1 covers its first %2 bytes; the remaining %3 "
                                                   "bytes of the file are not covered by it")
                                        .arg(fileToVerify)
                                        .arg(kMaxCheckedFileSize)
                                        .arg(uncovered));
        return true;
    };
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal) {
        // Only 1 means a valid signature. OpenSSL gives 0 for a mismatch and may give a negative
        // value for other errors, which a plain truth test would take for success.
        if (g_OpenSSL_fptr_EVP_DigestVerifyFinal(obj.mdctx, sigBytes, static_cast<std::size_t>(signature.size()))
            == 1)
            return verified();
        LOG_ERROR(QStringLiteral("EVP_DigestVerifyFinal failure"));
        return false;
    }
    if (g_OpenSSL_fptr_EVP_VerifyFinal) {
        if (g_OpenSSL_fptr_EVP_VerifyFinal(obj.mdctx, sigBytes, static_cast<unsigned int>(signature.size()), obj.pkey)
            == 1)
            return verified();
        LOG_ERROR(QStringLiteral("EVP_VerifyFinal failure"));
        return false;
    }
    LOG_ERROR(QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL"));
    return false;
}
