/*
 * Turns the bytes of an encrypted input file into text and then judges that text line by line.
 * Decryption comes first and reports its reason through an error string; the text then goes to the
 * grammar check, which walks it with a forward-only cursor and returns the operation, the keys and
 * the first error met. The two steps share no state, so the caller carries the key and the text
 * between them. The key has to pass the key line check beforehand, because decryption does not
 * test it again.
 */
#include "inputfile.h"

#include <openssl/evp.h>

#include <memory>

namespace dornsim {

namespace {

// Upper-case digits fail, and an empty text passes, so callers check the length themselves.
bool isLowerHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Walks the lines in order; each expectation either matches the current line and moves on,
// or leaves the cursor where it is.
class LineCursor
{
public:
    // Only a reference is kept, so the list must outlive the cursor and stay unchanged while it is
    // in use.
    explicit LineCursor(const QStringList &lines) : m_lines(lines) {}

    bool atEnd() const { return m_pos >= m_lines.size(); }
    // The current line equals `line`: take it.
    bool take(const QString &line)
    {
        // The end test comes first, because at() must not be called past the last line.
        if (atEnd() || m_lines.at(m_pos) != line)
            return false;
        ++m_pos;
        return true;
    }
    // The current line is "KEY=" with a non-empty value: take it.
    bool takeValue(const QString &key)
    {
        // The "=" is part of the prefix, so a longer key that merely starts with `key` does not
        // match.
        const QString prefix = key + QLatin1Char('=');
        if (atEnd() || !m_lines.at(m_pos).startsWith(prefix) ||
            m_lines.at(m_pos).size() == prefix.size())
            return false;
        ++m_pos;
        return true;
    }
    // Names the line where the cursor stopped, counted from 1. A failed take does not move the
    // cursor, so this is the line that did not fit.
    QString expected(const QString &what) const
    {
        // Both texts go into one arg() call, so a "%" sequence inside the quoted line is not taken
        // for a placeholder.
        return QStringLiteral("line %1: expected %2, found %3")
            .arg(m_pos + 1)
            .arg(what,
                 atEnd() ? QStringLiteral("the end of the text")
                         : QLatin1Char('"') + m_lines.at(m_pos) + QLatin1Char('"'));
    }

private:
    const QStringList &m_lines;
    int m_pos = 0;
};

} // namespace

bool isValidKeyLine(const QByteArray &line)
{
    return line.size() == 32 && isLowerHex(line);
}

bool decryptInputFile(const QByteArray &fileContent, const QByteArray &keyHex, QString *text,
                      QString *error)
{
    // Two digits make a byte, so 32 digits are one AES block. A line break after the digits makes
    // the length wrong and is refused too.
    if (fileContent.isEmpty() || fileContent.size() % 32 != 0 || !isLowerHex(fileContent)) {
        *error = QStringLiteral("the file is not whole 16-byte blocks of lower-case hexadecimal "
                                "digits");
        return false;
    }
    const QByteArray cipher = QByteArray::fromHex(fileContent);
    const QByteArray key = QByteArray::fromHex(keyHex);
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // OpenSSL may need up to one block more than the input as output space, hence the 16 spare
    // bytes.
    QByteArray plain(cipher.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    // The order matters: the context must exist, then get its key, then have padding switched off
    // before any data. OpenSSL's own padding check would reject this format, whose padding is
    // checked by hand below.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                          reinterpret_cast<const unsigned char *>(cipher.constData()),
                          cipher.size()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + len,
                            &tail) != 1) {
        *error = QStringLiteral("AES-128-CBC decryption failed");
        return false;
    }
    // At least one whole block was decrypted, so reading the first byte below is valid.
    plain.truncate(len + tail);
    // Leading block: 16 bytes of value p; then the text; then p bytes of value p.
    const int p = static_cast<unsigned char>(plain.at(0));
    // A wrong key usually shows here, since it yields 16 bytes that are hardly ever equal.
    if (p > 15 || plain.left(16) != QByteArray(16, char(p))) {
        *error = QStringLiteral("the leading block is not 16 equal bytes below 16 (wrong key?)");
        return false;
    }
    // Example: a text of 20 bytes takes p = 12, giving 16 + 20 + 12 = 48 bytes. Then n = 48 - 16 -
    // 12 = 20, and 20 % 16 = 4 = 16 - 12. An empty text gives n = 0 and is refused.
    const int n = plain.size() - 16 - p;
    if (n <= 0 || (p != 0 && n % 16 != 16 - p) || plain.right(p) != QByteArray(p, char(p))) {
        *error = QStringLiteral("the padding does not match the leading block");
        return false;
    }
    *text = QString::fromLatin1(plain.mid(16, n));
    return true;
}

