// Digests, HMAC, symmetric keys and ciphers, ECDH and the key derivations, each checked against
// the host's OpenSSL called directly.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cryptofixture.h"
#include "talvsrv/cryptoconstants.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/ecdh.h"
#include "talvsrv/msgdigest.h"
#include "talvsrv/symmetriccipher.h"
#include "talvsrv/symmetrickey.h"

using namespace talvsrv::crypto;
using talvsrv::TALVSRV_RC;

namespace {

// Initializes the layer after the base fixture has redirected OpenSSL's files and opened the log,
// so that loading already sees both.
class CryptoLibTest : public CryptoTest
{
protected:
    void SetUp() override
    {
        CryptoTest::SetUp();
        if (!root)
            return;
        ASSERT_EQ(Initialize(), 0);
    }
};

// Gives the digest as hex, or "rc N" when the call fails, so that a table of cases can hold either
// outcome in one text column. A null key means a plain digest.
std::string Digest(std::uint32_t algorithm, const std::string &data, const std::string *key = nullptr)
{
    // Room for SHA-512, the longest digest used here: 512 / 8 = 64 bytes.
    unsigned char out[64];
    const TALVSRV_RC rc = ComputeDigest(algorithm, data.data(), data.size(), out, sizeof(out),
                                        key ? key->data() : nullptr, key ? key->size() : 0);
    if (rc != 0)
        return "rc " + std::to_string(rc);
    // Nothing is hashed through this second object; it supplies the digest's length, so that the
    // unused rest of the buffer stays out of the text.
    MsgDigest probe(algorithm, key ? key->data() : nullptr, key ? key->size() : 0);
    return Hex(out, probe.GetSize());
}

// An ECDH party that has generated its key pair.
struct Party
{
    // The constructor uses EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    ECDH ecdh{kAlgEcdhP384};
    std::vector<unsigned char> publicKey;
    Party()
    {
        EXPECT_EQ(ecdh.GenerateKeyPair(), 0);
        // The buffer starts at the largest size, the export replaces size with the length written,
        // and the vector is then cut to it.
        std::size_t size = ecdh.GetMaxPublicKeySize();
        publicKey.resize(size);
        EXPECT_EQ(ecdh.ExportPublicKey(publicKey.data(), &size), 0);
        publicKey.resize(size);
    }
};

}  // namespace

