// The mail command group: "mail test" sends a short message through the
// configured mailer, the same way the invitations go, so that broken mail
// settings show up before the first invitation is lost.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error testMail(const Invocation& call);

}  // namespace verdanel::cli
