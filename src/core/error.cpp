/*
 * Builds errors as immutable, shared nodes linked from each wrapper to its cause. Wrapping adds a
 * node in front and shares the old chain, so copies are cheap and lookups walk outward to inward
 * until a node answers.
 */
#include "core/error.hpp"

namespace verdanel {

namespace {
// message() returns a reference, so an Error without a node needs a string that outlives the call.
const std::string kNoError;
}

Error::Error(const ErrorKind& kind) {
  auto n = std::make_shared<Node>();
  n->message = kind.message;
  // The address is kept, not a copy, because is() compares addresses; the kind must outlive every
  // error made from it.
  n->kind = &kind;
  n->errorClass = kind.errorClass;
  node_ = std::move(n);
}

Error Error::make(std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::withDetail(std::string message, std::any detail) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->detail = std::move(detail);
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::wrap(std::string_view context, const Error& cause) {
  std::string msg(context);
  msg += ": ";
  msg += cause.message();
  return wrapWith(std::move(msg), cause);
}

Error Error::wrapWith(std::string message, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->cause = cause.node_;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::classed(ErrorClass c) const {
  if (!node_) return *this;
  // Nodes may be shared, so the class is set on a copy; kind, detail and cause carry over.
  auto n = std::make_shared<Node>(*node_);
  n->errorClass = c;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

ErrorClass Error::errorClass() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // The outermost class set wins over those of its causes.
    if (n->errorClass != ErrorClass::kNone) return n->errorClass;
  }
  return ErrorClass::kNone;
}

const std::string& Error::message() const { return node_ ? node_->message : kNoError; }

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::is(const ErrorKind& kind) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->kind == &kind) return true;
  }
  return false;
}

}  // namespace verdanel