TEST_F(CryptoLibTest, DigestsAndHmacGiveTheStandardValues)
{
    const std::string jefe = "Jefe";
    const struct { std::uint32_t algorithm; std::string data; const std::string *key; const char *hex; } cases[] = {
        {kAlgSha256, "abc", nullptr, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kAlgSha1, "abc", nullptr, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kAlgSha384, "abc", nullptr,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {kAlgSha512, "abc", nullptr,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        // RFC 4231 test case 2; the key alone makes it an HMAC, with or without the mode bit
        {kAlgSha256, "what do ya want for nothing?", &jefe,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {kAlgSha256 | kModeHmac, "what do ya want for nothing?", &jefe,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {kAlgMd5, "abc", nullptr, "rc -1"},
        {0x01000003, "abc", nullptr, "rc -1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Digest(c.algorithm, c.data, c.key), c.hex) << std::hex << c.algorithm;
    // The refusal is also logged, with the rejected identifier in hexadecimal.
    EXPECT_NE(logText().find("crypto::MsgDigestImpl: Invalid algorithm (0x00800001)"), std::string::npos);
}

TEST_F(CryptoLibTest, FinishNeedsRoomForTheWholeDigestAndUsesTheContextUp)
{
    MsgDigest digest(kAlgSha384);
    // SHA-384 gives 384 / 8 = 48 bytes.
    ASSERT_EQ(digest.GetSize(), 48u);
    ASSERT_EQ(digest.Update("abc", 3), 0);
    unsigned char out[48];
    EXPECT_EQ(digest.Finish(out, 32), -18);
    EXPECT_NE(logText().find("Buffer is too small (32 < 48)"), std::string::npos);
    EXPECT_EQ(digest.Finish(out, sizeof(out)), 0);  // the refused call left the context usable
    // These are the first four bytes of SHA-384 of "abc", so the data given before the refused
    // Finish was still counted.
    EXPECT_EQ(Hex(out, 4), "cb00753f");
    // After a successful Finish the object takes neither more data nor a second Finish.
    EXPECT_EQ(digest.Update("abc", 3), -1);
    EXPECT_EQ(digest.Finish(out, sizeof(out)), -1);
}

TEST_F(CryptoLibTest, SymmetricKeyAlgorithmsAndSizes)
{
    // A refused algorithm must leave the length at 0. The accepted sizes fit an upper half that
    // counts bits: 0x0080 is 128 bits or 16 bytes, while 0x0200 would be 512 and exceeds the
    // limit.
    const struct { std::uint32_t algorithm; TALVSRV_RC rc; std::size_t length; } cases[] = {
        {kAlgAes256Gcm, 0, 32}, {kAlgAes256Cbc, 0, 32}, {0x00800203, 0, 16},
        {0x02000203, -4, 0},   // more than 256 bits
        {0x01000204, -19, 0},  // not a symmetric key
        {0x00000003, -19, 0},
    };
    for (const auto &c : cases) {
        SymmetricKey key;
        EXPECT_EQ(key.SetAlgorithm(c.algorithm), c.rc) << std::hex << c.algorithm;
        EXPECT_EQ(key.GetLength(), c.length) << std::hex << c.algorithm;
    }

    SymmetricKey none;
    unsigned char bytes[32] = {1, 2, 3};
    // Without an algorithm the key has no length, so even 32 bytes, a valid size for AES-256, are
    // refused.
    EXPECT_EQ(none.Generate(), -20);
    EXPECT_EQ(none.Import(bytes, 32), -20);

    SymmetricKey key(kAlgAes256Gcm);
    // A key that has an algorithm but no material yet reads as zeros: 32 bytes make 64 hex digits.
    EXPECT_EQ(Hex(key.GetData(), 32), std::string(64, '0'));
    // Import refuses 16 bytes for a 32-byte key instead of padding them; Export below refuses a
    // buffer that is one byte short.
    EXPECT_EQ(key.Import(bytes, 16), -17);
    EXPECT_EQ(key.Import(bytes, 32), 0);
    unsigned char out[32] = {};
    EXPECT_EQ(key.Export(out, 31), -18);
    EXPECT_EQ(key.Export(out, 32), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 32), 0);
    EXPECT_EQ(key.Generate(), 0);
    // Generate must replace the imported bytes; an equal result by chance has a probability of
    // 2^-256.
    EXPECT_NE(std::memcmp(key.GetData(), bytes, 32), 0);
}

TEST_F(CryptoLibTest, RandomBytesComeFromTheGenerator)
{
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    EXPECT_EQ(RandomBytes(a, sizeof(a)), 0);
    EXPECT_EQ(RandomBytes(b, sizeof(b)), 0);
    // Both buffers start as zeros, so a call that reported success without writing would show up
    // here as equal contents.
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
    EXPECT_STREQ(GetProviderName(), "openssl");
}

TEST_F(CryptoLibTest, CbcAndGcmInteroperateWithOpenSsl)
{
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    unsigned char iv[16];
    ASSERT_EQ(RandomBytes(iv, sizeof(iv)), 0);

    SymmetricKey cbcKey(kAlgAes256Cbc);
    ASSERT_EQ(cbcKey.Generate(), 0);
    SymmetricCipher cbc(&cbcKey);
    unsigned char sealed[64];
    std::size_t sealedLength = sizeof(sealed);
    ASSERT_EQ(cbc.Encrypt(plain.data(), plain.size(), sealed, &sealedLength, iv, 16), 0);
    // The text has 43 bytes and gets 5 bytes of padding, which makes three blocks of 16.
    EXPECT_EQ(sealedLength, 48u);  // padded to whole blocks
    {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        unsigned char out[64];
        int n1 = 0, n2 = 0;
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, cbcKey.GetData(), iv), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, out, &n1, sealed, static_cast<int>(sealedLength)), 1);
        // The update holds back the last block and yields 32 bytes; the final call checks the
        // padding, strips it and adds the remaining 11, hence the offset n1 and the sum below.
        ASSERT_EQ(EVP_DecryptFinal_ex(ctx, out + n1, &n2), 1);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(n1 + n2)), plain);
    }
    unsigned char opened[64];
    // Goes in as the room in the buffer and comes back as the length of the text.
    std::size_t openedLength = sizeof(opened);
    ASSERT_EQ(cbc.Decrypt(sealed, sealedLength, opened, &openedLength, iv, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(opened), openedLength), plain);

    // GCM in place, as the channel protects its packets; 12-byte nonce, 16-byte tag.
    SymmetricKey gcmKey(kAlgAes256Gcm);
    ASSERT_EQ(gcmKey.Generate(), 0);
    SymmetricCipher gcm(&gcmKey);
    std::vector<unsigned char> packet(plain.begin(), plain.end());
    unsigned char tag[16];
    std::size_t length = packet.size();
    // Input and output are the same buffer, which works without extra room because GCM adds no
    // padding: 43 bytes stay 43. The nonce is the first 12 bytes of iv, and the tag is kept apart
    // from the packet.
    ASSERT_EQ(gcm.EncryptAead(packet.data(), packet.size(), packet.data(), &length, iv, 12, tag, 16), 0);
    EXPECT_EQ(length, plain.size());
    {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        unsigned char out[64];
        int n1 = 0, n2 = 0;
        // The cipher is chosen first, without key or nonce, because the nonce length has to be set
        // before the nonce itself is given.
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), 1);
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, gcmKey.GetData(), iv), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, out, &n1, packet.data(), static_cast<int>(length)), 1);
        // The tag must be in place before the final call, which compares it and fails on a
        // mismatch.
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag), 1);
        ASSERT_EQ(EVP_DecryptFinal_ex(ctx, out + n1, &n2), 1);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(n1 + n2)), plain);
    }
    // The length still holds 43 from the encryption and serves both as input size and as room for
    // the output.
    ASSERT_EQ(gcm.DecryptAead(packet.data(), length, packet.data(), &length, iv, 12, tag, 16), 0);
    EXPECT_EQ(std::string(packet.begin(), packet.end()), plain);
}

