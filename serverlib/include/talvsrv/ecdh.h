#pragma once
// talvsrv::crypto::ECDH: key agreement on P-384 (kAlgEcdhP384). The shared secret is
// overwritten when the object is destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "talvsrv/resultcode.h"

namespace talvsrv {
namespace crypto {

class SymmetricKey;

class ECDH
{
public:
    static constexpr std::size_t kMaxPublicKeySize = 129;
    static constexpr std::size_t kMaxSecretSize = 128;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual TALVSRV_RC SetAlgorithm(std::uint32_t algorithm) = 0;
        virtual TALVSRV_RC GenerateKeyPair() = 0;
        virtual std::size_t GetMaxPublicKeySize() const = 0;
        virtual TALVSRV_RC ExportPublicKey(void *buffer, std::size_t *size) const = 0;
        virtual TALVSRV_RC ImportPeerPublicKey(const void *bytes, std::size_t length) = 0;
        virtual TALVSRV_RC ComputeSharedSecret() = 0;
        virtual TALVSRV_RC DeriveSymmetricKey(std::uint32_t derivation, SymmetricKey &key) const = 0;
    };

    // Calls SetAlgorithm when `algorithm` is not 0.
    explicit ECDH(std::uint32_t algorithm = 0);
    ~ECDH();
    ECDH(const ECDH &) = delete;
    ECDH &operator=(const ECDH &) = delete;

    // Only kAlgEcdhP384 (curve secp384r1) is accepted, else -1.
    TALVSRV_RC SetAlgorithm(std::uint32_t algorithm);
    // Needs a curve and no own key (else -20).
    TALVSRV_RC GenerateKeyPair();
    // 129.
    std::size_t GetMaxPublicKeySize() const;
    // The own public point, uncompressed (4, X, Y: 97 bytes on P-384). `size` holds the room on
    // entry and the length on success; -18 when the room is smaller; -20 without own key.
    TALVSRV_RC ExportPublicKey(void *buffer, std::size_t *size) const;
    // Needs a curve and no peer key yet (else -20); the bytes must be a point on the curve (else -1).
    TALVSRV_RC ImportPeerPublicKey(const void *bytes, std::size_t length);
    // Needs own key and peer key (else -20); the secret is (curve degree + 7) / 8 bytes.
    TALVSRV_RC ComputeSharedSecret();
    // The key's bytes derived from the secret (talvsrv::crypto::DeriveSymmetricKey); -20
    // without a secret.
    TALVSRV_RC DeriveSymmetricKey(std::uint32_t derivation, SymmetricKey &key) const;

private:
    std::unique_ptr<ImplBase> m_impl;
};

}  // namespace crypto
}  // namespace talvsrv
