#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorvel {

// What a factory or another operation that can fail gives back: the value it made, or the
// reason it could not make it. Every factory of the program reports failure this way, so that
// a caller never meets a half-built object, an output parameter left unset or an exception
// from a constructor.
//
//   ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create(factory);
//   if (!host) return ErrorOr<...>::Failure(host.Reason());
//   Use(host.Value());
template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  // Implicit, so that a factory can simply return the value it made.
  ErrorOr(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  static ErrorOr Failure(std::string reason) { return ErrorOr(FailureTag{}, std::move(reason)); }

  bool HasValue() const { return value_.has_value(); }
  explicit operator bool() const { return HasValue(); }

  // The value; only when HasValue().
  T& Value() & { return *value_; }
  const T& Value() const& { return *value_; }
  // The value's members and the value, as std::optional gives them; only when HasValue().
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  // Moves the value out; only when HasValue().
  T ReleaseValue() { return std::move(*value_); }

  // Why there is no value; empty when there is one.
  const std::string& Reason() const { return reason_; }

 private:
  struct FailureTag {};
  ErrorOr(FailureTag /*tag*/, std::string reason) : reason_(std::move(reason)) {}

  std::optional<T> value_;
  std::string reason_;
};

// What an operation that gives nothing back reports: done, or the reason it could not be done.
template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;

  static ErrorOr Failure(std::string reason) { return ErrorOr(FailureTag{}, std::move(reason)); }

  bool HasValue() const { return !failed_; }
  explicit operator bool() const { return HasValue(); }
  // Why it was not done; empty when it was.
  const std::string& Reason() const { return reason_; }

 private:
  struct FailureTag {};
  ErrorOr(FailureTag /*tag*/, std::string reason) : failed_(true), reason_(std::move(reason)) {}

  bool failed_ = false;
  std::string reason_;
};

}  // namespace quorvel
