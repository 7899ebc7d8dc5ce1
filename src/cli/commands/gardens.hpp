// The gardens command group: "gardens add-user", "gardens list", "gardens
// members", "gardens remove-user" and "gardens set-role".
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error addGardenMember(const Invocation& call);
Error listGardens(const Invocation& call);
Error listGardenMembers(const Invocation& call);
Error removeGardenMember(const Invocation& call);
// "gardens set-role": a member's role changed in place.
Error setGardenRole(const Invocation& call);

}  // namespace verdanel::cli
