#pragma once
// The controller credentials given as command parameters: VELMUSERNAME, VELMPASSWORD and
// VELMCERTIFICATE (names compared ignoring case).
#include <QString>
#include <QStringList>

#include "hintent.h"

class CCredentialParameters
{
public:
    // What the parameters gave; empty texts for what was not given.
    struct Values
    {
        QString userName;
        QString password;            // a secret: never logged or shown
        QStringList certificatePaths; // in the order given
    };

    CCredentialParameters() = delete;

    // Walks `parameters` from the front and removes every VELMUSERNAME and VELMPASSWORD
    // parameter (a later one replaces the value of an earlier one that could be read) and every
    // VELMCERTIFICATE parameter whose value can be read; any other parameter stays, in order.
    static Values take(HIntentList &parameters);
};
