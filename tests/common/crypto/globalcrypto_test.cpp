// Hexadecimal, AES forms, text encryption, key wrapping, base64 and the scrambler.
#include "cryptotestroot.h"
#include "global.h"
#include "testroot.h"

#include <talvsrv/credentials.h>

#include <QByteArray>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// 64 digits, that is 32 bytes, for AES-256; kKey128 has 32 digits, 16 bytes. rawAes tells the two
// apart by this size alone.
const QByteArray kKey256 = "00112233445566778899aabbccddeeff0123456789abcdef0fedcba987654321";
const QByteArray kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";

// Raw AES-CBC with the zero IV and the library's padding off: the reference for our forms.
QByteArray rawAes(bool encrypt, const QByteArray &keyHex, const QByteArray &in)
{
    const QByteArray key = QByteArray::fromHex(keyHex);
    const EVP_CIPHER *cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv,
                      encrypt ? 1 : 0);
    // Without padding the input has to be a whole number of 16-byte blocks. In return, decryption
    // hands back the filler bytes too, and the tests compare those.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The output gets spare room beyond the input and is cut to the l1 + l2 bytes really written.
    QByteArray out(in.size() + 32, '\0');
    int l1 = 0;
    int l2 = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &l1,
                     reinterpret_cast<const unsigned char *>(in.constData()), in.size());
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + l1, &l2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(l1 + l2);
    return out;
}

// Bytes running from a to z and round again. None is zero, so filler zeros cannot be mistaken for
// data.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>('a' + i % 26);
    return b;
}

// The pointer is borrowed from b and is good only while b lives unchanged.
const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

// Copies a result and frees it with delete[], so it fits the hexDecode and AES buffers only; the
// base64 and scrambler results are released with std::free.
QByteArray take(unsigned char *buf, std::size_t len)
{
    QByteArray b(reinterpret_cast<const char *>(buf), static_cast<int>(len));
    delete[] buf;
    return b;
}

}  // namespace

class GlobalCryptoTest : public VekTest
{
protected:
    void SetUp() override
    {
        // The base part comes first because loadHostLibrary needs root. If loading fails, the
        // fatal assertion keeps the test body from running.
        VekTest::SetUp();
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    }
};

TEST(GlobalCryptoHex, EncodesLowercaseAndDecodesEitherCase)
{
    const unsigned char bytes[] = {0, 171, 255};
    // len works both ways: 3 bytes go in, 6 digits come back. The result is read by that length,
    // not up to a terminator.
    std::size_t len = 3;
    char *hex = CGlobal::hexEncode(bytes, len);
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(QByteArray(hex, static_cast<int>(len)), "00abff");
    delete[] hex;

    len = 6;
    unsigned char *back = CGlobal::hexDecode("00ABFF", len);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(take(back, len), QByteArray::fromHex("00abff"));

    len = 2;
    back = CGlobal::hexDecode("G1", len);  // not a digit: 0
    // G counts as 0 and 1 as 1, so the pair gives 0 * 16 + 1 = 1: a wrong digit does not make
    // decoding fail.
    EXPECT_EQ(take(back, len), QByteArray(1, '\x01'));
    len = 5;
    back = CGlobal::hexDecode("a1b2c", len);  // the unpaired digit is ignored
    EXPECT_EQ(take(back, len), QByteArray::fromHex("a1b2"));

    EXPECT_EQ(CGlobal::hexValue('f'), 15);
    EXPECT_EQ(CGlobal::hexValue('F'), 15);
    EXPECT_EQ(CGlobal::hexValue('9'), 9);
    EXPECT_EQ(CGlobal::hexValue('z'), 0);
    EXPECT_EQ(CGlobal::hexDigit(10), 'a');
}

TEST_F(GlobalCryptoTest, Aes256PlaintextFormIsDataThenZerosUpToTheNextMultipleOf32)
{
    struct Row { int n; std::size_t total; };
    // The size is the next multiple of 32 above n, even when n is one already: 31 bytes take 1
    // zero and fill 32, while 32 bytes take 32 more and fill 64.
    for (const Row r : {Row{0, 32}, Row{31, 32}, Row{32, 64}, Row{33, 64}}) {
        const QByteArray data = pattern(r.n);
        unsigned char *out = nullptr;
        std::size_t len = static_cast<std::size_t>(r.n);
        ASSERT_TRUE(CGlobal::aes256CbcEncrypt(u(data), kKey256, out, len)) << r.n;
        EXPECT_EQ(len, r.total) << r.n;
        const QByteArray plain = rawAes(false, kKey256, take(out, len));
        EXPECT_EQ(plain, data + QByteArray(static_cast<int>(r.total) - r.n, '\0')) << r.n;
    }
}

