#pragma once
// talvsrv::crypto::SymmetricKey: an AES key of at most 256 bits. Its bytes are wiped when the
// key is destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "talvsrv/resultcode.h"

namespace talvsrv {
namespace crypto {

class SymmetricKey
{
public:
    static constexpr std::size_t kMaxLength = 32;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual TALVSRV_RC SetAlgorithm(std::uint32_t algorithm) = 0;
        virtual std::uint32_t GetAlgorithm() const = 0;
        virtual std::size_t GetLength() const = 0;
        virtual TALVSRV_RC Generate() = 0;
        virtual TALVSRV_RC Import(const void *bytes, std::size_t count) = 0;
        virtual TALVSRV_RC Export(void *bytes, std::size_t size) const = 0;
        virtual const std::uint8_t *GetData() const = 0;
    };

    // Sets the algorithm when not 0. The key bytes start zeroed (`noClear` is accepted for
    // callers that fill the key at once; the bytes are zeroed all the same).
    explicit SymmetricKey(std::uint32_t algorithm = 0, bool noClear = false);
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey &) = delete;
    SymmetricKey &operator=(const SymmetricKey &) = delete;

    // Family kFamilySymmetric with a size of 8 to 256 bits in whole bytes: 0; a size above 256
    // bits -4; anything else -19. The key bytes are kept.
    TALVSRV_RC SetAlgorithm(std::uint32_t algorithm);
    std::uint32_t GetAlgorithm() const;
    // Key bytes: the identifier's size in bits / 8 (0 without algorithm).
    std::size_t GetLength() const;
    // Fills the key with random bytes; -20 without algorithm, -1 when no random bytes come.
    TALVSRV_RC Generate();
    // Copies exactly GetLength() bytes: -20 without algorithm, -17 when `count` differs.
    TALVSRV_RC Import(const void *bytes, std::size_t count);
    // Copies GetLength() bytes out: -20 without algorithm, -18 when `size` is smaller.
    TALVSRV_RC Export(void *bytes, std::size_t size) const;
    // The key bytes (kMaxLength of them, the first GetLength() in use).
    const std::uint8_t *GetData() const;
    // Mode byte 2 (GCM).
    bool IsAead() const;

private:
    std::unique_ptr<ImplBase> m_impl;
};

}  // namespace crypto
}  // namespace talvsrv
