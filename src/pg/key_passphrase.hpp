// The passphrase of an encrypted client key. Without a hook libpq leaves it
// to OpenSSL, whose default asks on the terminal in the middle of the
// handshake (past every deadline) or writes its prompts to standard error.
// With the hook the tool never asks: the key is opened with the DSN's
// sslpassword, or not at all.
#pragma once

#include <libpq-fe.h>

namespace verdanel::pg {

// Installs the hook for the process; later calls do nothing.
void installKeyPassphraseHook();

// True when the hook was asked for conn's key and the DSN gave no
// sslpassword; whatever was asked is forgotten afterwards.
bool takeMissingKeyPassphrase(const PGconn* conn);

}  // namespace verdanel::pg
