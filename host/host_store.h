// The host's file store, for the host's own tests: the POSIX store itself,
// and the store the host's file services use (null: the POSIX one again),
// so that a test can put a fault wrapper around it.
#pragma once

#include "dosfile.h"

namespace host {

dosfile::store* posixstore();
void usestore(dosfile::store* st);

}  // namespace host
