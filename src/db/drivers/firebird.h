// What the Firebird driver offers beyond its link: making the database file a
// definition names, which a Firebird server does not do on attaching.
//
// Thread safety: may be called from any thread; each call uses its own
// attachment.
#pragma once

#include "db/connection_def.h"

namespace quorlin {

// Creates the database file a definition names when attaching fails because
// the file is not there (with the definition's character set, UTF8 by
// default); true when it made one. Throws TDBError.
bool CreateFirebirdDatabaseIfMissing(const TConnectionDef& def);

}  // namespace quorlin