TEST_F(GlobalCryptoTest, Aes128PlaintextFormHasALeadingBlockAndPaddingOfValueP)
{
    struct Row { int n; std::size_t total; char p; };
    // p is what the data lacks to a multiple of 16, and the total adds the leading block: for 17
    // bytes p is 15 and 16 + 17 + 15 = 48. For 16 bytes nothing is missing, so p is 0 and the
    // total 32.
    for (const Row r : {Row{0, 16, 0}, Row{1, 32, 15}, Row{16, 32, 0}, Row{17, 48, 15}, Row{30, 48, 2}}) {
        const QByteArray data = pattern(r.n);
        unsigned char *out = nullptr;
        std::size_t len = static_cast<std::size_t>(r.n);
        ASSERT_TRUE(CGlobal::aes128CbcEncrypt(u(data), kKey128, out, len)) << r.n;
        EXPECT_EQ(len, r.total) << r.n;
        const QByteArray plain = rawAes(false, kKey128, take(out, len));
        // All 16 bytes of the leading block hold p, so the count is there even when no padding
        // follows the data.
        EXPECT_EQ(plain, QByteArray(16, r.p) + data + QByteArray(r.p, r.p)) << r.n;
    }
}

TEST_F(GlobalCryptoTest, Aes256DecryptionDropsATrailOfOneTo31Bytes)
{
    struct Row { unsigned char last; std::size_t kept; };
    // The last byte is taken as the number of bytes to drop if it lies in 1 to 31: 5 keeps 32 - 5
    // = 27. With 0, 32 or 200 everything is kept. The other bytes of the trail are still letters,
    // so they need not repeat the count.
    for (const Row r : {Row{5, 27}, Row{31, 1}, Row{1, 31}, Row{0, 32}, Row{32, 32}, Row{200, 32}}) {
        QByteArray plain = pattern(32);
        plain[31] = static_cast<char>(r.last);
        const QByteArray cipher = rawAes(true, kKey256, plain);
        unsigned char *out = nullptr;
        std::size_t len = static_cast<std::size_t>(cipher.size());
        ASSERT_TRUE(CGlobal::aes256CbcDecrypt(u(cipher), kKey256, out, len)) << int(r.last);
        EXPECT_EQ(take(out, len), plain.left(static_cast<int>(r.kept))) << int(r.last);
    }
    // A length that is not a multiple of 32 fails and leaves the out-parameters alone.
    const QByteArray cipher = rawAes(true, kKey256, pattern(48));
    // A marker address that is never dereferenced; finding it unchanged shows that a failed call
    // does not write to out. 48 bytes are whole AES blocks, so it is the rule of 32 that refuses
    // them.
    unsigned char *out = reinterpret_cast<unsigned char *>(0x1);
    std::size_t len = 48;
    EXPECT_FALSE(CGlobal::aes256CbcDecrypt(u(cipher), kKey256, out, len));
    EXPECT_EQ(out, reinterpret_cast<unsigned char *>(0x1));
    EXPECT_EQ(len, 48u);
}

TEST_F(GlobalCryptoTest, TextsRoundTripThroughAes256)
{
    const QString texts[] = {QString(), "a", QString(31, 'x'), QString(32, 'y'), "Grüße – 日本語 ✓",
                             QString::fromUtf8("pass\"word with\nline")};
    for (const QString &text : texts) {
        QString cipher;
        ASSERT_TRUE(CGlobal::encryptData(text, kKey256, cipher, false));
        const int n = text.toUtf8().size();
        // n counts UTF-8 bytes, not characters, and each byte gives two digits: 31 x make 32 bytes
        // and 64 digits, 32 y make 64 bytes and 128 digits.
        EXPECT_EQ(cipher.size(), 2 * (n + 32 - n % 32)) << text.toStdString();
        EXPECT_EQ(cipher, cipher.toLower());
        EXPECT_EQ(QByteArray::fromHex(cipher.toLatin1()),
                  rawAes(true, kKey256, text.toUtf8() + QByteArray(32 - n % 32, '\0')));
        // Starting from another text shows that the output is replaced, for the empty text as
        // well.
        QString plain = "before";
        ASSERT_TRUE(CGlobal::decryptData(cipher, kKey256, plain, false));
        EXPECT_EQ(plain, text);
    }
    // Digits after the first 64 of a key text are not used.
    QString a;
    QString b;
    ASSERT_TRUE(CGlobal::encryptData("same", kKey256, a, false));
    ASSERT_TRUE(CGlobal::encryptData("same", kKey256 + "ffff", b, false));
    EXPECT_EQ(a, b);
}

