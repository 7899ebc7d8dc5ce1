// Errors are values. An Error carries a message, an optional cause and an
// optional identity; wrapping keeps the cause so that callers can still
// recognise it ("reset demo data: create demo account: ..." is still the
// database's unique violation underneath).
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace verdanel {

// The identity of a fixed error value. Errors made from the same ErrorKind are
// recognised by address, however deeply they are wrapped.
struct ErrorKind {
  const char* message;
};

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // A fixed error value: its message is the kind's message.
  Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor)

  // A new error with a message of its own and nothing beneath it.
  static Error make(std::string message);

  // A new error with a message of its own and a detail value that callers can
  // retrieve with detail<T>() (for example a server error's SQLSTATE).
  static Error withDetail(std::string message, std::any detail);

  // "context: cause": the message is context, ": " and the cause's message;
  // the cause stays recognisable through is() and detail().
  static Error wrap(std::string_view context, const Error& cause);

  // A message that replaces the cause's text entirely but keeps it
  // recognisable (for texts such as "user was created, but ...: %w" where
  // the context already ends in the separator).
  static Error wrapWith(std::string message, const Error& cause);

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  const std::string& message() const;

  // The error this one wraps, or an empty Error.
  Error cause() const;

  // True when this error or one of its causes is the fixed value of kind.
  bool is(const ErrorKind& kind) const;

  // The first detail of type T along the cause chain, or nullptr.
  template <class T>
  const T* detail() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* d = std::any_cast<T>(&n->detail)) return d;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    const ErrorKind* kind = nullptr;
    std::any detail;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}           // NOLINT
  Result(Error error) : v_(std::move(error)) {}       // NOLINT
  Result(const ErrorKind& kind) : v_(Error(kind)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace verdanel
