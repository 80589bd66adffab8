#pragma once
// Internal helpers of the AES operations: cipher contexts of either library generation,
// hexadecimal key texts turned into key bytes, and update runs over several input pieces.
#include "cryptolibrary.h"

#include <QByteArray>

#include <cstddef>

// Clears memory that held secrets, in a way the compiler keeps.
void wipeBytes(void *data, std::size_t length);
void wipeByteArray(QByteArray &bytes);

// A cipher context for one operation: made by EVP_CIPHER_CTX_new when the library has it,
// otherwise held in place in storage of the older generation's context size. Released
// with the library's release function when it has one.
class CipherContext
{
public:
    CipherContext();
    ~CipherContext();
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;

    vekssl::EvpCipherCtx *get() const { return m_ctx; }

private:
    alignas(16) unsigned char m_storage[vekssl::kLegacyCipherCtxSize];
    vekssl::EvpCipherCtx *m_ctx = nullptr;
    bool m_inPlace = false;
};

// The first 2 x size digits of a key text as key bytes; invalid (and logged) when the text
// is shorter. The bytes are wiped on destruction.
class CipherKey
{
public:
    CipherKey(const QByteArray &keyText, std::size_t size);
    ~CipherKey();
    CipherKey(const CipherKey &) = delete;
    CipherKey &operator=(const CipherKey &) = delete;

    bool valid() const { return m_valid; }
    const unsigned char *bytes() const { return m_bytes; }

private:
    unsigned char m_bytes[32] = {};
    bool m_valid = false;
};

enum class CipherDirection { Encrypt, Decrypt };

struct CipherSegment
{
    const unsigned char *data;
    std::size_t length;
};

// Restarts the prepared context (initialisation with no cipher, key or IV) and runs the
// update step over the pieces in order, as one stream, into one new[] buffer. `produced`
// receives the byte count. Null on any failure (the messages of a missing table entry are
// logged).
unsigned char *runCipherUpdates(CipherDirection direction, vekssl::EvpCipherCtx *ctx,
                                const CipherSegment *segments, int count, std::size_t &produced);
