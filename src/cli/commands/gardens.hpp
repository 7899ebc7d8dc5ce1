// The gardens command group: "gardens add-user", "gardens list", "gardens
// members", "gardens remove-user" and "gardens set-role".
#pragma once

#include <functional>

#include "cli/entry/invocation.hpp"
#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

Error addGardenMember(const Invocation& call);
Error listGardens(const Invocation& call);
Error listGardenMembers(const Invocation& call);
Error removeGardenMember(const Invocation& call);
// "gardens set-role": a member's role changed in place.
Error setGardenRole(const Invocation& call);

// Run list (which hands every row to the sink it is given), then write the
// rows as the aligned table or as one JSON array, byte for byte what the
// aligner and writeJSON make of the whole list; nothing when list fails.
Error printGardenList(Writer& out, bool json, Spool& records,
                      const std::function<Error(const store::GardenSink&)>& list);
Error printGardenMembers(Writer& out, bool json, Spool& records,
                         const std::function<Error(const store::GardenMemberSink&)>& list);

}  // namespace verdanel::cli
