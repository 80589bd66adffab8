// RSA/SHA-512 checks of signed hash lists against a detached signature file.
#include "cryptotestroot.h"
#include "global.h"
#include "signingkeys.h"
#include "testroot.h"

#include <QByteArray>
#include <QFile>

namespace {

// The marker is itself part of the signed bytes: a signature covers marker, record and checked
// file, in that order.
const QByteArray kMarker = TestSigning::marker();

using KeyPair = TestKeyPair;
using TestSigning::signatureFile;

}  // namespace

// Before each test a complete and valid set stands under /stage: one public key in two PEM forms,
// the checked file and its signature file. Tests then change one part and call verify, so a
// failure can be traced to that part.
class GlobalSignatureTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        // Verification goes through the function table, so without a loaded library the test body
        // must not run.
        ASSERT_TRUE(loadLibrary());
        // Both files hold the same public key in different encodings, so a result that differs
        // between them comes from the form and not from the key.
        root->writeFile("/stage/key_spki.pem", keys.publicPem(true));
        root->writeFile("/stage/key_pkcs1.pem", keys.publicPem(false));
        root->writeFile("/stage/dorn_linux64.hash", checked);
        writeSigned(record, checked);
    }
    void TearDown() override
    {
        // The next test loads its own library.
        CCryptoLibrary::unload();
        VekTest::TearDown();
    }
    bool loadLibrary()
    {
        CCryptoLibrary::unload();
        if (!stub)
            return CryptoTestRoot::loadHostLibrary(*root);
        CryptoTestRoot::linkStub(*root, "/usr/lib64", stub);
        return CGlobal::loadCryptoLibrary() == 0;
    }

    // Signs record + data and writes the signature file.
    void writeSigned(const QByteArray &rec, const QByteArray &data)
    {
        // The checked data goes into the signature but not into the signature file. The verifier
        // has to read it from the checked file and add it after marker and record, so the order
        // here must stay the same as the order it hashes.
        root->writeFile("/stage/dorn_linux64.compsig", signatureFile(keys.sign(kMarker + rec + data), rec));
    }
    // One flag picks both the key file and the way it is read, so the two match. Tests that need a
    // mismatch call verifyHasSignature directly.
    bool verify(bool spki = true)
    {
        return CGlobal::verifyHasSignature(root->path("/stage/dorn_linux64.hash"),
                                           root->path("/stage/dorn_linux64.compsig"),
                                           root->path(spki ? "/stage/key_spki.pem" : "/stage/key_pkcs1.pem"), spki);
    }
    // Changes one byte in place, counted from the end, where offset 0 is the last byte. The
    // exclusive-or with a non-zero value changes any byte, keeps the file length and would restore
    // the byte if applied twice.
    static void flipByte(const QString &path, qint64 offsetFromEnd)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        char *byte = all.data() + all.size() - 1 - offsetFromEnd;
        *byte = static_cast<char>(*byte ^ 0x20);
        // Reading has moved the position to the end of the file; without going back, the write
        // would append a second copy and the length would change as well.
        f.seek(0);
        f.write(all);
    }

    // SetUp reads this, so a derived fixture has to set it in its constructor, which GoogleTest
    // runs before SetUp.
    const char *stub = nullptr;  // a stub library to load instead of the host's
    KeyPair keys;
    // The explicit length of 16 takes in the two control bytes and the text after them. With the
    // 3000 filler bytes the record is 3016 bytes long and is not pure text.
    QByteArray record = QByteArray("\x01\x02 image record ", 16) + QByteArray(3000, 'r');
    QByteArray checked = "d1e2f3  dorn_aggr_linux64\n0a0b0c  libdorn.so\n";
};

