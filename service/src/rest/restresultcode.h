#pragma once
// The result of every REST operation of the controller REST layer: numbers of the message-ID
// space. HTTP statuses map to them in CRedfishLib::validateOutput, library results in
// CRedfishLib::mapTransactionResult.
namespace RestResultCode {
enum ERestResultCode : int {
    Success = 0,               // HTTP 200 or 201; a BLOB command or download that worked
    Failure = 1,               // a request, BLOB command or download that failed otherwise
    PreconditionFailed = 17,   // HTTP 412 ("StateChangedInServerSettings")
    InternalServerError = 18,  // HTTP 500
    NoContent = 20,            // HTTP 204
    BadRequest = 21,           // HTTP 400
    Unauthorized = 22,         // HTTP 401
    NoJsonObject = 23,         // HTTP 200 to "rawget" whose output holds no "{"
    FirmwareTooOld = 25,       // the adapter: controller firmware below 2.30 (generation 4)
    MediaConnectionsTaken = 29, // the adapter: every virtual-media connection is in use
    OtherStatus = 32,          // any other HTTP status, 0 included
    NotFound = 72,             // HTTP 404
    UnsupportedMediaType = 99, // HTTP 415
    DriverNotInstalled = 124,  // library result -5
    AccessDenied = 125,        // library result -8
    IoError = 128,             // library result -13
};

// The controller answered and did not take the request: an HTTP status other than success,
// "not found" and "no content". Not so when it could not be reached (1, 124, 125, 128) or
// does not know the resource (72, which provider registration answers).
inline bool refusedByController(int code)
{
    switch (code) {
    case PreconditionFailed:
    case InternalServerError:
    case BadRequest:
    case Unauthorized:
    case OtherStatus:
    case UnsupportedMediaType:
        return true;
    default:
        return false;
    }
}

// The controller answered that the request itself is wrong (a 4xx status): sending it again
// would meet the same answer. A server error (500, another status) or no answer at all may
// pass later.
inline bool refusedAsClientError(int code)
{
    switch (code) {
    case PreconditionFailed:
    case BadRequest:
    case Unauthorized:
    case UnsupportedMediaType:
        return true;
    default:
        return false;
    }
}
// The answer behind a code, for a console line: "HTTP 500" and the like.
inline const char *describe(int code)
{
    switch (code) {
    case PreconditionFailed:
        return "HTTP 412";
    case InternalServerError:
        return "HTTP 500";
    case BadRequest:
        return "HTTP 400";
    case Unauthorized:
        return "HTTP 401";
    case NotFound:
        return "HTTP 404";
    case UnsupportedMediaType:
        return "HTTP 415";
    case OtherStatus:
        return "an unexpected HTTP status";
    default:
        return "no answer";
    }
}
}  // namespace RestResultCode
using RestResultCode::ERestResultCode;
