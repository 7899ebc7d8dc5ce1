// The command table: every command of the tool, one row each, in the order
// of the usage text. The only file of the command folders that names every
// group; the entry reads the rows (cli/entry/command_table.hpp).
#pragma once

#include <span>

#include "cli/entry/command_table.hpp"

namespace verdanel::cli {

std::span<const Command> commandTable();

}  // namespace verdanel::cli
