/*
 * Turns a result code into fixed English text by using the negated code as a table index.
 */
#include "talvsrv/resultcode.h"

namespace talvsrv {

namespace {
// The position is the code: index 0 serves code 0 and index 34 serves -34, so inserting or
// reordering entries changes the text of the codes that follow.
const char *const kMessages[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
};
constexpr int kMessageCount = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));
static_assert(kMessageCount == 35, "one message per code 0..-34");
}  // namespace

const char *GetResultCodeMessage(TALVSRV_RC code)
{
    // Lets 0 down to -34 through and turns the rest away before the negation below, which keeps
    // the index inside the table. For example, -1 reads kMessages[1], "General failure.", while 1
    // and -35 give "UNKNOWN".
    if (code > 0 || code <= -kMessageCount)
        return "UNKNOWN";
    return kMessages[-code];
}

}  // namespace talvsrv
