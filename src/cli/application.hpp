// The one object every command receives: the injected streams and the two
// factories through which commands reach the store and the mailer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/config.hpp"
#include "cli/io.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "mailer/mailer.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

struct application {
  Reader* stdin_ = nullptr;
  Writer* stdout_ = nullptr;
  Writer* stderr_ = nullptr;
  std::function<Result<std::unique_ptr<store::adminStore>>(const std::string& dsn)> openStore;
  std::function<Result<std::unique_ptr<mailer::Mailer>>(const mailer::Config&)> newMailer;

  // The whole run: configuration, global options, help, version, store,
  // dispatch.
  Error run(const Context& ctx, const std::vector<std::string>& words);
};

// The process entry's application over the standard streams.
application defaultApplication(Reader& in, Writer& out, Writer& err);

}  // namespace verdanel::cli
