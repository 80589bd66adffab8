// CCryptoInterfaceLinux: keys from /dev/urandom, export and import (wrapped or not), ciphers.
#include "cryptointerfacelinux.h"
#include "cryptotestroot.h"
#include "global.h"
#include "testroot.h"

#include <QRegularExpression>

#include <memory>

namespace {
// The size test settles the length and the pattern the alphabet. The pattern alone would accept an
// empty string.
bool isLowerHex(const QString &s, int digits)
{
    return s.size() == digits && QRegularExpression("^[0-9a-f]*$").match(s).hasMatch();
}
}  // namespace

class CryptoInterfaceTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    }
    // Exports unwrapped and drops the result code, so a failed export shows up as an empty string.
    // Two failed exports would therefore compare equal, which is why the tests assert on
    // generateKey or importKey first.
    static QString key(CCryptoInterface &c, int type)
    {
        QString out;
        c.exportKey(type, out, false);
        return out;
    }
};

TEST_F(CryptoInterfaceTest, UnknownKeyTypesAreRefusedAndChangeNothing)
{
    CCryptoInterfaceLinux c;
    ASSERT_EQ(c.generateKey(0), 0);
    ASSERT_EQ(c.generateKey(1), 0);
    const QString session = key(c, 0);
    const QString kek = key(c, 1);
    // One value above and one below the two known types, 0 and 1. Both keys were exported
    // beforehand, so the comparison at the end shows that no refused call replaced either of them.
    for (int type : {2, -1}) {
        EXPECT_EQ(c.generateKey(type), 1);
        EXPECT_TRUE(logContains(log, QString("Key generation of an unknown type [%1] is requested").arg(type)));
    }
    EXPECT_TRUE(logContains(log, "Failed to generate key"));
    // Filled in advance, so that a refused export which cleared or wrote the output would be
    // noticed.
    QString out = "unchanged";
    EXPECT_EQ(c.exportKey(5, out, false), 1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(logContains(log, "Export operation of an unknown type [5] is requested"));
    EXPECT_EQ(c.importKey(5, "00", true), 1);
    EXPECT_TRUE(logContains(log, "Import operation of an unknown type [5] is requested"));
    EXPECT_EQ(key(c, 0), session);
    EXPECT_EQ(key(c, 1), kek);
    EXPECT_EQ(c.getStatus(), 0);
}

TEST_F(CryptoInterfaceTest, KeySize16MakesTheEngineForm)
{
    CCryptoInterfaceLinux c(16);
    EXPECT_EQ(c.getStatus(), 0);
    ASSERT_EQ(c.generateKey(0), 0);
    const QString session = key(c, 0);
    EXPECT_TRUE(isLowerHex(session, 32)) << session.toStdString();
    QString cipher;
    // Sixteen ASCII characters fill one AES block exactly, so padding would show as a third block:
    // 96 digits instead of 64.
    ASSERT_EQ(c.encrypt("0123456789abcdef", cipher), 0);
    EXPECT_TRUE(isLowerHex(cipher, 64));  // a leading block and one data block, no padding
    // The same text under the same key: the same ciphertext, as CGlobal makes it.
    QString direct;
    ASSERT_EQ(CGlobal::encryptDataAes128("0123456789abcdef", direct, session), 0);
    EXPECT_EQ(cipher, direct);
    ASSERT_EQ(c.generateKey(0), 0);
    EXPECT_NE(key(c, 0), session);
}

// Moves a session key between objects as a user of the interface would: export both keys, import
// both, then decrypt in the second what the first encrypted.
TEST_F(CryptoInterfaceTest, WrappedSessionKeyMovesToASecondObject)
{
    CCryptoInterfaceLinux first;
    ASSERT_EQ(first.generateKey(1), 0);
    ASSERT_EQ(first.generateKey(0), 0);
    EXPECT_TRUE(isLowerHex(key(first, 0), 64));
    EXPECT_TRUE(isLowerHex(key(first, 1), 64));
    EXPECT_NE(key(first, 0), key(first, 1));
    QString wrapped;
    ASSERT_EQ(first.exportKey(0, wrapped, true), 0);
    // The wrapped form is 64 bytes, twice the 32 of the key itself.
    EXPECT_TRUE(isLowerHex(wrapped, 128));
    QString kek;
    ASSERT_EQ(first.exportKey(1, kek, true), 0);  // the flag does not matter for type 1
    EXPECT_EQ(kek, key(first, 1));

    QString cipher;
    const QString secret = QString::fromUtf8("Velm pässword");
    ASSERT_EQ(first.encrypt(secret, cipher), 0);

    std::unique_ptr<CCryptoInterface> second(new CCryptoInterfaceLinux);
    // The key-encryption key has to go in first, because the wrapped import that follows is
    // decrypted with it.
    ASSERT_EQ(second->importKey(1, kek, false), 0);
    ASSERT_EQ(second->importKey(0, wrapped, true), 0);
    // The unwrapped key keeps the length of the wrapped text: the original 64 digits, then 64
    // zeros. The decryption below shows that such a key still works.
    EXPECT_EQ(key(*second, 0), key(first, 0) + QString(64, '0'));
    QString plain;
    ASSERT_EQ(second->decrypt(cipher, plain), 0);
    EXPECT_EQ(plain, secret);

    // Key material never reaches the log.
    for (const QString &k : {key(first, 0), kek, wrapped})
        EXPECT_FALSE(log->text().contains(k.left(16)));
}

TEST_F(CryptoInterfaceTest, WrappedImportOfAWrongLengthFailsAndKeepsTheKey)
{
    CCryptoInterfaceLinux c;
    ASSERT_EQ(c.generateKey(1), 0);
    ASSERT_EQ(c.importKey(0, QString(64, 'a'), false), 0);
    // 100 digits are 50 bytes, which is no whole number of 16-byte blocks, so the unwrapping fails
    // before the stored key is replaced.
    EXPECT_EQ(c.importKey(0, QString(100, '1'), true), 1);
    EXPECT_TRUE(logContains(log, "Failed to decrypt the session key"));
    EXPECT_EQ(key(c, 0), QString(64, 'a'));
    // Without a key-encryption key nothing can be wrapped.
    CCryptoInterfaceLinux bare;
    ASSERT_EQ(bare.generateKey(0), 0);
    QString out = "unchanged";
    EXPECT_EQ(bare.exportKey(0, out, true), 1);
    EXPECT_TRUE(logContains(log, "Failed to encrypt the session key"));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(CryptoInterfaceTest, UnsupportedKeySizeAndBadCiphertextFail)
{
    CCryptoInterfaceLinux c(24);
    // A size of 24 is accepted for generation, giving 48 digits; the refusal comes with the first
    // encryption.
    ASSERT_EQ(c.generateKey(0), 0);
    EXPECT_TRUE(isLowerHex(key(c, 0), 48));
    QString out = "unchanged";
    EXPECT_EQ(c.encrypt("text", out), 1);
    EXPECT_TRUE(logContains(log, "Key Size [24] is not supported"));
    EXPECT_EQ(out, "unchanged");

    CCryptoInterfaceLinux d;
    ASSERT_EQ(d.generateKey(0), 0);
    EXPECT_EQ(d.decrypt(QString(48, 'f'), out), 1);  // 24 bytes: not a multiple of 32
    EXPECT_EQ(out, "unchanged");
    QString cipher;
    // Empty text still yields 32 bytes, and decrypting them replaces the "unchanged" left in the
    // output with an empty string.
    ASSERT_EQ(d.encrypt(QString(), cipher), 0);
    EXPECT_EQ(cipher.size(), 64);
    ASSERT_EQ(d.decrypt(cipher, out), 0);
    EXPECT_EQ(out, QString());
}
