#pragma once
// talvsrv::crypto::MsgDigest: SHA-1 and SHA-2 digests, and HMAC with them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "talvsrv/resultcode.h"

namespace talvsrv {
namespace crypto {

class MsgDigest
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual std::size_t GetSize() const = 0;
        virtual TALVSRV_RC Update(const void *data, std::size_t length) = 0;
        virtual TALVSRV_RC Finish(void *out, std::size_t size) = 0;
    };

    // A digest (kAlgSha1, kAlgSha256, kAlgSha384, kAlgSha512; the HMAC mode bit does not choose
    // the digest), or an HMAC with that digest when `key` is not null. Any other identifier,
    // MD5 included, leaves an object whose Update and Finish return -1.
    explicit MsgDigest(std::uint32_t algorithm, const void *key = nullptr, std::size_t keyLength = 0);
    ~MsgDigest();
    MsgDigest(const MsgDigest &) = delete;
    MsgDigest &operator=(const MsgDigest &) = delete;

    // The identifier as used (mode 1 when keyed).
    std::uint32_t GetAlgorithm() const { return m_algorithm; }
    // Bytes of the result (0 for an unusable object).
    std::size_t GetSize() const;
    // -1 without a usable context (also after Finish).
    TALVSRV_RC Update(const void *data, std::size_t length);
    // Writes the digest: -18 when `size` is below GetSize(), -1 without a usable context, else 0.
    // The context is used up afterwards.
    TALVSRV_RC Finish(void *out, std::size_t size);

private:
    std::uint32_t m_algorithm;
    std::unique_ptr<ImplBase> m_impl;
};

}  // namespace crypto
}  // namespace talvsrv