TEST_F(GlobalCryptoTest, DecryptionOfWrongFormsFailsAndLeavesTheOutputAlone)
{
    QString out = "unchanged";
    // 96 digits decode without trouble to 48 bytes, so the failure comes from the decryption step
    // and not from the hex step.
    const QString fortyEight = QString::fromLatin1(rawAes(true, kKey256, pattern(48)).toHex());
    EXPECT_FALSE(CGlobal::decryptData(fortyEight, kKey256, out, false));
    EXPECT_TRUE(logContains(log, "Decryption failed."));
    QString good;
    ASSERT_TRUE(CGlobal::encryptData("text", kKey256, good, false));
    EXPECT_FALSE(CGlobal::decryptData(good + "0", kKey256, out, false));  // unpaired digit
    EXPECT_TRUE(logContains(log, "Failure while hex decoding the data"));
    EXPECT_FALSE(CGlobal::decryptData(good, "abc", out, false));  // a key text too short
    // One check covers the three failures above. It has to stand before the next call, which
    // succeeds and empties the output.
    EXPECT_EQ(out, "unchanged");

    EXPECT_TRUE(CGlobal::decryptData(QString(), kKey256, out, false));  // nothing to decrypt
    EXPECT_EQ(out, QString());
}

TEST_F(GlobalCryptoTest, KeyWrappingGives128DigitsAndUnwrapsToTheKeyAndZeros)
{
    const QString kek = QString::fromLatin1(kKey256);
    const QString key = "c0ffee00c0ffee00c0ffee00c0ffee00deadbeefdeadbeefdeadbeefdeadbeef";
    QString wrapped;
    // With true the text is read as hex digits: 64 digits become 32 bytes, 32 zeros follow, and 64
    // bytes give 128 digits. Taken as plain text, the same key would fill 96 bytes and give 192.
    ASSERT_TRUE(CGlobal::encryptData(key, kek, wrapped, true));
    EXPECT_EQ(wrapped.size(), 128);
    EXPECT_EQ(QByteArray::fromHex(wrapped.toLatin1()),
              rawAes(true, kKey256, QByteArray::fromHex(key.toLatin1()) + QByteArray(32, '\0')));
    QString unwrapped;
    ASSERT_TRUE(CGlobal::decryptData(wrapped, kek, unwrapped, true));
    // Unwrapping keeps the 32 filler bytes, so the result is twice as long as the key. It still
    // works as a key because only the first 64 digits count.
    EXPECT_EQ(unwrapped, key + QString(64, '0'));
    // The unwrapped form encrypts as the key itself.
    QString c1;
    QString c2;
    ASSERT_TRUE(CGlobal::encryptData("secret", key, c1, false));
    ASSERT_TRUE(CGlobal::encryptData("secret", unwrapped, c2, false));
    EXPECT_EQ(c1, c2);
    EXPECT_FALSE(logContains(log, key)) << "key material in the log";
}

