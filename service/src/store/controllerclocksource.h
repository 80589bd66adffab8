#pragma once
// Where the local namespace store reads the controller's clock. The REST adapter implements
// it with a GET of the controller's date-time resource; the store only holds a reference to
// it and owns nothing of it.
#include <QString>

class CControllerClockSource
{
public:
    virtual ~CControllerClockSource() = default;

    // The controller's current date and time as ISO 8601 text, or an empty text when it
    // cannot be read at this moment. etag is an out-text that a successful read may
    // overwrite with the entity tag of the answer.
    virtual QString getVelmDateTime(QString &etag) = 0;

protected:
    CControllerClockSource() = default;
    CControllerClockSource(const CControllerClockSource &) = default;
    CControllerClockSource &operator=(const CControllerClockSource &) = default;
};
