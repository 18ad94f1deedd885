// Readers of the two answers a connection trusts: the key directory's record of a Cloud key and a
// server's proof of its identity.
#pragma once

#include "store.h"

#include <QByteArray>
#include <QString>

namespace cobaltine {

// The directory's record for the Cloud key. Throws FormatError for a record that cannot be read
// and ConnectError for one whose public key is not the key's.
ProfilePtr directoryProfile(const QByteArray& body, const QString& cloudKey);

// A profile for the server at the address, trusted because its identity answer proves, for the
// nonce, the key its Cloud key names. Throws FormatError or ConnectError.
ProfilePtr identityProfile(const QByteArray& body, const QString& address, const QString& nonce);

// Whether the identity answer proves the profile's cloud for the nonce; a proof updates the
// profile's product name. Never throws.
bool identityProves(const QByteArray& body, const QString& nonce, CloudProfile& profile);

} // namespace cobaltine
