#pragma once
// Crypto library loading, ciphers and encodings: static operations of CGlobal.
//
// Ownership of returned buffers: the hexadecimal and AES buffer operations return arrays
// made with new[] (release with delete[]); the base64 operations and the scrambler return
// malloc'd buffers (release with free). Out-parameters are left as they were on failure.
//
// AES always runs in CBC mode with an all-zero IV and the agent's own padding forms (the
// library's padding and finalisation are never used): the stored keys and the deployment
// engine's input file depend on these forms.
//   AES-256: data, then 1..32 zero bytes up to the next multiple of 32 above the length.
//   AES-128: a leading block of 16 bytes of value p, the data, then p bytes of value p,
//            p = 16 - (n mod 16), or 0 when n is a multiple of 16.
#include "cryptolibrary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

class CGlobalCrypto
{
public:
    CGlobalCrypto() = delete;

    // --- Library loading (see cryptolibrary.h for the function table) ---
    static int findCryptoLibrary(QStringList &candidates);
    static int loadCryptoLibrary();

    // --- Hexadecimal ---
    // The value 0..15 of a digit ("0"-"9", "a"-"f", "A"-"F"); 0 for any other character.
    static int hexValue(char c);
    // The lowercase digit of a value 0..15.
    static char hexDigit(int value);
    // 2 x length lowercase digits (no terminator); length is doubled. Null only when
    // memory runs out.
    static char *hexEncode(const unsigned char *data, std::size_t &length);
    // length / 2 bytes (an unpaired last digit is ignored); length is halved.
    static unsigned char *hexDecode(const char *digits, std::size_t &length);

    // --- AES building blocks ---
    // Prepare a cipher context for AES-CBC with the zero IV; true when it is ready.
    static bool initAes128Encrypt(const unsigned char *key16, vekssl::EvpCipherCtx *ctx);
    static bool initAes256Encrypt(const unsigned char *key32, vekssl::EvpCipherCtx *ctx);
    static bool initAes256Decrypt(const unsigned char *key32, vekssl::EvpCipherCtx *ctx);
    // One update over the whole input after restarting the prepared context; a new buffer
    // of the bytes produced (length becomes their count), or null.
    static unsigned char *evpEncrypt(vekssl::EvpCipherCtx *ctx, const unsigned char *in, int &length);
    static unsigned char *evpDecrypt(vekssl::EvpCipherCtx *ctx, const unsigned char *in, int &length);

    // --- AES buffers; the key is given as hexadecimal digits (64 used for AES-256, 32 for
    // AES-128; a shorter key text fails) ---
    static bool aes256CbcEncrypt(const unsigned char *data, const QByteArray &keyText,
                                 unsigned char *&out, std::size_t &length);
    static bool aes128CbcEncrypt(const unsigned char *data, const QByteArray &keyText,
                                 unsigned char *&out, std::size_t &length);
    // Ciphertext length must be a multiple of 32. A last plaintext byte of 1..31 removes
    // that many bytes from the end.
    static bool aes256CbcDecrypt(const unsigned char *cipher, const QByteArray &keyText,
                                 unsigned char *&out, std::size_t &length);

    // --- AES texts ---
    // AES-256 of the UTF-8 bytes of `data` (or of the bytes its digits give, dataIsHex);
    // `out` gets the ciphertext as lowercase digits.
    static bool encryptData(const QString &data, const QString &keyText, QString &out, bool dataIsHex);
    // Inverse of encryptData: `out` gets the text up to the first zero byte, or with
    // resultAsHex the digits of every plaintext byte.
    static bool decryptData(const QString &cipherHex, const QString &keyText, QString &out,
                            bool resultAsHex);
    // AES-128 of the Latin-1 bytes of `data`, as lowercase digits: 0 on success, 1 on failure.
    static int encryptDataAes128(const QString &data, QString &out, const QString &keyText);

    // --- Base64 (RFC 4648, "=" padding) ---
    // 0 on success; -1 when the destination is null or too small (outLength then holds the
    // size needed, terminating NUL included).
    static int base64EncodeBuffer(unsigned char *dst, std::size_t dstSize, std::size_t *outLength,
                                  const unsigned char *src, std::size_t srcLength);
    // 0 on success; -1 for an invalid source (outLength 0) or a null or too small
    // destination (outLength then holds the size needed). Line ends ("\n", "\r\n") are
    // skipped, blanks only before a line end or at the end.
    static int base64DecodeBuffer(unsigned char *dst, std::size_t dstSize, std::size_t *outLength,
                                  const unsigned char *src, std::size_t srcLength);
    // New NUL-terminated text (prefix, when given, in front), or null (also for no input).
    static char *base64Encode(const unsigned char *src, std::size_t length, const char *prefix = nullptr);
    // New buffer of the decoded bytes, or null for an invalid source.
    static unsigned char *base64Decode(const char *src, std::size_t length, std::size_t *outLength);

    // --- Scrambler (the same form as the controller library's obscured passwords) ---
    // A rand() value whose lowest byte is not zero.
    static int randomByte();
    // New NUL-terminated scrambled text, or null for a null or empty text.
    static char *obfuscateString(const char *text);
    // New NUL-terminated plain text, or null (invalid text, too short, checksum mismatch).
    static char *deobfuscateString(const char *text);
    // Text forms of the two: UTF-8 in and out; an empty result means failure.
    static QString obfuscateString(const QString &text);
    static QString deobfuscateString(const QString &scrambled);
};