TEST_F(GlobalCryptoTest, Aes128TextsAreLatin1InTheEngineForm)
{
    QString out = "unchanged";
    // The result is a status, 1 for failure and 0 for success, the reverse of the bool that
    // encryptData returns.
    EXPECT_EQ(CGlobal::encryptDataAes128("data", out, QString()), 1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(logContains(log, "encryption")) << "an empty key is refused silently";

    // \xe9 is one byte in Latin-1 but two in UTF-8. The text is therefore exactly 16 bytes, needs
    // no padding, and gives 16 + 16 = 32 bytes or 64 digits; as UTF-8 it would be 17 bytes and
    // give 96 digits.
    const QString text = QString::fromLatin1("sixteen chars!\xe9!");
    ASSERT_EQ(text.size(), 16);
    ASSERT_EQ(CGlobal::encryptDataAes128(text, out, QString::fromLatin1(kKey128)), 0);
    EXPECT_EQ(out.size(), 64);
    EXPECT_EQ(QByteArray::fromHex(out.toLatin1()), rawAes(true, kKey128, QByteArray(16, '\0') + text.toLatin1()));
    EXPECT_TRUE(logContains(log, "Data encryption success return buffer size is 32"));
    EXPECT_FALSE(logContains(log, QString::fromLatin1(kKey128)));
}

TEST(GlobalCryptoBase64, EncodesInTheStandardForm)
{
    struct Row { const char *in; const char *out; };
    // One, two and three bytes end in two, one and no pad characters. The last row gives slashes,
    // which the URL variant of the alphabet would write differently.
    for (const Row r : {Row{"A", "QQ=="}, Row{"AB", "QUI="}, Row{"ABC", "QUJD"}, Row{"\xff\xfe\xfd\xfc", "//79/A=="}}) {
        const std::size_t n = std::strlen(r.in);
        char *enc = CGlobal::base64Encode(reinterpret_cast<const unsigned char *>(r.in), n);
        ASSERT_NE(enc, nullptr);
        EXPECT_STREQ(enc, r.out);
        std::free(enc);
    }
    // Nothing to encode gives null here, while base64EncodeBuffer below reports success with
    // length 0.
    EXPECT_EQ(CGlobal::base64Encode(reinterpret_cast<const unsigned char *>(""), 0), nullptr);
    char *prefixed = CGlobal::base64Encode(reinterpret_cast<const unsigned char *>("ABC"), 3, "b64:");
    EXPECT_STREQ(prefixed, "b64:QUJD");
    std::free(prefixed);

    // Sizes: 4 per 3 bytes and the terminating NUL.
    unsigned char dst[5];
    std::size_t outLen = 0;
    // Three bytes need 4 characters and the NUL. A buffer of 4 is refused and outLen names the 5
    // needed; on success outLen is 4, without the NUL.
    EXPECT_EQ(CGlobal::base64EncodeBuffer(dst, 4, &outLen, reinterpret_cast<const unsigned char *>("ABC"), 3), -1);
    EXPECT_EQ(outLen, 5u);
    EXPECT_EQ(CGlobal::base64EncodeBuffer(dst, 5, &outLen, reinterpret_cast<const unsigned char *>("ABC"), 3), 0);
    EXPECT_EQ(outLen, 4u);
    EXPECT_EQ(CGlobal::base64EncodeBuffer(nullptr, 0, &outLen, nullptr, 0), 0);
    EXPECT_EQ(outLen, 0u);
}

TEST(GlobalCryptoBase64, DecodesLineBreaksButNotInnerBlanks)
{
    struct Row { const char *in; bool valid; const char *out; };
    // Blanks may stand only at the end of a line or of the input, and a carriage return needs its
    // line feed. Pad characters may only close the text after at least two digits, so QQ=A and
    // Q=== fail.
    const Row rows[] = {
        {"QUJD", true, "ABC"},        {"QU\r\nJD", true, "ABC"},    {"QU\nJD\n", true, "ABC"},
        {"QUJD   ", true, "ABC"},     {"QU  \r\nJD", true, "ABC"},  {"QQ==", true, "A"},
        {"QUI=", true, "AB"},         {"", true, ""},               {"QU JD", false, nullptr},
        {"QU\rJD", false, nullptr},   {"QQ=A", false, nullptr},     {"Q===", false, nullptr},
        {"QU*D", false, nullptr},     {"QU\xc3\xa9", false, nullptr},
    };
    for (const Row &r : rows) {
        // The odd start value shows that len is really set, also for the empty text, whose result
        // is a non-null buffer of length 0; null is kept for malformed input.
        std::size_t len = 99;
        unsigned char *out = CGlobal::base64Decode(r.in, std::strlen(r.in), &len);
        if (!r.valid) {
            EXPECT_EQ(out, nullptr) << r.in;
            continue;
        }
        ASSERT_NE(out, nullptr) << r.in;
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), static_cast<int>(len)), QByteArray(r.out)) << r.in;
        std::free(out);
    }
    // The size needed comes back for a destination that is too small.
    unsigned char dst[3];
    std::size_t outLen = 0;
    const auto *src = reinterpret_cast<const unsigned char *>("QUJD");
    EXPECT_EQ(CGlobal::base64DecodeBuffer(dst, 2, &outLen, src, 4), -1);
    EXPECT_EQ(outLen, 3u);
    EXPECT_EQ(CGlobal::base64DecodeBuffer(dst, 3, &outLen, src, 4), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(dst), 3), "ABC");
    // Malformed input returns -1 just as a small buffer does; outLen tells them apart, being 0
    // here and the size needed there.
    EXPECT_EQ(CGlobal::base64DecodeBuffer(dst, 3, &outLen, reinterpret_cast<const unsigned char *>("Q JD"), 4), -1);
    EXPECT_EQ(outLen, 0u);
}