TEST_F(CryptoLibTest, ChangedGcmTagIsRefusedAndNothingOfTheTextIsHandedOn)
{
    SymmetricKey key(kAlgAes256Gcm);
    ASSERT_EQ(key.Generate(), 0);
    SymmetricCipher cipher(&key);
    const unsigned char nonce[12] = {9};
    const std::string plain = "session key and login";
    unsigned char sealed[32];
    unsigned char tag[16];
    std::size_t length = sizeof(sealed);
    ASSERT_EQ(cipher.EncryptAead(plain.data(), plain.size(), sealed, &length, nonce, 12, tag, 16), 0);
    // One flipped bit is enough to break the authentication. The ciphertext itself stays intact,
    // so decrypting it without regard to the tag would yield the readable text.
    tag[5] ^= 1;
    unsigned char opened[32];
    // A known fill, so that the search for "session" below can only hit something the call itself
    // has written.
    std::memset(opened, 0xAA, sizeof(opened));
    std::size_t openedLength = sizeof(opened);
    EXPECT_EQ(cipher.DecryptAead(sealed, length, opened, &openedLength, nonce, 12, tag, 16), -21);
    // The refused call leaves the size at 32 and does not report the 21 bytes of the text.
    EXPECT_EQ(openedLength, sizeof(opened));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(opened), plain.size()).find("session"), std::string::npos);
    // No key byte reaches the debug log, which is on at every level.
    EXPECT_EQ(logText().find(Hex(key.GetData(), 8)), std::string::npos);
}

