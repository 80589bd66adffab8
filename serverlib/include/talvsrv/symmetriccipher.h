#pragma once
// talvsrv::crypto::SymmetricCipher: AES-256 in CBC mode (standard block padding) or GCM mode
// (no additional data), chosen by the bound key's mode byte (2 = GCM). The key is not owned and
// must outlive the cipher's use of it.
//
// Lengths: `outLength` holds the room at `out` on entry and the bytes written on success.
// CBC needs room for the input plus one block (16 bytes); GCM for the input. Input and output
// may be the same buffer. Failures return -1 unless said otherwise, the operation's step named
// in the debug log.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "talvsrv/resultcode.h"

namespace talvsrv {
namespace crypto {

class SymmetricKey;

class SymmetricCipher
{
public:
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kCbcIvSize = 16;
    static constexpr std::size_t kMaxTagSize = 16;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual TALVSRV_RC SetKey(const SymmetricKey *key) = 0;
        virtual TALVSRV_RC Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                   const void *iv, std::size_t ivLength) = 0;
        virtual TALVSRV_RC EncryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                       const void *iv, std::size_t ivLength, void *tag, std::size_t tagLength) = 0;
        virtual TALVSRV_RC Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                   const void *iv, std::size_t ivLength) = 0;
        virtual TALVSRV_RC DecryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                       const void *iv, std::size_t ivLength, const void *tag,
                                       std::size_t tagLength) = 0;
    };

    explicit SymmetricCipher(const SymmetricKey *key = nullptr);
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher &) = delete;
    SymmetricCipher &operator=(const SymmetricCipher &) = delete;

    // Binds a key (null unbinds). 0.
    TALVSRV_RC SetKey(const SymmetricKey *key);

    // CBC keys only (-4 for a GCM key); the IV is 16 bytes (-2 otherwise); no key: -20; too
    // little room: -18. A padding that does not check on decryption: -1.
    TALVSRV_RC Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength, const void *iv,
                       std::size_t ivLength);
    TALVSRV_RC Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength, const void *iv,
                       std::size_t ivLength);
    // GCM keys only (-4 for a CBC key); an IV of at least 1 byte and a tag of 4 to 16 bytes
    // (-2 otherwise); no key: -20; too little room: -18. EncryptAead writes the tag;
    // DecryptAead checks it: a tag that does not match gives -21.
    TALVSRV_RC EncryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength,
                           const void *iv, std::size_t ivLength, void *tag, std::size_t tagLength);
    TALVSRV_RC DecryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength,
                           const void *iv, std::size_t ivLength, const void *tag, std::size_t tagLength);

private:
    std::unique_ptr<ImplBase> m_impl;
};

}  // namespace crypto
}  // namespace talvsrv