TEST(GlobalCryptoScrambler, RoundTripsWithARandomMask)
{
    for (const char *text : {"a", "admin", "p@ss w\xc3\xb6rd 123456789012345678901234567890"}) {
        char *s1 = CGlobal::obfuscateString(text);
        char *s2 = CGlobal::obfuscateString(text);
        ASSERT_NE(s1, nullptr);
        ASSERT_NE(s2, nullptr);
        // The mask differs from call to call, so scrambled texts cannot be compared with each
        // other; only their unscrambled forms can.
        EXPECT_STRNE(s1, s2) << text;
        char *p1 = CGlobal::deobfuscateString(s1);
        char *p2 = CGlobal::deobfuscateString(s2);
        ASSERT_NE(p1, nullptr);
        ASSERT_NE(p2, nullptr);
        EXPECT_STREQ(p1, text);
        EXPECT_STREQ(p2, text);
        for (char *p : {s1, s2, p1, p2})
            std::free(p);
    }
    EXPECT_EQ(CGlobal::obfuscateString(static_cast<const char *>(nullptr)), nullptr);
    EXPECT_EQ(CGlobal::obfuscateString(""), nullptr);
    EXPECT_EQ(CGlobal::deobfuscateString(static_cast<const char *>(nullptr)), nullptr);

    const QString text = QString::fromUtf8("Grüße");
    // The QString forms take and return values, so there is nothing to free, and the round trip
    // goes through UTF-8 letters beyond ASCII.
    EXPECT_EQ(CGlobal::deobfuscateString(CGlobal::obfuscateString(text)), text);
    EXPECT_EQ(CGlobal::obfuscateString(QString()), QString());
}

// Scrambled on one side, read on the other: the agent's scrambler and the controller access
// library's obscured passwords are one form.
TEST(GlobalCryptoScrambler, TextsPassBetweenTheAgentAndTheControllerLibrary)
{
    for (const char *text : {"user1", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", "x"}) {
        char *byAgent = CGlobal::obfuscateString(text);
        char *byLibrary = talvsrv::ObscureString(text);
        ASSERT_NE(byAgent, nullptr);
        ASSERT_NE(byLibrary, nullptr);
        char *readByLibrary = talvsrv::UnobscureString(byAgent);
        char *readByAgent = CGlobal::deobfuscateString(byLibrary);
        ASSERT_NE(readByLibrary, nullptr) << text;
        ASSERT_NE(readByAgent, nullptr) << text;
        EXPECT_STREQ(readByLibrary, text);
        EXPECT_STREQ(readByAgent, text);

        // A changed byte of the text or the checksum word is refused on both sides.
        for (char *scrambled : {byAgent, byLibrary}) {
            // The change is made on the decoded bytes and encoded again, so the text stays valid
            // base64 and the refusal has to come from the checksum.
            QByteArray changed = QByteArray::fromBase64(scrambled);
            changed[0] = static_cast<char>(changed[0] ^ 0x01);
            const QByteArray encoded = changed.toBase64();
            EXPECT_EQ(CGlobal::deobfuscateString(encoded.constData()), nullptr) << text;
            EXPECT_EQ(talvsrv::UnobscureString(encoded.constData()), nullptr) << text;
        }
        // Each side frees its own: texts made by the library go to FreeObscuredString, those made
        // by CGlobal to std::free.
        talvsrv::FreeObscuredString(readByLibrary);
        talvsrv::FreeObscuredString(byLibrary);
        for (char *p : {byAgent, readByAgent})
            std::free(p);
    }
}

TEST(GlobalCryptoScrambler, ChangedOrShortTextsGiveNull)
{
    char *scrambled = CGlobal::obfuscateString("secret");
    ASSERT_NE(scrambled, nullptr);
    const QByteArray raw = QByteArray::fromBase64(scrambled);
    std::free(scrambled);
    // The last 4 bytes are left out; the loop says nothing about changes there.
    for (int i = 0; i < raw.size() - 4; ++i) {  // any byte of the text or the checksum word
        QByteArray changed = raw;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_EQ(CGlobal::deobfuscateString(changed.toBase64().constData()), nullptr) << i;
    }
    // Valid base64, but too short to be a scrambled text, whereas the next line fails in the
    // decoding itself.
    EXPECT_EQ(CGlobal::deobfuscateString("QUJD"), nullptr);       // 3 bytes
    EXPECT_EQ(CGlobal::deobfuscateString("not base64!"), nullptr);
    // The QString form reports the same failure as an empty text, since it has no null pointer to
    // return.
    EXPECT_EQ(CGlobal::deobfuscateString(QStringLiteral("QUJD")), QString());
}
