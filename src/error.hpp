// The generic error that reaches the program's entry: it owns whatever error
// ended the run, shows that error's message and exposes its chain of causes.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace converter {

class Error {
 public:
  // Owns `error`, which shows its user-facing message with display() and
  // lists its causes, nearest first, with cause_messages().
  template <class E>
  static Error wrap(E error) {
    return Error(std::make_unique<Holder<E>>(std::move(error)));
  }

  std::string message() const { return m_inner->message(); }
  std::vector<std::string> cause_messages() const { return m_inner->cause_messages(); }

  // The message and, if there are causes, an empty line, "Caused by:" and the
  // causes indented (numbered when there is more than one). No final line end.
  std::string report() const;

 private:
  struct Inner {
    virtual ~Inner() = default;
    virtual std::string message() const = 0;
    virtual std::vector<std::string> cause_messages() const = 0;
  };
  template <class E>
  struct Holder final : Inner {
    explicit Holder(E e) : error(std::move(e)) {}
    std::string message() const override { return error.display(); }
    std::vector<std::string> cause_messages() const override { return error.cause_messages(); }
    E error;
  };

  explicit Error(std::unique_ptr<Inner> inner) : m_inner(std::move(inner)) {}

  std::unique_ptr<Inner> m_inner;
};

// Ends the run as an internal fault: a state that no input can reach. The
// program's entry turns it into a diagnostic and exit status 101.
[[noreturn]] void internal_fault(const char* what);

// Report form of a message with its cause chain; see Error::report.
std::string report_form(const std::string& message, std::span<const std::string> causes);

}  // namespace converter