InputText checkInputText(const QString &text, bool newerEngine, bool overrideDb,
                         bool ignoreWarnings)
{
    // Lines and keys are filled before the grammar is checked, so a rejected text still comes back
    // with them.
    InputText result;
    result.lines = text.split(QLatin1Char('\n'));
    for (const QString &line : result.lines) {
        // Splits at the first "=", so "A=b=c" gives "A" and "b=c". A repeated key keeps its last
        // value.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            result.keys.insert(line.left(eq), line.mid(eq + 1));
    }
    LineCursor c(result.lines);
    auto fail = [&result](const QString &why) {
        result.error = why;
        return result;
    };

    // Optional, so the result is ignored and the cursor stays put when the line is absent.
    c.take(QStringLiteral("TPMBYPASS=YES"));
    // For the older engine a DEBUGLOGDIR line is not taken and fails at the SILENT check.
    if (newerEngine) {
        if (!c.takeValue(QStringLiteral("DEBUGLOGDIR")))
            return fail(c.expected(QStringLiteral("DEBUGLOGDIR=<directory> (newer engine)")));
    }
    if (!c.take(QStringLiteral("SILENT=YES")))
        return fail(c.expected(QStringLiteral("SILENT=YES")));
    if (!c.takeValue(QStringLiteral("SOURCEPATH")))
        return fail(c.expected(QStringLiteral("SOURCEPATH=<directory>")));

    // The result is kept, because this line separates a dry run from a deploy and steers the rest
    // of the order.
    const bool dryRun = c.take(QStringLiteral("DRYRUN=YES"));
    if (overrideDb && !dryRun)
        return fail(c.expected(QStringLiteral("DRYRUN=YES (started with -overridedb)")));
    if (ignoreWarnings && dryRun)
        return fail(QStringLiteral("-ignore_warnings given for a dry run"));
    result.operation = overrideDb ? QStringLiteral("stage")
                                  : dryRun ? QStringLiteral("verify") : QStringLiteral("deploy");
    if (dryRun) {
        for (const char *line : {"COMBINED_REPORT=YES", "ONFAILEDDEPENDENCY=OMITCOMPONENT"}) {
            if (!c.take(QLatin1String(line)))
                return fail(c.expected(QLatin1String(line)));
        }
        if (!c.takeValue(QStringLiteral("REPORTDIR")))
            return fail(c.expected(QStringLiteral("REPORTDIR=<directory>")));
    } else {
        c.take(QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT"));
    }

    // The || stops at the first match, so at most one scope line is taken. A second one stays
    // under the cursor and fails further down.
    if (result.operation == QLatin1String("verify")) {
        c.take(QStringLiteral("SOFTWAREONLY=YES")) || c.take(QStringLiteral("ROMONLY=YES"));
    } else {
        c.take(QStringLiteral("FORCEALL=YES")) || c.take(QStringLiteral("SOFTWAREONLY=YES")) ||
            c.take(QStringLiteral("ROMONLY=YES"));
        c.take(QStringLiteral("REWRITE=YES"));
        c.take(QStringLiteral("DOWNGRADE=YES"));
    }

    // A line break at the end of the text leaves an empty last line. It is read as the start of
    // the credentials block and then fails at "[TARGETS]".
    if (!c.atEnd()) {
        // The credentials block: an empty line, then the block, "[END]" last.
        if (!c.take(QString()))
            return fail(c.expected(QStringLiteral("the end of the text or the credentials block")));
        for (const char *line : {"[TARGETS]", "HOST=localhost", "USECURRENTCREDENTIAL=YES"}) {
            if (!c.take(QLatin1String(line)))
                return fail(c.expected(QLatin1String(line)));
        }
        for (const char *key : {"VELM_USERNAME", "VELM_PASSWORD"}) {
            if (!c.takeValue(QLatin1String(key)))
                return fail(c.expected(QLatin1String(key) + QStringLiteral("=<value>")));
        }
        if (!c.take(QStringLiteral("[END]")))
            return fail(c.expected(QStringLiteral("[END]")));
        result.credentials = true;
        if (!c.atEnd())
            return fail(c.expected(QStringLiteral("the end of the text after [END]")));
    }
    return result;
}

} // namespace dornsim