TEST_F(CryptoLibTest, CipherRefusesWrongModesSizesAndMissingKeys)
{
    // Neither key is generated: having an algorithm is enough here, since the calls below are
    // expected to fail on mode, size or a missing key.
    SymmetricKey cbcKey(kAlgAes256Cbc);
    SymmetricKey gcmKey(kAlgAes256Gcm);
    unsigned char in[32] = {};
    unsigned char out[64];
    unsigned char iv[16] = {};
    unsigned char tag[16];
    std::size_t n = sizeof(out);
    SymmetricCipher none;
    EXPECT_EQ(none.Encrypt(in, 16, out, &n, iv, 16), -20);
    SymmetricCipher cbc(&cbcKey);
    EXPECT_EQ(cbc.EncryptAead(in, 16, out, &n, iv, 12, tag, 16), -4);
    EXPECT_EQ(cbc.Encrypt(in, 16, out, &n, iv, 12), -2);  // a CBC IV has 16 bytes
    // A full block of input still gets a whole block of padding, so 16 bytes need 32 and 31 is one
    // too few.
    n = 31;
    EXPECT_EQ(cbc.Encrypt(in, 16, out, &n, iv, 16), -18);  // room for the padding block
    SymmetricCipher gcm(&gcmKey);
    // Restores the room, so that the next refusals cannot come from the small size set above.
    n = sizeof(out);
    EXPECT_EQ(gcm.Encrypt(in, 16, out, &n, iv, 16), -4);
    // GCM tags have at most 16 bytes.
    EXPECT_EQ(gcm.EncryptAead(in, 16, out, &n, iv, 12, tag, 17), -2);
    // Taking the key away puts the cipher back into the state of one that never had a key, with
    // the same code -20.
    gcm.SetKey(nullptr);
    EXPECT_EQ(gcm.EncryptAead(in, 16, out, &n, iv, 12, tag, 16), -20);
}

TEST_F(CryptoLibTest, EcdhPartiesAgreeOnTheDerivedTrafficKey)
{
    Party host;
    Party controller;
    // One format byte and two P-384 coordinates of 48 bytes each: 1 + 48 + 48 = 97.
    ASSERT_EQ(host.publicKey.size(), 97u);
    EXPECT_EQ(host.publicKey[0], 4);  // uncompressed point

    unsigned char small[129];
    // One byte less than the key needs; the refused call must leave size as it was. With 129 the
    // call succeeds and size becomes the 97 bytes written.
    std::size_t size = 96;
    EXPECT_EQ(host.ecdh.ExportPublicKey(small, &size), -18);
    EXPECT_EQ(size, 96u);
    size = 129;
    EXPECT_EQ(host.ecdh.ExportPublicKey(small, &size), 0);
    EXPECT_EQ(size, 97u);

    ASSERT_EQ(host.ecdh.ImportPeerPublicKey(controller.publicKey.data(), controller.publicKey.size()), 0);
    ASSERT_EQ(controller.ecdh.ImportPeerPublicKey(host.publicKey.data(), host.publicKey.size()), 0);
    // A peer key can be set once; a second import is refused even with the same bytes.
    EXPECT_EQ(host.ecdh.ImportPeerPublicKey(controller.publicKey.data(), controller.publicKey.size()), -20);
    // The secret needs both the own key pair and the peer's public key, and the derivation needs
    // the secret, which fixes the order of these calls.
    ASSERT_EQ(host.ecdh.ComputeSharedSecret(), 0);
    ASSERT_EQ(controller.ecdh.ComputeSharedSecret(), 0);
    SymmetricKey hostKey(kAlgAes256Gcm);
    SymmetricKey controllerKey(kAlgAes256Gcm);
    ASSERT_EQ(host.ecdh.DeriveSymmetricKey(kDerivationSp800108, hostKey), 0);
    ASSERT_EQ(controller.ecdh.DeriveSymmetricKey(kDerivationSp800108, controllerKey), 0);
    EXPECT_EQ(Hex(hostKey.GetData(), 32), Hex(controllerKey.GetData(), 32));
    // Two keys left at their initial zeros would also be equal, so the agreement above proves
    // nothing without this check.
    EXPECT_NE(Hex(hostKey.GetData(), 32), std::string(64, '0'));
}

