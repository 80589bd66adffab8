/*
 * Keeps a symmetric key in a fixed buffer, together with the algorithm number that determines its
 * length. SetAlgorithm has to succeed first, since Generate, Import and Export return -20 while
 * the length is zero. The public class forwards to an implementation object that zeroes the buffer
 * when it is created and destroyed.
 */
#include "talvsrv/symmetrickey.h"

#include <cstring>

#include "talvsrv/allocation.h"
#include "talvsrv/cryptolib.h"

namespace talvsrv {
namespace crypto {

namespace {

class SymmetricKeyImpl : public SymmetricKey::ImplBase
{
public:
    SymmetricKeyImpl() { SecureZero(m_key, sizeof(m_key)); }
    // Wipes the whole buffer and not just m_length bytes, which also covers what an earlier,
    // longer key left behind.
    ~SymmetricKeyImpl() override { SecureZero(m_key, sizeof(m_key)); }

    TALVSRV_RC SetAlgorithm(std::uint32_t algorithm) override;
    std::uint32_t GetAlgorithm() const override { return m_algorithm; }
    std::size_t GetLength() const override { return m_length; }
    TALVSRV_RC Generate() override;
    TALVSRV_RC Import(const void *bytes, std::size_t count) override;
    TALVSRV_RC Export(void *bytes, std::size_t size) const override;
    // Points into this object, so it is valid only during its lifetime, and just the first
    // GetLength() bytes belong to the key.
    const std::uint8_t *GetData() const override { return m_key; }

private:
    std::uint32_t m_algorithm = 0;
    std::uint8_t m_key[SymmetricKey::kMaxLength];
    // In bytes. Zero means that no algorithm was accepted yet, and it never exceeds the size of
    // m_key.
    std::size_t m_length = 0;
};

// A refused algorithm leaves the previous one and its length in force. The stored bytes are not
// changed either way, so a new key has to be generated or imported after a switch.
TALVSRV_RC SymmetricKeyImpl::SetAlgorithm(std::uint32_t algorithm)
{
    const std::uint32_t bits = AlgorithmBits(algorithm);
    // The size must be whole bytes: 256 bits give a length of 32, while 100 bits are refused.
    if (AlgorithmFamily(algorithm) != kFamilySymmetric || bits == 0 || bits % 8 != 0)
        return -19;
    // Keeps m_length within m_key, which the copies below rely on.
    if (bits > SymmetricKey::kMaxLength * 8)
        return -4;
    m_algorithm = algorithm;
    m_length = bits / 8;
    return 0;
}

TALVSRV_RC SymmetricKeyImpl::Generate()
{
    if (m_length == 0)
        return -20;
    return RandomBytes(m_key, m_length) == 0 ? 0 : -1;
}

TALVSRV_RC SymmetricKeyImpl::Import(const void *bytes, std::size_t count)
{
    if (m_length == 0)
        return -20;
    // The count must match exactly: for a 32-byte key both 31 and 33 are refused.
    if (count != m_length)
        return -17;
    if (!bytes)
        return -2;
    std::memcpy(m_key, bytes, m_length);
    return 0;
}

TALVSRV_RC SymmetricKeyImpl::Export(void *bytes, std::size_t size) const
{
    if (m_length == 0)
        return -20;
    // A larger buffer is fine. Only m_length bytes are written, and the caller learns that number
    // from GetLength.
    if (size < m_length)
        return -18;
    if (!bytes)
        return -2;
    std::memcpy(bytes, m_key, m_length);
    return 0;
}

}  // namespace

SymmetricKey::SymmetricKey(std::uint32_t algorithm, bool noClear) : m_impl(new SymmetricKeyImpl())
{
    (void)noClear;  // the bytes start zeroed either way
    // The result cannot be returned from here. After a refusal the length stays 0, and later calls
    // answer -20.
    if (algorithm != 0)
        m_impl->SetAlgorithm(algorithm);
}

SymmetricKey::~SymmetricKey() = default;

TALVSRV_RC SymmetricKey::SetAlgorithm(std::uint32_t algorithm) { return m_impl->SetAlgorithm(algorithm); }
std::uint32_t SymmetricKey::GetAlgorithm() const { return m_impl->GetAlgorithm(); }
std::size_t SymmetricKey::GetLength() const { return m_impl->GetLength(); }
TALVSRV_RC SymmetricKey::Generate() { return m_impl->Generate(); }
TALVSRV_RC SymmetricKey::Import(const void *bytes, std::size_t count) { return m_impl->Import(bytes, count); }
TALVSRV_RC SymmetricKey::Export(void *bytes, std::size_t size) const { return m_impl->Export(bytes, size); }
const std::uint8_t *SymmetricKey::GetData() const { return m_impl->GetData(); }
// Run compares this with the method called: mode 2 selects GCM, any other mode CBC.
bool SymmetricKey::IsAead() const { return AlgorithmMode(m_impl->GetAlgorithm()) == 2; }

}  // namespace crypto
}  // namespace talvsrv