TEST_F(GlobalSignatureTest, ValidSignatureVerifiesWithEitherKeyForm)
{
    EXPECT_TRUE(verify(true));
    EXPECT_TRUE(verify(false));
    EXPECT_TRUE(logContains(log, QString("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                                  .arg(root->path("/stage/dorn_linux64.hash"), root->path("/stage/dorn_linux64.compsig"))));
    // Success must be silent as far as errors go; neither key form may leave an error line behind.
    EXPECT_FALSE(logContains(log, "[ERROR]"));
}

TEST_F(GlobalSignatureTest, OneChangedByteInTheRecordOrTheCheckedFileFails)
{
    flipByte(root->path("/stage/dorn_linux64.compsig"), 10);  // inside the signed record
    EXPECT_FALSE(verify());
    EXPECT_TRUE(logContains(log, "EVP_DigestVerifyFinal failure"));

    // Writes a valid signature file again. The assertion after it proves that the set is sound, so
    // the next failure can only come from the changed checked file.
    writeSigned(record, checked);
    ASSERT_TRUE(verify());
    // Offset 0 is the final line feed, 0x0A, which becomes 0x2A, an asterisk. Even the last byte
    // of the checked file is covered by the signature.
    flipByte(root->path("/stage/dorn_linux64.hash"), 0);
    EXPECT_FALSE(verify());
}

TEST_F(GlobalSignatureTest, WrongKeyFormOrOtherKeyFails)
{
    // The right key in the wrong form: each file is read with the flag meant for the other one,
    // and neither reading may fall back to the other form.
    EXPECT_FALSE(CGlobal::verifyHasSignature(root->path("/stage/dorn_linux64.hash"),
                                             root->path("/stage/dorn_linux64.compsig"),
                                             root->path("/stage/key_pkcs1.pem"), true));
    EXPECT_FALSE(CGlobal::verifyHasSignature(root->path("/stage/dorn_linux64.hash"),
                                             root->path("/stage/dorn_linux64.compsig"),
                                             root->path("/stage/key_spki.pem"), false));
    // A well-formed key of another pair. It can be read, so this reaches the signature comparison,
    // unlike the two calls above.
    KeyPair other;
    root->writeFile("/stage/key_spki.pem", other.publicPem(true));
    EXPECT_FALSE(verify(true));
}

TEST_F(GlobalSignatureTest, MissingFilesEachGiveTheirOwnMessage)
{
    // The messages differ from each other, so a line left in the log by an earlier row cannot
    // satisfy the check of a later one.
    struct Row { const char *remove; QString message; };
    const Row rows[] = {
        {"/stage/key_spki.pem", "Unable to find VELM.rsa public key file"},
        {"/stage/dorn_linux64.compsig", "Error opening the hash signature file at " + root->path("/stage/dorn_linux64.compsig")},
        {"/stage/dorn_linux64.hash", "Error in opening " + root->path("/stage/dorn_linux64.hash")},
    };
    for (const Row &r : rows) {
        const QByteArray kept = root->readFile(r.remove);
        QFile::remove(root->path(r.remove));
        EXPECT_FALSE(verify()) << r.remove;
        EXPECT_TRUE(logContains(log, r.message)) << r.remove;
        // Puts the file back and verifies again, so the next row starts from a complete set and
        // fails only for its own missing file.
        root->writeFile(r.remove, kept);
        EXPECT_TRUE(verify()) << r.remove;
    }
}

TEST_F(GlobalSignatureTest, KeyFilesWithoutAReadableKeyFail)
{
    // Three kinds of unusable content: an empty file, text without a PEM frame, and a correct
    // frame around a body that is no key. All are read in the form without SPKI, which is why
    // verify gets false.
    for (const QByteArray &content : {QByteArray(), QByteArray("no key here\n"),
                                      QByteArray("-----BEGIN RSA PUBLIC KEY-----\nAAAAAAAA\n-----END RSA PUBLIC KEY-----\n")}) {
        root->writeFile("/stage/key_pkcs1.pem", content);
        EXPECT_FALSE(verify(false));
    }
}

TEST_F(GlobalSignatureTest, SignatureTextMayBeMissingOrSplitAndAFileWithoutMarkerSignsTheDataAlone)
{
    // Without the marker the whole file is header and the signed data is the checked file.
    root->writeFile("/stage/dorn_linux64.compsig", signatureFile(keys.sign(checked), QByteArray(), false));
    EXPECT_TRUE(verify());
    // Without "Signature: " or without "Fingerprint Length" there is no signature.
    const QByteArray good = signatureFile(keys.sign(kMarker + record + checked), record);
    for (const char *word : {"Signature: ", "Fingerprint Length"}) {
        // Each round starts from the intact text, so just one of the two words is missing at a
        // time and each is shown to be needed by itself.
        QByteArray broken = good;
        broken.replace(word, "Something else: ");
        root->writeFile("/stage/dorn_linux64.compsig", broken);
        EXPECT_FALSE(verify()) << word;
    }
}

TEST_F(GlobalSignatureTest, CheckedFilesUpToTheLimitVerifyAndLongerOnesAreRefused)
{
    // The limit is 33554432 bytes, that is 32 * 1024 * 1024. A file of exactly this size is still
    // accepted; with one byte more, 33554433, it is refused.
    const QByteArray big(static_cast<int>(CGlobal::kMaxCheckedFileSize), 'h');
    root->writeFile("/stage/dorn_linux64.hash", big);
    writeSigned(record, big);
    EXPECT_TRUE(verify());

    // One more byte: the signature still covers the first 32 MiB, but the tail would go
    // unchecked, so the file is refused.
    QFile f(root->path("/stage/dorn_linux64.hash"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("X");
    // Closing writes the buffered byte to disk. Without it the verifier could still see the old
    // length and accept the file.
    f.close();
    EXPECT_FALSE(verify());
    EXPECT_TRUE(logContains(log, "[ERROR]"));
    EXPECT_TRUE(logContains(log, "is longer than 33554432 bytes"));
}

TEST_F(GlobalSignatureTest, TheMakersFormVerifiesTheLeadingBytesOfALongerFileAndLogsTheRest)
{
    const qint64 limit = CGlobal::kMaxCheckedFileSize;
    QByteArray big(static_cast<int>(limit), 'h');
    root->writeFile("/stage/dorn_linux64.hash", big);
    writeSigned(record, big);
    // Differs from verify only in the last argument, which permits a tail beyond the limit. verify
    // leaves that argument out and so gets the whole-file rule.
    const auto verifyMakersForm = [&] {
        return CGlobal::verifyHasSignature(root->path("/stage/dorn_linux64.hash"),
                                           root->path("/stage/dorn_linux64.compsig"), root->path("/stage/key_spki.pem"),
                                           true, CGlobal::AllowUncoveredTail);
    };
    EXPECT_TRUE(verifyMakersForm());
    // At exactly the limit nothing is left over, so no line about uncovered bytes may appear.
    EXPECT_FALSE(logContains(log, "not covered"));

    // A tail of any content: verified, and the uncovered bytes are logged; the whole-file rule
    // still refuses the same file.
    const QByteArray tails[] = {QByteArray("X"), QByteArray(70000, 't')};
    for (const QByteArray &tail : tails) {
        // The signature file is not written again: the leading bytes are unchanged, and the
        // signature was made over them alone.
        root->writeFile("/stage/dorn_linux64.hash", big + tail);
        EXPECT_TRUE(verifyMakersForm()) << tail.size();
        // The number of remaining bytes is part of the expected line, 1 in the first round and
        // 70000 in the second, so each round needs its own log line.
        EXPECT_TRUE(logContains(log, QString("The signature of %1 covers its first 33554432 bytes; the remaining %2 "
                                             "bytes of the file are not covered by it")
                                         .arg(root->path("/stage/dorn_linux64.hash"))
                                         .arg(tail.size())))
            << tail.size();
        EXPECT_FALSE(verify());
    }
    // A change inside the covered bytes fails in either form.
    big[12345] = 'i';
    root->writeFile("/stage/dorn_linux64.hash", big + tails[1]);
    EXPECT_FALSE(verifyMakersForm());
    EXPECT_TRUE(logContains(log, "EVP_DigestVerifyFinal failure"));
}

// The same checks through stand-ins of the older API generation.
class GlobalSignatureWithoutVerifyPairTest : public GlobalSignatureTest
{
public:
    GlobalSignatureWithoutVerifyPairTest() { stub = "libcrypto.so.0.9.8"; }
};

TEST_F(GlobalSignatureWithoutVerifyPairTest, VerifiesAndRejectsAChange)
{
    // Makes sure that the older digest functions are really in use; otherwise the test would pass
    // on the same path as the base fixture.
    ASSERT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_TRUE(verify(true));
    EXPECT_TRUE(verify(false));
    // The fourth byte from the end is the dot in "libdorn.so", so the change is in the middle of a
    // line and the length stays the same.
    flipByte(root->path("/stage/dorn_linux64.hash"), 3);
    EXPECT_FALSE(verify());
    // The message names EVP_VerifyFinal, where the newer path names EVP_DigestVerifyFinal, so the
    // log tells which path rejected the file.
    EXPECT_TRUE(logContains(log, "EVP_VerifyFinal failure"));
}

class GlobalSignatureOlderNamesTest : public GlobalSignatureTest
{
public:
    GlobalSignatureOlderNamesTest() { stub = "libcrypto.so.10"; }
};

TEST_F(GlobalSignatureOlderNamesTest, VerifiesAndRejectsAChange)
{
    // With the pair present, verification must take the newer path even though the digest context
    // comes from a function with the older name.
    ASSERT_NE(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_TRUE(verify());
    flipByte(root->path("/stage/dorn_linux64.compsig"), 0);
    EXPECT_FALSE(verify());
    EXPECT_TRUE(logContains(log, "EVP_DigestVerifyFinal failure"));
}