TEST_F(CryptoLibTest, EcdhStepsOutOfOrderAreRefused)
{
    ECDH ecdh;
    EXPECT_EQ(ecdh.SetAlgorithm(kAlgEcP384), -1);  // only the ECDH identifier
    EXPECT_EQ(ecdh.GenerateKeyPair(), -20);         // no curve yet
    ASSERT_EQ(ecdh.SetAlgorithm(kAlgEcdhP384), 0);
    SymmetricKey key(kAlgAes256Gcm);
    // With a curve but no key pair, deriving, computing the secret and exporting are all refused
    // with the same code.
    EXPECT_EQ(ecdh.DeriveSymmetricKey(kDerivationSp800108, key), -20);
    EXPECT_EQ(ecdh.ComputeSharedSecret(), -20);
    std::size_t size = 129;
    unsigned char buffer[129];
    EXPECT_EQ(ecdh.ExportPublicKey(buffer, &size), -20);
    ASSERT_EQ(ecdh.GenerateKeyPair(), 0);
    // A second generation is refused, so a public key that has been handed out keeps matching its
    // private key.
    EXPECT_EQ(ecdh.GenerateKeyPair(), -20);
    EXPECT_EQ(ecdh.ComputeSharedSecret(), -20);  // no peer key

    ASSERT_EQ(ecdh.ExportPublicKey(buffer, &size), 0);
    // Byte 96 is the last of the 97 and the lowest of the y coordinate, so x stays the same while
    // y no longer fits it.
    buffer[96] ^= 1;  // no longer on the curve
    EXPECT_EQ(ecdh.ImportPeerPublicKey(buffer, size), -1);
    EXPECT_EQ(ecdh.ImportPeerPublicKey(buffer, 0), -1);
}

TEST_F(CryptoLibTest, Sp800108DerivationFollowsTheSharedLabelAndContext)
{
    const unsigned char secret[48] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SymmetricKey key(kAlgAes256Gcm);
    ASSERT_EQ(DeriveSymmetricKey(kDerivationSp800108, secret, sizeof(secret), key), 0);

    // The same computation straight with OpenSSL: HMAC-SHA-512 keyed with SHA-384(secret) over
    // counter 1, label, 0, context, 512 (little-endian words).
    unsigned char hmacKey[48];
    unsigned int n = 0;
    EVP_Digest(secret, sizeof(secret), hmacKey, &n, EVP_sha384(), nullptr);
    // The explicit length is needed because the literal contains NUL bytes, which would otherwise
    // end it after the first character.
    std::string input("\x01\x00\x00\x00", 4);
    input += std::string(kKdfLabel) + std::string(1, '\0') + kKdfContext;
    // The bytes 00 02 00 00 read as a little-endian word give 0x200 = 512, the output length in
    // bits.
    input += std::string("\x00\x02\x00\x00", 4);
    // The two words and the separator take 4 + 4 + 1 = 9 bytes, which leaves 22 for label and
    // context together; a changed constant shows up here before the MACs are compared.
    ASSERT_EQ(input.size(), 31u);
    unsigned char mac[64];
    HMAC(EVP_sha512(), hmacKey, 48, reinterpret_cast<const unsigned char *>(input.data()), input.size(), mac, &n);
    // HMAC-SHA-512 yields 64 bytes, of which the key takes the first 32.
    EXPECT_EQ(Hex(key.GetData(), 32), Hex(mac, 32));
}

TEST_F(CryptoLibTest, DerivationsCheckTheirOutputAndKeepTheKeyOnFailure)
{
    const unsigned char secret[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    SymmetricKey small(0x00800203);  // 16 bytes
    // Known content, so that the check after the refused derivation can tell that the key was not
    // touched.
    ASSERT_EQ(small.Import("0123456789abcdef", 16), 0);
    EXPECT_EQ(DeriveSymmetricKey(kDerivationSp800108, secret, sizeof(secret), small), -17);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(small.GetData()), 16), "0123456789abcdef");
    // An identifier that names no supported derivation gets its own code, -19, although the key's
    // size would be refused as well.
    EXPECT_EQ(DeriveSymmetricKey(0x00000308, secret, sizeof(secret), small), -19);

    SymmetricKey copy(kAlgAes256Cbc);
    ASSERT_EQ(DeriveSymmetricKey(kDerivationCopy, secret, sizeof(secret), copy), 0);
    // The 8 bytes of the secret give 16 hex digits, and the 24 bytes left over give 48 zeros,
    // together the 64 digits of a 32-byte key.
    EXPECT_EQ(Hex(copy.GetData(), 32), "1122334455667788" + std::string(48, '0'));  // zero-filled
    // Without an algorithm there is no length to fill, so even the plain copy is refused.
    SymmetricKey none;
    EXPECT_EQ(DeriveSymmetricKey(kDerivationCopy, secret, sizeof(secret), none), -20);
}
