// The gardens command group: "gardens add-user", "gardens list", "gardens
// members" and "gardens remove-user".
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error addGardenMember(const Invocation& call);
Error listGardens(const Invocation& call);
Error listGardenMembers(const Invocation& call);
Error removeGardenMember(const Invocation& call);

}  // namespace verdanel::cli
