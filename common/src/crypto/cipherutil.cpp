/*
 * Supplies the steps around an AES run: a context, key bytes from hexadecimal text, the update
 * loop and the wiping of buffers. The library is reached through the g_OpenSSL_fptr_ table, which
 * has to be filled beforehand. A caller prepares the context with cipher, key and IV and passes it
 * to runCipherUpdates(), which performs no final step and returns a buffer that the caller must
 * release with delete[].
 */
#include "cipherutil.h"

#include "globalcrypto.h"
#include "logger.h"

#include <cstring>
#include <new>

void wipeBytes(void *data, std::size_t length)
{
    if (!data || length == 0)
        return;
    // Volatile writes have to be carried out even when nothing reads the memory afterwards.
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (length--)
        *p++ = 0;
}

void wipeByteArray(QByteArray &bytes)
{
    // data() on a shared array would detach it, and the wipe would then hit a fresh copy instead
    // of the secret.
    if (!bytes.isEmpty() && !bytes.isDetached())
        bytes.clear();  // shared: the other holder keeps its copy
    else if (!bytes.isEmpty())
        wipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

CipherContext::CipherContext()
{
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
        m_ctx = g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
    } else {
        std::memset(m_storage, 0, sizeof m_storage);
        // The pointer leads into this very object; in a copy it would still lead to the first one.
        m_ctx = reinterpret_cast<vekssl::EvpCipherCtx *>(m_storage);
        m_inPlace = true;
    }
}

CipherContext::~CipherContext()
{
    if (!m_ctx)
        return;
    if (m_inPlace) {
        if (g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup)
            g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup(m_ctx);
        // Runs with or without the library's clean-up, since the storage may hold key material.
        wipeBytes(m_storage, sizeof m_storage);
    } else if (g_OpenSSL_fptr_EVP_CIPHER_CTX_free) {
        g_OpenSSL_fptr_EVP_CIPHER_CTX_free(m_ctx);
    }
}

CipherKey::CipherKey(const QByteArray &keyText, std::size_t size)
{
    if (size > sizeof m_bytes)
        return;
    // A size of 32 needs 64 digits; digits beyond that are ignored.
    if (static_cast<std::size_t>(keyText.size()) < 2 * size) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The key has %1 hexadecimal digits, %2 are needed")
                                     .arg(keyText.size())
                                     .arg(2 * size));
        return;
    }
    const char *digits = keyText.constData();
    // Two digits make one byte, the high half first: "41" gives (4 << 4) | 1 = 65.
    for (std::size_t j = 0; j < size; ++j)
        m_bytes[j] = static_cast<unsigned char>((CGlobalCrypto::hexValue(digits[2 * j]) << 4)
                                                | CGlobalCrypto::hexValue(digits[2 * j + 1]));
    m_valid = true;
}

CipherKey::~CipherKey() { wipeBytes(m_bytes, sizeof m_bytes); }

unsigned char *runCipherUpdates(CipherDirection direction, vekssl::EvpCipherCtx *ctx,
                                const CipherSegment *segments, int count, std::size_t &produced)
{
    const bool enc = direction == CipherDirection::Encrypt;
    OpenSSL_EVP_CipherInit_ex_fn initFn = enc ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    OpenSSL_EVP_CipherUpdate_fn updateFn = enc ? g_OpenSSL_fptr_EVP_EncryptUpdate : g_OpenSSL_fptr_EVP_DecryptUpdate;
    if (!initFn) {
        VEK_LOG(LogLevel::Error, enc ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                     : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return nullptr;
    }
    if (!updateFn) {
        VEK_LOG(LogLevel::Error, enc ? QStringLiteral("OpenSSL EVP_EncryptUpdate call failed")
                                     : QStringLiteral("OpenSSL EVP_DecryptUpdate call failed"));
        return nullptr;
    }
    if (!ctx)
        return nullptr;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (segments[i].length && !segments[i].data)
            return nullptr;
        // Keeps the running total at least 64 below the largest size_t, so neither the sum nor the
        // extra 32 bytes of the capacity can wrap.
        if (segments[i].length > static_cast<std::size_t>(-1) - total - 64)
            return nullptr;
        total += segments[i].length;
    }
    // The update step may hand out one held-back block beyond its input.
    const std::size_t capacity = total + 32;
    // Without input the capacity is still 32, so success gives a non-null buffer even when
    // produced is 0.
    unsigned char *out = new (std::nothrow) unsigned char[capacity];
    if (!out)
        return nullptr;
    if (initFn(ctx, nullptr, nullptr, nullptr, nullptr) != 1) {
        delete[] out;
        return nullptr;
    }
    // The update step takes an int length: long inputs go in pieces of 1 GiB (whole blocks).
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    std::size_t written = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char *in = segments[i].data;
        std::size_t left = segments[i].length;
        while (left > 0) {
            // 2.5 GiB goes in as 1, 1 and 0.5 GiB.
            const std::size_t piece = left < kPiece ? left : kPiece;
            int outl = 0;
            if (updateFn(ctx, out + written, &outl, in, static_cast<int>(piece)) != 1 || outl < 0
                || static_cast<std::size_t>(outl) > capacity - written) {
                // When decrypting, the bytes written so far are plain text, so they are wiped
                // before the buffer goes back to the heap.
                wipeBytes(out, written);
                delete[] out;
                return nullptr;
            }
            written += static_cast<std::size_t>(outl);
            in += piece;
            left -= piece;
        }
    }
    // Set on success only; after a null return the caller's variable is unchanged.
    produced = written;
    return out;
}
